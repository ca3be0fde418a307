/*
 * Runs downloads and the installation of the speech runtime against a hub process on loopback that
 * serves files from a temporary directory. `Downloads` starts the hub and the app, and its tests
 * call `download_file` and read the progress events. `RuntimeInstall` builds on it: an archive is
 * written to the hub's directory, the app's endpoints are pointed at it, and `whisper_install` is
 * called. The hub's request log then shows what was fetched, and the folders on disk show what was
 * installed.
 */
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "storage/paths.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "support/manual_clock.h"
#include "support/processes.h"
#include "voice/codes.h"
#include "voice/download/download.h"
#include "voice/endpoints.h"
#include "voice/runtime/catalogue.h"
#include "voice/runtime/install.h"
#include "voice/voice.h"
#include "voice/wake/state.h"

namespace orvo::voice {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

std::string slurp(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The peak resident size of this process so far, in kB.
long peak_kb() {
    // VmHWM is a high-water mark for the whole process, so the difference of two readings shows
    // growth above the earlier peak. `stol` skips the blanks after the label and stops before the
    // unit; 0 means the line was not found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

class Downloads : public ::testing::Test {
protected:
    Downloads() : server(ORVO_FAKE_HUB, {hub_dir.path().string()}) {
        paths = app.app().state().try_get<storage::AppPaths>();
        http = voice_state(app.app())->http;
    }

    // Without `sha` the body is taken unchecked, which the tests with generated bodies rely on.
    // `dest` does not depend on `path`, so a request can be made just to learn the destination.
    download::DownloadRequest request(std::string const& path, std::optional<std::string> sha = std::nullopt) const {
        download::DownloadRequest r;
        r.id = "whisper-model:base";
        r.label = "Whisper base speech model";
        r.url = server.base() + path;
        r.dest = paths->models_dir / "whisper" / "ggml-base-q5_1.bin";
        r.sha256 = std::move(sha);
        return r;
    }

    // Events pile up over the app's life, so after several downloads in one test front() belongs
    // to the first and back() to the latest.
    std::vector<json> progress() {
        std::vector<json> out;
        for (auto const& e : app.events().named("download://progress")) out.push_back(e.payload);
        return out;
    }

    // The server needs the path of `hub_dir`, and members are built in the order they are
    // declared, so `hub_dir` must stay above `server`. Teardown runs the other way: the app goes
    // before the hub and its directory.
    test::TempDir hub_dir;
    test::LoopbackServer server;
    test::TestApp app;
    std::shared_ptr<storage::AppPaths> paths;
    VoiceHttp http;
};

TEST_F(Downloads, AVerifiedFileTakesTheDestinationsPlace) {
    std::string body(300'000, 'x');
    test::write_text(hub_dir / "model.bin", body);
    auto r = request("/files/model.bin", sha256_hex(body) + " \n");
    test::write_text(r.dest, "old model");
    // Appending to this leftover would give a wrong digest, so a success shows that the download
    // starts afresh.
    test::write_text(r.dest.string() + ".part", "leftover from an earlier attempt");
    auto got = download::download_file(app.app(), http, r);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, body.size());
    EXPECT_EQ(slurp(r.dest), body);
    EXPECT_FALSE(fs::exists(r.dest.string() + ".part"));
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    // `total` is null since the server's length is not known yet at this event. Comparing json
    // objects ignores the order of their members, so the order is checked on the text further
    // down.
    EXPECT_EQ(events.front(), json({{"id", r.id}, {"label", r.label}, {"received", 0}, {"total", nullptr}, {"done", false}, {"error", nullptr}}));
    EXPECT_EQ(events.back()["received"], body.size());
    EXPECT_EQ(events.back()["total"], body.size());
    EXPECT_EQ(events.back()["done"], true);
    // The members come in the payload's fixed order.
    EXPECT_EQ(app.events().named("download://progress").front().text,
              R"({"id":)" + json(r.id).dump() + R"(,"label":)" + json(r.label).dump() +
                  R"(,"received":0,"total":null,"done":false,"error":null})");
}

TEST_F(Downloads, FailuresLeaveNoPartFileAndTheOldFileAsItWas) {
    std::string body(50'000, 'y');
    test::write_text(hub_dir / "model.bin", body);
    struct Case {
        std::string path;
        std::optional<std::string> sha;
        char const* code;
    };
    for (auto const& c : std::vector<Case>{
             {"/files/model.bin", std::string(64, '0'), codes::download_corrupt},
             {"/files/model.bin", sha256_hex(body).substr(0, 60) + "ABCD", codes::download_corrupt},
             {"/missing", std::nullopt, codes::download_not_found},
             {"/empty", std::nullopt, codes::download_failed},
         }) {
        SCOPED_TRACE(c.path);
        auto r = request(c.path, c.sha);
        test::write_text(r.dest, "old model");
        auto failed = download::download_file(app.app(), http, r);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), c.code);
        EXPECT_EQ(slurp(r.dest), "old model");
        EXPECT_FALSE(fs::exists(r.dest.string() + ".part"));
        auto last = progress().back();
        // `done` marks the end of a download, good or bad; `error` tells the two apart. `received`
        // is 0 even when the whole body had arrived and then failed its digest.
        EXPECT_EQ(last["received"], 0);
        EXPECT_EQ(last["done"], true);
        EXPECT_EQ(last["error"], failed.error().text());
    }
    auto missing = download::download_file(app.app(), http, request("/missing"));
    EXPECT_EQ(missing.error().text(), "Whisper base speech model is no longer available at its download address (HTTP 404).");
}

TEST_F(Downloads, WithoutALengthTheRequestsSizeIsTheTotal) {
    std::string body(20'000, 'z');
    test::write_text(hub_dir / "model.bin", body);
    auto r = request("/chunked/model.bin");
    // The size does not fit the body, 123,456 against 20,000 bytes, and the download still
    // succeeds: it feeds the progress display and is not held against the body. Without it the
    // final event takes the count of bytes received.
    r.size = 123'456;
    ASSERT_TRUE(download::download_file(app.app(), http, r));
    EXPECT_EQ(progress().front()["total"], 123'456);
    r.size.reset();
    ASSERT_TRUE(download::download_file(app.app(), http, r));
    EXPECT_EQ(progress().back()["total"], body.size());
}

TEST_F(Downloads, AServerThatGoesQuietIsAStall) {
    auto clock = std::make_shared<test::ManualClock>();
    // The stall is timed by the app's clock, so the manual one must be in place before the
    // download starts; real time then plays no part in reaching the limit.
    app.app().state().manage<core::Clock>(clock);
    test::write_text(hub_dir / "model.bin", std::string(100'000, 'q'));
    auto r = request("/stall/model.bin");
    auto part = r.dest.string() + ".part";
    auto pending = std::async(std::launch::async, [&] { return download::download_file(app.app(), http, r); });
    // The hub sends half the file, then nothing.
    ASSERT_TRUE(test::eventually([&] {
        std::error_code ec;
        // With `ec`, a file not yet there gives the largest value instead of an exception, so the
        // poll goes on. Waiting for the 50,000 bytes matters: a clock moved while data still
        // arrives would not measure the silence after it.
        return fs::file_size(part, ec) == 50'000;
    })) << "the first half of the file never arrived";
    clock->advance(r.stall_limit - std::chrono::milliseconds(1));
    EXPECT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "stalled before its limit";
    clock->advance(std::chrono::milliseconds(1));
    // The 20 s are real time, for the worker thread to notice the moved clock.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the download went on once its stall limit had passed";
    auto failed = pending.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), codes::download_stalled);
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(Downloads, ALargeBodyIsStreamedWithFewEventsAndFlatMemory) {
    auto before = peak_kb();
    auto began = std::chrono::steady_clock::now();
    auto got = download::download_file(app.app(), http, request("/big/209715200"));
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, 209'715'200u);
    EXPECT_EQ(fs::file_size(request("/big/1").dest), 209'715'200u);
    // 64 × 1,024 kB is 64 MiB, while the body is 200 MiB (209,715,200 bytes), so holding it in
    // memory would go over.
    EXPECT_LT(peak_kb() - before, 64 * 1024);
    // At most five events a second, plus the first and the last.
    EXPECT_LE(double(progress().size()), 5 * took + 3);
}

// A test calls `make_archive` before `pin`, since `pin` reads the size of runtime.zip and
// fs::file_size throws if it is missing. `pin` also takes the digest that `make_archive` returned,
// and `have_model` keeps the model download out of the run.
class RuntimeInstall : public Downloads {
protected:
    // A release archive: the runtime under "Release/", one file beside it and two that try to leave.
    std::string make_archive(fs::path const& out) {
        std::vector<std::string> args{ORVO_MAKE_ZIP, out.string()};
        fs::path fake = ORVO_FAKE_SPEECH_DIR;
        args.push_back("Release/whisper-cli=" + (fake / "whisper-cli").string());
        args.push_back("Release/libwhisper.so=" + (fake / "libwhisper.so").string());
        // These entries have nothing after their `=`, so no source file is named for them.
        // `release/` tries the folder name in lower case, `docs/` a subfolder, and the last three
        // point outside the target by `..`, by an absolute path and by backslashes.
        for (auto name : {"Release/parakeet-cli", "Release/libparakeet.so", "release/libggml.so", "Release/libggml-base.so",
                          "Release/docs/README.txt", "../escaped.txt", "/tmp/orvo-absolute-entry.txt", "Release\\..\\..\\back.txt"})
            args.push_back(std::string(name) + "=");
        process::RunSpec spec;
        spec.spawn.program = "/usr/bin/python3";
        spec.spawn.args = args;
        spec.spawn.env = {{"PATH", "/usr/bin:/bin"}};
        spec.time_limit = std::chrono::seconds(30);
        auto ran = process::run(std::move(spec));
        EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->stderr_bytes : ran.error().text());
        return sha256_hex(slurp(out));
    }

    // The first registration stays for the app's life; later pins change it.
    void pin(std::string const& path, std::string const& sha, std::vector<std::string> trusted = {}) {
        if (!where) {
            where = std::make_shared<Endpoints>();
            app.app().state().manage<Endpoints>(where);
        }
        where->github_api = server.base();
        where->pinned_runtime = RuntimeRelease{"test-1", server.base() + path, sha, fs::file_size(hub_dir / "runtime.zip")};
        where->trusted_runtime_digests = std::move(trusted);
    }

    std::shared_ptr<Endpoints> where;

    // The model file in place, so an installation only needs the runtime.
    void have_model() { test::write_text(runtime::model_path(paths->models_dir, SttModel::Base), "model"); }

    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        std::istringstream log(slurp(hub_dir / "requests.log"));
        for (std::string line; std::getline(log, line);) out.push_back(line);
        return out;
    }
};

TEST_F(RuntimeInstall, TheShippedRecordRefusesAtOnceOnLinux) {
    auto answer = app.call("whisper_install", {{"model", "base"}});
    EXPECT_EQ(answer.code(), codes::download_not_found);
    EXPECT_NE(answer.message().find("isn't available on Linux yet"), std::string::npos) << answer.message();
    // No progress event means that the refusal comes before a download is begun.
    EXPECT_TRUE(progress().empty());
    auto status = app.call("whisper_status");
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value["binaryInstalled"], false);
    EXPECT_EQ(status.value["runtimeAvailable"], false);
    EXPECT_EQ(status.value["binaryVersion"], nullptr);
    ASSERT_EQ(status.value["models"].size(), 5u);
    // Nothing that cannot be installed is offered as the recommended choice.
    EXPECT_EQ(status.value["models"][0], json({{"id", "parakeet-v3"}, {"installed", false}, {"sizeMb", 638}, {"recommended", false}}));
    EXPECT_EQ(answer.message().find("Settings"), std::string::npos) << "the owner is already there: " << answer.message();
    EXPECT_EQ(status.value["models"][4]["sizeMb"], 57);
    EXPECT_FALSE(app.call("whisper_install", {{"model", "Medium"}}).ok());
}

TEST_F(RuntimeInstall, ThePinnedArchiveIsUnpackedFlatTestedAndRecorded) {
    auto sha = make_archive(hub_dir / "runtime.zip");
    pin("/files/runtime.zip", sha);
    have_model();
    // The wake listener follows the Parakeet model when it has no configuration.
    auto wake = wake::register_state(app.app());
    test::write_text(runtime::model_path(paths->models_dir, SttModel::ParakeetV3), "model");
    // The new file alone changes nothing, as the flag is not worked out afresh when read. The
    // installation has to make the listener look again, which the check after the call shows.
    EXPECT_FALSE(wake->model_ready);
    auto answer = app.call("whisper_install", {{"model", "base"}}, "main", std::chrono::seconds(60));
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_TRUE(wake->model_ready);
    EXPECT_EQ(answer.value["binaryInstalled"], true);
    EXPECT_EQ(answer.value["runtimeAvailable"], true);
    EXPECT_EQ(answer.value["models"][0]["recommended"], true);
    EXPECT_EQ(answer.value["binaryVersion"], "1.7.5-fake (test-1)");
    auto folder = runtime::runtime_dir(paths->bin_dir);
    EXPECT_TRUE(runtime::runtime_files_present(folder));
    // The leading `Release/` is taken off, but the folder below it is kept.
    EXPECT_TRUE(fs::exists(folder / "docs" / "README.txt"));
    struct stat info{};
    ASSERT_EQ(::stat((folder / "whisper-cli").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Besides the three entries that point outside, the staging folder and the downloaded archive
    // must be gone once the installation is over.
    for (auto const& stray : {paths->bin_dir / "escaped.txt", paths->bin_dir.parent_path() / "back.txt",
                              fs::path("/tmp/orvo-absolute-entry.txt"), paths->bin_dir / "whisper.staging",
                              paths->bin_dir / "whisper-bin-x64.zip"})
        EXPECT_FALSE(fs::exists(stray)) << stray;
    auto manifest = json::parse(slurp(folder / "mivor-runtime.json"));
    // The time differs from run to run, so it is overwritten before comparing. `dump` sorts the
    // members by name, hence the separate check of the raw text, where `tag` comes first.
    manifest["installedAt"] = "…";
    EXPECT_EQ(manifest.dump(), R"({"asset":"whisper-bin-x64.zip","installedAt":"…","tag":"test-1","version":"1.7.5-fake"})");
    EXPECT_EQ(slurp(folder / "mivor-runtime.json").rfind("{\n  \"tag\": \"test-1\",\n  \"asset\"", 0), 0u);

    // Installed: a second call downloads nothing.
    auto fetched = requests().size();
    ASSERT_TRUE(app.call("whisper_install", {{"model", "base"}}).ok());
    EXPECT_EQ(requests().size(), fetched);
}

TEST_F(RuntimeInstall, AGonePinnedArchiveFallsBackOnlyToATrustedDigest) {
    auto sha = make_archive(hub_dir / "runtime.zip");
    std::string upper = sha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto asset = [&](json digest) {
        return json{{"name", "whisper-bin-x64.zip"}, {"size", fs::file_size(hub_dir / "runtime.zip")},
                    {"browser_download_url", server.base() + "/files/runtime.zip"}, {"digest", digest}};
    };
    // The list is gone through until an asset has a trusted digest: b9000 has none, b8999 has an
    // unknown one, b8998 has the right one behind an upper-case `SHA256:` and is passed over,
    // b8997 is taken although its hex digits are upper case. The prefix must match exactly, the
    // digits may be in either case.
    json releases = json::array({
        {{"tag_name", "b9000"}, {"assets", json::array({asset(nullptr)})}},
        {{"tag_name", "b8999"}, {"assets", json::array({asset("sha256:" + std::string(64, 'a'))})}},
        {{"tag_name", "b8998"}, {"assets", json::array({asset("SHA256:" + sha)})}},
        {{"tag_name", "b8997"}, {"assets", json::array({asset("sha256:" + upper)})}},
    });
    test::write_text(hub_dir / "releases.json", releases.dump());
    pin("/gone/runtime.zip", sha, {sha});
    have_model();
    auto answer = app.call("whisper_install", {{"model", "base"}}, "main", std::chrono::seconds(60));
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["binaryVersion"], "1.7.5-fake (b8997)");
    auto runtime_events = 0;
    for (auto const& e : progress()) runtime_events += e["done"] == true && e["id"] == "whisper-runtime";
    // The failed pinned download and the successful one from the list end with one `done` event
    // apiece.
    EXPECT_EQ(runtime_events, 2);

    // Without a trusted digest in the list nothing is installed.
    fs::remove_all(runtime::runtime_dir(paths->bin_dir));
    // The runtime was removed first, since an installed one would end the call before the digests
    // are looked at. This digest matches no asset in the list.
    pin("/gone/runtime.zip", sha, {std::string(64, 'b')});
    auto refused = app.call("whisper_install", {{"model", "base"}}, "main", std::chrono::seconds(60));
    EXPECT_EQ(refused.code(), codes::download_not_found);
    EXPECT_EQ(refused.message(), "No downloadable speech runtime was found on GitHub.");
}

TEST_F(RuntimeInstall, InstallationsRunOneAtATimeAndAFailedSwapKeepsTheOldRuntime) {
    auto sha = make_archive(hub_dir / "runtime.zip");
    pin("/files/runtime.zip", sha);
    have_model();
    auto first = std::async(std::launch::async, [&] { return app.call("whisper_install", {{"model", "base"}}, "main", std::chrono::seconds(60)); });
    auto second = std::async(std::launch::async, [&] { return app.call("whisper_install", {{"model", "base"}}, "main", std::chrono::seconds(60)); });
    EXPECT_TRUE(first.get().ok());
    EXPECT_TRUE(second.get().ok());
    int archives = 0;
    // The two calls overlap, yet the archive is fetched once: the later one finds the runtime
    // already in place.
    for (auto const& r : requests()) archives += r == "/files/runtime.zip";
    EXPECT_EQ(archives, 1);

    // An archive without the runtime files leaves the installed runtime in place.
    auto folder = runtime::runtime_dir(paths->bin_dir);
    test::write_text(hub_dir / "broken.zip", "");
    std::vector<std::string> args{ORVO_MAKE_ZIP, (hub_dir / "broken.zip").string(), "Other/whisper-cli="};
    process::RunSpec spec;
    spec.spawn.program = "/usr/bin/python3";
    spec.spawn.args = args;
    spec.spawn.env = {{"PATH", "/usr/bin:/bin"}};
    spec.time_limit = std::chrono::seconds(30);
    ASSERT_TRUE(process::run(std::move(spec)));
    // Unpacking goes through the staging folder, so `folder` is not touched until the new files
    // have proved complete. This archive holds a lone whisper-cli under `Other/`, so the swap must
    // not happen.
    auto broken = runtime::extract_runtime(hub_dir / "broken.zip", paths->bin_dir / "whisper.staging", folder);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), codes::runtime_corrupt);
    EXPECT_TRUE(runtime::runtime_ready(paths->bin_dir));
    test::write_text(hub_dir / "notzip.zip", "this is no archive");
    auto damaged = runtime::extract_runtime(hub_dir / "notzip.zip", paths->bin_dir / "whisper.staging", folder);
    EXPECT_EQ(damaged.error().code(), codes::runtime_corrupt);
    EXPECT_FALSE(fs::exists(paths->bin_dir / "whisper.staging"));
}

TEST(RuntimeVersion, TheFirstVersionLineCounts) {
    // The first line with `version:` in lower case counts, wherever the word stands in it, and
    // what follows is trimmed: `1.7.5 ` gives 1.7.5, and the later `version: 2` is ignored.
    EXPECT_EQ(runtime::parse_version("whisper\nwhisper.cpp version: 1.7.5 \nversion: 2"), "1.7.5");
    EXPECT_EQ(runtime::parse_version("no such line\n"), std::nullopt);
    EXPECT_EQ(runtime::parse_version("Version: 1"), std::nullopt);
}

}  // namespace
}  // namespace orvo::voice
