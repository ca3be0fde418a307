/*
 * Exercises the updater from comparing version numbers up to a running program that replaces
 * itself. The version, signature and unpacking tests call the updater's functions directly, on
 * keys, signatures and archives made in a temporary folder with the minisign and python3 commands.
 * The UpdateHost tests go the longer way: the release script packs a tree into a site folder, a
 * loopback server serves it, and check and install read it from there. A release has to exist
 * before check is called, and the update that check finds is what install is given. Two of these
 * tests run a probe program whose report lines show which version ran in which process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/base64.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"
#include "updates/updater.h"
#include "updates/version.h"

namespace orvo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Binary mode keeps packages byte for byte, which their signatures depend on. A file that cannot
// be opened reads as an empty string, not as an error.
std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the command through the shell, waits for it, and unpacks the wait status into the plain
// exit code. A shell ended by a signal has no exit code and gives -1, so comparing with 0 fails
// for it too.
int run(std::string const& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and dollar signs in the path from being read by the shell. The path
// itself must hold no single quote, since that would end the quoting early.
std::string shell_quoted(std::filesystem::path const& path) { return "'" + path.string() + "'"; }

// A minisign key pair made for the test, without a password.
struct KeyPair {
    std::filesystem::path secret, public_file;
    std::string public_line;
    // The two file names come from `name`, so pairs made in the same folder need different names.
    // The checks here are EXPECT because a constructor cannot return early, which the ASSERT
    // macros do.
    KeyPair(std::filesystem::path const& dir, std::string const& name) {
        secret = dir / (name + ".key");
        public_file = dir / (name + ".pub");
        EXPECT_EQ(run("minisign -G -W -p " + shell_quoted(public_file) + " -s " + shell_quoted(secret) + " >/dev/null 2>&1"), 0);
        auto text = read_file(public_file);
        // The .pub file starts with a comment line, and the key is the line after it. Cutting the
        // trailing newlines as well leaves one word that can be passed as a command argument.
        public_line = text.substr(text.find('\n') + 1);
        while (!public_line.empty() && public_line.back() == '\n') public_line.pop_back();
    }
    // Signs `file` and answers the text of its .minisig.
    std::string sign(std::filesystem::path const& file, std::string const& comment, bool legacy = false) const {
        // Standard input is /dev/null, so minisign can never sit waiting for an answer. The
        // comment goes in as the trusted comment, which is signed too, and -l asks for the older
        // signature format.
        EXPECT_EQ(run("minisign -S -s " + shell_quoted(secret) + " -m " + shell_quoted(file) + " -t '" + comment + "'" +
                      (legacy ? " -l" : "") + " </dev/null >/dev/null 2>&1"),
                  0);
        // The signature file is named after the signed file alone, so signing that file again,
        // even with another key, overwrites it. Returning the text lets a test hold several
        // signatures of one package.
        return read_file(file.string() + ".minisig");
    }
};

TEST(UpdateVersions, OrderLikeSemanticVersions) {
    // In each pair the left version must sort below the right one. Numbers compare as numbers:
    // beta.2 comes before beta.11 and 0.9.0 before 0.10.0, though as text both would be the other
    // way round. A pre-release sorts below its release, a shorter pre-release below a longer one
    // that starts the same, and a numeric part below a word.
    std::pair<char const*, char const*> const ascending[] = {
        {"1.0.0", "1.0.1"}, {"1.0.9", "1.1.0"}, {"1.9.9", "2.0.0"}, {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"}, {"1.0.0-alpha.1", "1.0.0-beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-1", "1.0.0-rc"}, {"0.9.0", "0.10.0"},
    };
    for (auto [low, high] : ascending) {
        SCOPED_TRACE(std::string(low) + " < " + high);
        auto a = updates::Version::parse(low), b = updates::Version::parse(high);
        ASSERT_TRUE(a && b);
        // Both directions are checked, so a comparison that answered true whatever the order would
        // fail on the second line.
        EXPECT_LT(*a, *b);
        EXPECT_GT(*b, *a);
    }
    // A leading v and the build part after the plus sign have no part in the comparison, so these
    // two count as equal.
    EXPECT_EQ(*updates::Version::parse("1.2.3+build.5"), *updates::Version::parse("v1.2.3"));
    // Each string breaks one rule: nothing at all, too few or too many numbers, a leading zero, a
    // letter for a number, an empty pre-release, an empty part between two dots, and an
    // underscore.
    for (auto bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-a_b"})
        EXPECT_FALSE(updates::Version::parse(bad)) << bad;
}

// Gives each test two key pairs and a package of 100,011 bytes. Members are built in the order
// they are declared, so `dir_` has to stay first: both key pairs and the package path are made
// from it.
class UpdateSignatures : public ::testing::Test {
protected:
    TempDir dir_;
    KeyPair key_{dir_.path(), "release"};
    KeyPair other_{dir_.path(), "other"};
    std::filesystem::path package_ = dir_ / "package.zip";
    void SetUp() override { write_text(package_, std::string(100'000, 'x') + "the package"); }
    // Builds an update without a manifest. The address can be any text, because verify_package is
    // handed the package bytes and these tests download nothing.
    updates::Update update(std::string signature, std::string version = "2.0.0") {
        return {std::move(version), std::nullopt, "unused", std::move(signature)};
    }
};

TEST_F(UpdateSignatures, HashedAndPlainSignaturesVerify) {
    // Minisign marks a signature over the file itself with Ed and one over the file's hash with
    // ED. Both forms have to verify, and `prehashed` has to tell them apart.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        auto signature = key_.sign(package_, "version:2.0.0 file:package.zip", legacy);
        auto parsed = updates::minisign::parse_signature(signature);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(parsed->prehashed, !legacy);
        // The trusted comment holds a file name besides the version here, so the version must be
        // found in it with other words around.
        auto checked = updates::verify_package(key_.public_line, update(signature), "1.0.0", read_file(package_));
        EXPECT_TRUE(checked) << checked.error().text();
        // The whole key file and the base64 of the signature file are accepted as well.
        EXPECT_TRUE(updates::verify_package(read_file(key_.public_file), update(base64::encode(signature)), "1.0.0",
                                            read_file(package_)));
    }
}

TEST_F(UpdateSignatures, TamperedPackagesKeysAndVersionsAreRefused) {
    auto signature = key_.sign(package_, "version:2.0.0");
    auto bytes = read_file(package_);
    auto flipped = bytes;
    // Changes one bit among the x's and leaves the length alone, so only the signature can show
    // the difference.
    flipped[500] ^= 1;
    // This signs the same package.zip and overwrites the .minisig made by `key_`, whose text is
    // already held in `signature`.
    auto other_signature = other_.sign(dir_ / "package.zip", "version:2.0.0");
    std::string forged_comment = signature;
    // The replaced text and its replacement are both 13 characters long. The case that uses this
    // also claims version 9.0.0, so comment and manifest agree, and only the signature over the
    // trusted comment can give the change away.
    forged_comment.replace(forged_comment.find("version:2.0.0"), 13, "version:9.0.0");

    struct Case {
        std::string_view name;
        std::string key;
        updates::Update update;
        std::string current;
        std::string package;
        std::string why;
    };
    // Each case spoils one thing and leaves the rest valid, so the message shows which check
    // refused it. The last version cases hold the rule that a correctly signed package still has
    // to be newer than the running version: 2.0.0 is refused over 2.0.0 as well as over 2.1.0.
    std::vector<Case> const cases = {
        {"flipped byte", key_.public_line, update(signature), "1.0.0", flipped, "the package's signature does not match"},
        {"another key", key_.public_line, update(other_signature), "1.0.0", bytes, "the package was signed with another key"},
        {"forged comment", key_.public_line, update(forged_comment, "9.0.0"), "1.0.0", bytes,
         "the signature's trusted comment does not match"},
        {"comment names another version", key_.public_line, update(signature, "2.0.1"), "1.0.0", bytes,
         "the package is signed for version 2.0.0, not 2.0.1"},
        {"signed version not newer", key_.public_line, update(signature), "2.0.0", bytes,
         "the package's version 2.0.0 is not newer than 2.0.0"},
        {"signed version older", key_.public_line, update(signature), "2.1.0", bytes,
         "the package's version 2.0.0 is not newer than 2.1.0"},
        {"not a key", "RWQ", update(signature), "1.0.0", bytes, "the update key is not a minisign public key"},
        {"not a signature", key_.public_line, update("garbage"), "1.0.0", bytes, "the signature is not a minisign signature"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = updates::verify_package(c.key, c.update, c.current, c.package);
        ASSERT_FALSE(checked);
        // One code stands for every refusal, so the text after the shared opening words is the
        // only thing that tells the cases apart.
        EXPECT_EQ(checked.error().code(), "update_failed");
        EXPECT_EQ(checked.error().text(), "The update couldn't be installed: " + c.why);
    }
}

// Packs a ZIP with python's zipfile from a list of (name, content, unix mode) entries.
void make_zip(std::filesystem::path const& archive, json const& entries) {
    // The entries travel as a JSON file beside the archive, so names and contents need no shell
    // quoting, whatever characters they hold.
    write_text(archive.string() + ".json", entries.dump());
    // Writing through ZipInfo stores each name as given, including ones with parent steps. System
    // 3 marks the entry as made on Unix, and the upper 16 bits of the external attributes carry
    // the Unix mode, file type included. That is how a plain entry becomes a link or a device.
    std::string script =
        "import json,sys,zipfile\n"
        "entries=json.load(open(sys.argv[1]+'.json'))\n"
        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
        "  for name,content,mode in entries:\n"
        "    info=zipfile.ZipInfo(name); info.create_system=3; info.external_attr=mode<<16\n"
        "    z.writestr(info,content)\n";
    write_text(archive.string() + ".py", script);
    ASSERT_EQ(run("python3 " + shell_quoted(archive.string() + ".py") + " " + shell_quoted(archive)), 0);
}

TEST(UpdateUnpack, KeepsModesAndRefusesEntriesThatLeaveTheFolder) {
    TempDir dir;
    updates::UpdateOptions options;
    // The modes are octal and hold the file type above the permissions: 0100755 is a regular
    // executable file, 040755 a folder and 0100644 a plain file. The entry lab/python/lib.py has
    // no folder entry for lab/python, so unpacking has to make that folder itself.
    make_zip(dir / "good.zip", json::array({json::array({"orvo", "#!/bin/sh\n", 0100755}),
                                            json::array({"lab/", "", 040755}),
                                            json::array({"lab/python/lib.py", "x = 1\n", 0100644})}));
    ASSERT_TRUE(updates::unpack(read_file(dir / "good.zip"), dir / "good", options));
    EXPECT_EQ(read_file(dir / "good" / "lab/python/lib.py"), "x = 1\n");
    auto perms = std::filesystem::status(dir / "good" / "orvo").permissions();
    EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);

    struct Case {
        std::string_view name;
        json entries;
        std::string why;
    };
    // The first three cases name paths outside the target folder, and the second hides the step
    // behind a folder that looks harmless. In the last two the mode decides: 0120777 is a symbolic
    // link and 020644 a character device.
    std::vector<Case> const cases = {
        {"parent step", json::array({json::array({"../evil", "x", 0100644})}), "the package has an unsafe path: ../evil"},
        {"inner parent step", json::array({json::array({"lab/../../evil", "x", 0100644})}),
         "the package has an unsafe path: lab/../../evil"},
        {"absolute", json::array({json::array({"/tmp/evil", "x", 0100644})}), "the package has an unsafe path: /tmp/evil"},
        {"link", json::array({json::array({"link", "/etc/passwd", 0120777})}), "the package has a link or device: link"},
        {"device", json::array({json::array({"dev", "", 020644})}), "the package has a link or device: dev"},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter goes up here and is reused two lines below, so bad1.zip unpacks to bad1 and
        // no case finds what another left.
        auto archive = dir / ("bad" + std::to_string(++n) + ".zip");
        make_zip(archive, c.entries);
        auto unpacked = updates::unpack(read_file(archive), dir / ("bad" + std::to_string(n)), options);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().text(), "The update couldn't be installed: " + c.why);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "evil"));

    // The files in good.zip hold 10 and 6 bytes, 16 together, so a limit of 4 refuses the same
    // archive that unpacked above.
    options.max_unpacked_bytes = 4;
    auto big = updates::unpack(read_file(dir / "good.zip"), dir / "big", options);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "The update couldn't be installed: the package unpacks to more than the size limit");
    auto broken = updates::unpack("not a zip", dir / "broken", options);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("The update couldn't be installed: the package is not a valid ZIP"));
}

// An installed tree holding the probe program at version `version`.
void install_probe(std::filesystem::path const& tree, std::string const& version) {
    // The program is the same in every tree. What tells two trees apart is the release file, which
    // the probe reads for its version, and marker.txt, which shows whether the other files were
    // swapped along with it. The tree must not hold a probe yet, because copy_file fails on an
    // existing target.
    std::filesystem::create_directories(tree / "lab" / "python");
    std::filesystem::copy_file(ORVO_UPDATE_PROBE, tree / "update_probe");
    write_text(tree / "lab" / "python" / "marker.txt", version);
    write_text(tree / updates::release_file_name, json{{"version", version}}.dump());
}

// A release made by the release script, served by the loopback update host.
class UpdateHost : public ::testing::Test {
protected:
    void SetUp() override {
        // With a proxy set in the environment, requests to the loopback server could be sent there
        // instead. The variables are removed before any request is made.
        for (auto name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        std::filesystem::create_directories(dir_ / "site");
        host_ = std::make_unique<LoopbackServer>(
            ORVO_UPDATE_HOST, std::vector<std::string>{"--root", (dir_ / "site").string(), "--log", (dir_ / "host.jsonl").string()});
    }
    // Packs `tree` as version `version` into the site, with latest.json.
    void release(std::filesystem::path const& tree, std::string const& version, std::optional<std::string> notes = {}) {
        // The base address is that of the loopback server, so the package address in the manifest
        // leads back to the site folder. Releasing the same version again replaces the package and
        // the manifest.
        std::string command = "python3 " + shell_quoted(ORVO_RELEASE_PACKAGE) + " --tree " + shell_quoted(tree) + " --version " +
                              version + " --secret-key " + shell_quoted(key_.secret) + " --out " + shell_quoted(dir_ / "site") +
                              " --base-url " + host_->base();
        if (notes) command += " --notes '" + *notes + "'";
        ASSERT_EQ(run(command), 0);
    }
    // Runs the probe of the installed tree at dir/app with the install asked for; answers its report lines.
    std::vector<json> run_probe() {
        // An install that works never returns to the probe: the new program takes over the same
        // process and ends with 0 when it finds its pid in the report. The shell therefore waits
        // for both runs, and a failed install shows here as exit code 3 or 4.
        auto report = dir_ / "report.jsonl";
        EXPECT_EQ(run(shell_quoted(dir_ / "app" / "update_probe") + " " + shell_quoted(report) + " " +
                      options().manifest_url + " " + key_.public_line + " install"),
                  0);
        return read_json_lines(report);
    }
    // Leaves `program` unset. Tests that install in this process must set it, as
    // installed_with_release does, since the test program does not run from the installed tree.
    updates::UpdateOptions options() {
        updates::UpdateOptions o;
        o.manifest_url = host_->base() + "/latest.json";
        o.public_key = key_.public_line;
        return o;
    }
    // Version 1.0.0 installed at dir/app and 2.0.0 released: the options of the installed program.
    updates::UpdateOptions installed_with_release() {
        install_probe(dir_ / "app", "1.0.0");
        install_probe(dir_ / "release", "2.0.0");
        release(dir_ / "release", "2.0.0");
        auto o = options();
        o.program = dir_ / "app" / "update_probe";
        return o;
    }
    // Members are destroyed in reverse order, so the server goes before the folder it serves from
    // and logs to.
    TempDir dir_;
    KeyPair key_{dir_.path(), "release"};
    std::unique_ptr<LoopbackServer> host_;
};

TEST_F(UpdateHost, TheManifestDecidesWhetherThereIsAnUpdate) {
    write_text(dir_ / "tree" / "orvo", "program");
    release(dir_ / "tree", "1.0.0");
    // Having no update is a success that holds an empty optional, not an error, which is why the
    // result is looked at twice.
    auto same = updates::check(options(), "1.0.0");
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_FALSE(*same);
    auto newer = updates::check(options(), "0.9.0");
    ASSERT_TRUE(newer && *newer);
    EXPECT_EQ((*newer)->version, "1.0.0");
    EXPECT_FALSE((*newer)->notes);

    // This one options object is changed step by step. The address is put right before the
    // platform is tried, so each failure has a single cause.
    auto missing = options();
    missing.manifest_url = host_->base() + "/nothing.json";
    auto not_found = updates::check(missing, "0.9.0");
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().text(), "Couldn't check for updates: the update server answered 404 Not Found");
    missing.platform = "windows-x86_64";
    missing.manifest_url = options().manifest_url;
    auto other_platform = updates::check(missing, "0.9.0");
    ASSERT_FALSE(other_platform);
    EXPECT_EQ(other_platform.error().text(), "Couldn't check for updates: the update manifest has no entry for windows-x86_64");
    missing.manifest_url.clear();
    EXPECT_EQ(updates::check(missing, "0.9.0").error().text(), "Updates aren't available: no update address is set");
}

TEST_F(UpdateHost, CommandsAnswerAndTheStartupCheckTellsTheWindowsOnce) {
    write_text(dir_ / "tree" / "orvo", "program");
    release(dir_ / "tree", "7.0.0");
    auto o = options();
    o.current_version = "6.9.0";
    // The short delay brings the start-up check within the time `eventually` waits.
    o.check_delay = 10ms;
    LogCapture log;
    TestApp t({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Updates}, .updates = o});
    auto answer = t.call("app_update_check");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value, json::parse(R"({"version": "7.0.0", "notes": null})"));
    ASSERT_TRUE(eventually([&] { return !t.events().named("app://update-available").empty(); }));
    auto events = t.events().named("app://update-available");
    // The command and the start-up check both found 7.0.0, yet there is one event: the command
    // only answers its caller.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, json::parse(R"({"version": "7.0.0", "notes": null})"));
    EXPECT_TRUE(log.has("update available: 7.0.0"));
    // The test program runs from a build folder, which an update never replaces.
    auto install = t.call("app_update_install");
    EXPECT_EQ(install.code(), "update_failed");
    EXPECT_EQ(install.message(),
              "The update couldn't be installed: this copy of Orvo runs from a build folder, not from an installation");

    // With nothing newer, the check answers null, while asking for an install is an error with a
    // code of its own.
    o.current_version = "7.0.0";
    TestApp current({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Updates}, .updates = o});
    EXPECT_TRUE(current.call("app_update_check").value.is_null());
    auto none = current.call("app_update_install");
    EXPECT_EQ(none.code(), "no_update");
    EXPECT_EQ(none.message(), "Orvo is already up to date.");

    LogCapture quiet;
    auto closed = closed_updates();
    closed.check_delay = 10ms;
    TestApp offline({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Updates}, .updates = closed});
    // A start-up check that fails is written to the log and sends no event. The same failure does
    // reach a caller who asked for the check.
    EXPECT_TRUE(eventually([&] { return quiet.has_prefix("Couldn't check for updates: "); }));
    EXPECT_TRUE(offline.events().events().empty());
    EXPECT_TRUE(offline.call("app_update_check").message().starts_with("Couldn't check for updates: "));
}

TEST_F(UpdateHost, AnInstallSwapsTheTreeAndBecomesTheNewVersion) {
    install_probe(dir_ / "app", "1.0.0");
    install_probe(dir_ / "release", "2.0.0");
    release(dir_ / "release", "2.0.0");
    auto lines = run_probe();
    // The old version's start, the shutdown callback and the new version's start give one line
    // each. Equal pids in the first and last show that the program was replaced inside its
    // process, not started as a second one.
    ASSERT_EQ(lines.size(), 3u) << lines.size();
    EXPECT_EQ(lines[0]["version"], "1.0.0");
    EXPECT_EQ(lines[1], json({{"shutdown", true}}));
    EXPECT_EQ(lines[2]["version"], "2.0.0");
    EXPECT_EQ(lines[2]["pid"], lines[0]["pid"]);
    EXPECT_EQ(lines[2]["stagingBefore"], true);   // the old tree stayed until the new start-up
    EXPECT_EQ(lines[2]["stagingAfter"], false);   // which deleted it
    EXPECT_EQ(read_file(dir_ / "app" / "lab" / "python" / "marker.txt"), "2.0.0");
    EXPECT_FALSE(std::filesystem::exists(updates::staging_folder(dir_ / "app")));
}

TEST_F(UpdateHost, ANewProgramThatCannotStartBringsTheOldOneBack) {
    install_probe(dir_ / "app", "1.0.0");
    install_probe(dir_ / "release", "2.0.0");
    write_text(dir_ / "release" / "update_probe", "not a program");
    // The file stays executable, so it is its content that keeps it from starting, not its
    // permissions.
    std::filesystem::permissions(dir_ / "release" / "update_probe", std::filesystem::perms::owner_all);
    release(dir_ / "release", "2.0.0");
    auto lines = run_probe();
    // The shutdown line is already written when the new program fails to start, so the old one
    // cannot just carry on. It is started again in the same process, and its second report makes
    // the third line.
    ASSERT_EQ(lines.size(), 3u) << lines.size();
    EXPECT_EQ(lines[2]["version"], "1.0.0");
    EXPECT_EQ(lines[2]["pid"], lines[0]["pid"]);
    EXPECT_EQ(read_file(dir_ / "app" / "lab" / "python" / "marker.txt"), "1.0.0");
}

TEST_F(UpdateHost, FailedDownloadsAndBadPackagesReplaceNothing) {
    auto o = installed_with_release();
    auto update = updates::check(o, "1.0.0");
    ASSERT_TRUE(update && *update);
    // All attempts below share this flag and the one installed tree, so the checks at the end
    // cover every one of them.
    bool shut_down = false;
    auto shutdown = [&] { shut_down = true; };

    auto gone = **update;
    gone.url = host_->base() + "/missing.zip";
    auto not_found = updates::install(o, "1.0.0", gone, shutdown);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error().text(),
              "The update couldn't be installed: `Download request failed with status: 404 Not Found`");

    auto forged = **update;
    // The stranger signs the real package with the right version in the comment, which leaves the
    // key as the only thing wrong.
    forged.signature = KeyPair(dir_.path(), "stranger").sign(dir_ / "site" / "orvo-2.0.0-linux-x86_64.zip", "version:2.0.0");
    auto refused = updates::install(o, "1.0.0", forged, shutdown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The update couldn't be installed: the package was signed with another key");

    // A folder the new tree cannot be unpacked beside (permissions bind everyone but root).
    if (::geteuid() != 0) {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        auto unwritable = updates::install(o, "1.0.0", **update, shutdown);
        // The permissions come back before anything is asserted, because a failed ASSERT leaves
        // the test at once and the folder must be writable again for its removal.
        std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
        ASSERT_FALSE(unwritable);
        EXPECT_NE(unwritable.error().text().find("your account can't replace it there"), std::string::npos)
            << unwritable.error().text();
    }
    // A package whose tree lacks the program is refused before anything is stopped.
    std::filesystem::remove(dir_ / "release" / "update_probe");
    release(dir_ / "release", "2.0.0");
    // The package was packed again under the same version, so the update found earlier carries a
    // signature for other bytes. A fresh check fetches the matching one, and the refusal is then
    // about the missing program.
    auto without = updates::check(o, "1.0.0");
    ASSERT_TRUE(without && *without);
    auto no_program = updates::install(o, "1.0.0", **without, shutdown);
    ASSERT_FALSE(no_program);
    EXPECT_EQ(no_program.error().text(), "The update couldn't be installed: the package holds no program update_probe");
    EXPECT_FALSE(std::filesystem::exists(updates::staging_folder(dir_ / "app")));
    EXPECT_FALSE(shut_down);
    EXPECT_EQ(read_file(dir_ / "app" / "lab" / "python" / "marker.txt"), "1.0.0");
}

// An installation in a folder this account cannot write is refused before the package is downloaded, with what
// to do about it; the folder is read-only in a mount of the child's own, which binds root too.
TEST_F(UpdateHost, AnInstallationThatCannotBeReplacedIsRefusedBeforeTheDownload) {
    auto o = installed_with_release();
    auto update = updates::check(o, "1.0.0");
    ASSERT_TRUE(update && *update);
    // Passing here, outside the mount, shows that the refusal below comes from the read-only
    // folder alone. The message names the folder above app, because replacing a tree means writing
    // beside it.
    ASSERT_TRUE(updates::check_replaceable(o.program));
    auto expected = "Orvo is installed in " + (dir_ / "app").string() +
                    ", and your account can't replace it there (" + dir_.path().string() +
                    ": Read-only file system). Install the update with the account that installed Orvo, or "
                    "install Orvo again in a folder your account owns.";
    // The function's result comes back as a number, and each number names the step that went
    // wrong.
    auto answer = in_read_only_mount(dir_.path(), [&] {
        bool shut_down = false;
        auto replaceable = updates::check_replaceable(o.program);
        auto installed = updates::install(o, "1.0.0", **update, [&] { shut_down = true; });
        if (replaceable || replaceable.error().text() != expected) return 1;
        if (installed || installed.error().text() != expected) return 2;
        return shut_down ? 3 : 0;
    });
    if (!answer)
        GTEST_SKIP() << "no mount namespace can be made here to hold a read-only folder";
    EXPECT_EQ(*answer, 0) << "1: the check, 2: the install did not tell it; 3: the program was stopped";
    EXPECT_EQ(read_file(dir_ / "host.jsonl").find(".zip"), std::string::npos) << "the package was downloaded";
    EXPECT_EQ(read_file(dir_ / "app" / "lab" / "python" / "marker.txt"), "1.0.0");
}

TEST_F(UpdateHost, AnOversizedManifestOrPackageIsRefusedWithoutBeingRead) {
    auto o = installed_with_release();
    o.download_limit = 60s;
    auto update = updates::check(o, "1.0.0");
    ASSERT_TRUE(update && *update);
    bool shut_down = false;
    auto shutdown = [&] { shut_down = true; };

    auto small = o;
    // The bound is lowered on a copy, so `o` keeps its normal manifest limit for the installs that
    // follow.
    small.max_manifest_bytes = 16;
    auto manifest = updates::check(small, "1.0.0");
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error().text(), "Couldn't check for updates: the update manifest is too large");

    // Announced at 3 GiB, over the 2 GiB bound: refused once the headers are in.
    auto endless = **update;
    endless.url = host_->base() + "/endless";
    auto announced = updates::install(o, "1.0.0", endless, shutdown);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().text(), "The update couldn't be installed: the package is larger than the size limit");
    // The server logs how many bytes it sent, possibly only after the install has returned, so the
    // log is read again until that line appears. The bound is 256 MiB, less than a tenth of the
    // announced 3 GiB.
    std::optional<std::uint64_t> sent;
    EXPECT_TRUE(eventually([&] {
        for (auto const& line : read_json_lines(dir_ / "host.jsonl"))
            if (line.contains("sent")) sent = line["sent"].get<std::uint64_t>();
        return sent.has_value();
    }));
    // What the socket buffers took before the client hung up, far from the announced size.
    EXPECT_LT(sent.value_or(0), 256u << 20);

    // The real package over a lower bound is cut off the same way.
    o.max_package_bytes = 1000;
    // The lowered limit is 1000 bytes. This is the genuine, correctly signed update, so its size
    // is the only reason to refuse it.
    auto cut = updates::install(o, "1.0.0", **update, shutdown);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "The update couldn't be installed: the package is larger than the size limit");
    EXPECT_FALSE(shut_down);
    EXPECT_FALSE(std::filesystem::exists(updates::staging_folder(dir_ / "app")));
}

}  // namespace
}  // namespace orvo::test
