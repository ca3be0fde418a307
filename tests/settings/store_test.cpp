#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/setup.h"
#include "settings/detail/file_ops.h"
#include "settings/normalize.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"
#include "support/processes.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TestApp;

std::string read_file(fs::path const& path) { return storage::read_all(path).value_or("<missing>"); }

void write_file(fs::path const& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// "settings.corrupt-" + 8 digits + "-" + 6 digits (+ "-n") + ".json"
bool is_set_aside_name(std::string const& name) {
    std::string_view const prefix = "settings.corrupt-", suffix = ".json";
    if (name.size() < prefix.size() + 15 + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    auto stamp = name.substr(prefix.size(), 15);
    for (std::size_t i = 0; i < stamp.size(); ++i)
        if (i == 8 ? stamp[i] != '-' : !std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    return true;
}

std::vector<fs::path> set_aside_files(fs::path const& dir) {
    std::vector<fs::path> out;
    for (auto const& entry : fs::directory_iterator(dir))
        if (is_set_aside_name(entry.path().filename().string())) out.push_back(entry.path());
    return out;
}

// Starts the core over a data folder prepared by `prepare`.
struct Started {
    explicit Started(std::function<void(TestApp&)> prepare = {}, std::optional<std::string> user = "alex.smith2")
        : t({.run_setup = false}) {
        t.folders().user = std::move(user);
        if (prepare) prepare(t);
        auto done = lib::setup(t.app());
        EXPECT_TRUE(done) << (done ? "" : done.error().text());
    }
    fs::path file() const { return t.data_dir() / "settings.json"; }
    fs::path workspace() { return t.app().state().try_get<storage::AppPaths>()->workspace_dir; }
    Settings current() { return settings::get(t.app()); }
    TestApp t;
};

TEST(SettingsInit, FirstStartWritesTheNormalisedFileWithTheOwnersName) {
    Started s;
    auto current = s.current();
    EXPECT_EQ(current.profile.name, "Alex");
    EXPECT_EQ(current.claude.workspaceDir, s.workspace().string());
    EXPECT_TRUE(fs::is_directory(s.workspace()));
    EXPECT_EQ(read_file(s.file()), Settings::to_pretty_json(current));
    EXPECT_EQ(read_file(s.file()).rfind("{\n  \"version\": 1,\n", 0), 0u);
    EXPECT_EQ(fs::status(s.file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SettingsInit, NoUsableNameLeavesItEmpty) {
    TestApp first({.run_setup = false});
    first.folders().user = "user5";  // and the fake profile folder is named "home"
    ASSERT_TRUE(lib::setup(first.app()));
    EXPECT_EQ(settings::get(first.app()).profile.name, "");
}

TEST(SettingsInit, ExistingFileKeepsItsNameEvenWhenEmpty) {
    Started s([](TestApp& t) { write_file(t.data_dir() / "settings.json", R"({"profile": {"name": " "}})"); });
    EXPECT_EQ(s.current().profile.name, "");
}

TEST(SettingsInit, EmptyFileGivesDefaultsSilentlyAndIsRewritten) {
    LogCapture log;
    Started s([](TestApp& t) { write_file(t.data_dir() / "settings.json", ""); });
    EXPECT_EQ(log.count(settings::log_target, log::Level::Error, ""), 0u);
    EXPECT_EQ(s.current().profile.name, "");  // the file existed: no first-run name
    EXPECT_EQ(read_file(s.file()), Settings::to_pretty_json(s.current()));
    EXPECT_TRUE(set_aside_files(s.t.data_dir()).empty());
}

TEST(SettingsInit, DamagedFilesAreSetAsideWithTheirStamp) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
    };
    Case const cases[] = {
        {"white space only", "  \n"},
        {"one wrong value", R"({"appearance": {"theme": "Dark"}, "profile": {"name": "Kim"}})"},
        {"text after the document", "{} {}"},
        {"invalid UTF-8", "{\"profile\": {\"name\": \"\xC3\x28\"}}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Started s([&](TestApp& t) { write_file(t.data_dir() / "settings.json", c.bytes); });
        EXPECT_EQ(log.count(settings::log_target, log::Level::Error, "settings.json is not valid JSON ("), 1u);
        EXPECT_EQ(log.count(settings::log_target, log::Level::Warn, "moved unreadable "), 1u);
        auto aside = set_aside_files(s.t.data_dir());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(aside[0]), c.bytes);
        auto expected = Settings::defaults();
        settings::normalize(expected, s.workspace());
        EXPECT_EQ(s.current(), expected);
        EXPECT_EQ(read_file(s.file()), Settings::to_pretty_json(expected));
    }
}

TEST(SettingsInit, UnreadableFileIsNeitherSetAsideNorWritten) {
    LogCapture log;
    // A folder in the file's place cannot be read (even by root, unlike a file without permissions).
    Started s([](TestApp& t) { fs::create_directories(t.data_dir() / "settings.json" / "inner"); });
    EXPECT_EQ(log.count(settings::log_target, log::Level::Error, "could not read settings.json ("), 1u);
    EXPECT_TRUE(fs::is_directory(s.file() / "inner"));
    EXPECT_TRUE(set_aside_files(s.t.data_dir()).empty());
    EXPECT_EQ(s.current().claude.workspaceDir, s.workspace().string());
}

TEST(SettingsInit, FileMissingOnlyKeysIsLeftAloneUntilTheNextSave) {
    std::string text;
    Started s([&](TestApp& t) {
        auto workspace = t.root() / "ws";
        text = nlohmann::json{{"claude", {{"workspaceDir", workspace.string()}}}, {"unknown", 1}}.dump();
        write_file(t.data_dir() / "settings.json", text);
    });
    EXPECT_EQ(read_file(s.file()), text);
    EXPECT_TRUE(fs::is_directory(s.t.root() / "ws"));
    EXPECT_TRUE(s.t.call("settings_set", {{"settings", Settings::to_value(s.current())}}).ok());
    auto saved = nlohmann::json::parse(read_file(s.file()));
    EXPECT_EQ(saved["unknown"], 1);
    EXPECT_EQ(Settings::deserialize(read_file(s.file())).value(), s.current());
}

// What a newer version wrote survives this version's writes, at every level of objects: the first start's
// own rewrite and later saves keep the members this version does not know, after the known ones, while the
// known fields are normalised and a cleared optional field or a removed map entry stays gone.
TEST(SettingsInit, MembersOfANewerVersionSurviveEverySave) {
    auto const file_text = nlohmann::ordered_json::parse(R"({
      "version": 2,
      "newTop": {"deep": [1, {"x": true}]},
      "appearance": {"theme": "light", "avatarScale": 9, "glass": "frosted"},
      "voice": {"tts": {"rate": 1.5, "accent": "scottish"}, "extraVoice": 1},
      "mcpServers": [{"id": "srv", "name": "S", "transport": "stdio", "command": "run", "env": {"A": "1"},
                      "timeoutMs": 500}],
      "shortcuts": [{"id": "sc", "name": "N", "keys": "Ctrl+K", "enabled": true,
                     "action": {"type": "talk", "hold": true}, "repeat": 2}],
      "devices": {"agentName": "pc", "discoverable": false}
    })").dump();
    Started s([&](TestApp& t) { write_file(t.data_dir() / "settings.json", file_text); });

    auto check_kept = [&](nlohmann::ordered_json const& saved) {
        EXPECT_EQ(saved["newTop"], nlohmann::ordered_json::parse(R"({"deep": [1, {"x": true}]})"));
        EXPECT_EQ(saved["appearance"]["glass"], "frosted");
        EXPECT_EQ(saved["voice"]["tts"]["accent"], "scottish");
        EXPECT_EQ(saved["voice"]["extraVoice"], 1);
        EXPECT_EQ(saved["mcpServers"][0]["timeoutMs"], 500);
        EXPECT_EQ(saved["shortcuts"][0]["repeat"], 2);
        EXPECT_EQ(saved["shortcuts"][0]["action"]["hold"], true);
        EXPECT_EQ(saved["devices"]["discoverable"], false);
        // The record reads back as the one in use: the unknown members change nothing of it.
        EXPECT_EQ(Settings::deserialize(saved.dump()).value(), s.current());
    };

    // Normalisation (version, avatar scale) rewrote the file at start.
    auto first = nlohmann::ordered_json::parse(read_file(s.file()));
    EXPECT_EQ(first["version"], 1);
    EXPECT_EQ(first["appearance"]["avatarScale"], 1.2);
    check_kept(first);
    // Unknown members come after the known ones of their object.
    auto appearance_keys = std::vector<std::string>{};
    for (auto const& [key, value] : first["appearance"].items()) appearance_keys.push_back(key);
    EXPECT_EQ(appearance_keys.back(), "glass");

    auto edited = s.current();
    edited.appearance.theme = Theme::Dark;
    edited.mcpServers[0].command.reset();
    edited.mcpServers[0].env = StringMap{};
    auto answer = s.t.call("settings_set", {{"settings", Settings::to_value(edited)}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    auto second = nlohmann::ordered_json::parse(read_file(s.file()));
    EXPECT_EQ(second["appearance"]["theme"], "dark");
    EXPECT_FALSE(second["mcpServers"][0].contains("command"));
    EXPECT_EQ(second["mcpServers"][0]["env"], nlohmann::ordered_json::object());
    check_kept(second);

    // A later save still has them, and a list entry that is gone takes its members with it.
    ASSERT_TRUE(settings::update(s.t.app(), [](Settings& x) { x.shortcuts.clear(); }));
    auto third = nlohmann::ordered_json::parse(read_file(s.file()));
    EXPECT_EQ(third["newTop"], second["newTop"]);
    EXPECT_EQ(third["shortcuts"], nlohmann::ordered_json::array());
}

// A file this run could not read is never written over: saves fail with a text the settings screen shows.
TEST(SettingsInit, AFileThatCouldNotBeReadIsNeverWrittenOver) {
    LogCapture log;
    // A link to itself cannot be opened (ELOOP), as a file without read permission cannot for its owner.
    Started s([](TestApp& t) {
        fs::create_directories(t.data_dir());
        fs::create_symlink("settings.json", t.data_dir() / "settings.json");
    });
    EXPECT_EQ(log.count(settings::log_target, log::Level::Error, "could not read settings.json ("), 1u);
    auto answer = s.t.call("settings_set", {{"settings", Settings::to_value(s.current())}});
    EXPECT_EQ(answer.code(), "settings_save_failed");
    EXPECT_NE(answer.message().find("settings.json could not be read when Orvo started"), std::string::npos)
        << answer.message();
    auto mode = settings::update(s.t.app(), [](Settings& x) { x.claude.mode = ClaudeMode::Subscription; });
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error().code(), "settings_save_failed");
    EXPECT_TRUE(fs::is_symlink(s.file()));
    EXPECT_EQ(fs::read_symlink(s.file()), "settings.json");
    EXPECT_TRUE(s.t.events().named("settings://changed").empty());
}

// A FIFO in the file's place is not opened for reading in a way that waits for a writer: start-up goes on
// with the defaults and leaves it where it is.
TEST(SettingsInit, AFifoInTheFilesPlaceDoesNotStopStartUp) {
    LogCapture log;
    fs::path fifo;
    std::atomic<bool> started{false};
    std::thread unblock;
    Started s([&](TestApp& t) {
        fs::create_directories(t.data_dir());
        fifo = t.data_dir() / "settings.json";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Should start-up wait on the FIFO, a writer that comes and goes lets it go on, so the test fails
        // rather than hangs.
        unblock = std::thread([&] {
            if (test::eventually([&] { return started.load(); }, std::chrono::seconds(10))) return;
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        });
    });
    started = true;
    unblock.join();
    EXPECT_EQ(log.count(settings::log_target, log::Level::Error, "could not read settings.json ("), 1u);
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(s.t.call("settings_set", {{"settings", Settings::to_value(s.current())}}).code(), "settings_save_failed");
}

TEST(SettingsInit, FileThatNormalisationChangesIsRewritten) {
    Started s([](TestApp& t) {
        write_file(t.data_dir() / "settings.json",
                   nlohmann::json{{"claude", {{"workspaceDir", (t.root() / "ws").string()}}}, {"version", 7}}.dump());
    });
    EXPECT_EQ(read_file(s.file()), Settings::to_pretty_json(s.current()));
}

TEST(SettingsInit, ADamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
    int refusals = 0;
    settings::detail::set_rename_for_tests([&](fs::path const&, fs::path const&) {
        ++refusals;
        return EACCES;
    });
    std::string const damaged = R"({"profile": )";
    LogCapture log;
    Started s([&](TestApp& t) { write_file(t.data_dir() / "settings.json", damaged); });
    EXPECT_EQ(log.count(settings::log_target, log::Level::Error, "could not move unreadable "), 1u);
    EXPECT_EQ(read_file(s.file()), damaged);
    EXPECT_EQ(s.current().claude.workspaceDir, s.workspace().string());

    // Every save is refused while the file is still in place, the Claude mode change included.
    auto answer = s.t.call("settings_set", {{"settings", Settings::to_value(s.current())}});
    EXPECT_EQ(answer.code(), "settings_save_failed");
    auto mode = settings::update(s.t.app(), [](Settings& x) { x.claude.mode = ClaudeMode::Subscription; });
    ASSERT_FALSE(mode);
    EXPECT_EQ(mode.error().code(), "settings_save_failed");
    EXPECT_EQ(read_file(s.file()), damaged);
    EXPECT_TRUE(s.t.events().named("settings://changed").empty());

    // Once the file can be moved aside, the next save sets it aside first and then writes.
    settings::detail::set_rename_for_tests({});
    auto saved = settings::update(s.t.app(), [](Settings& x) { x.claude.mode = ClaudeMode::Subscription; });
    ASSERT_TRUE(saved) << saved.error().text();
    auto aside = set_aside_files(s.t.data_dir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), damaged);
    EXPECT_EQ(read_file(s.file()), Settings::to_pretty_json(*saved));
    EXPECT_GE(refusals, 3);
}

TEST(QuarantineFile, NamesAndNoOverwriteWithinTheSameSecond) {
    test::TempDir dir;
    auto const when = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    struct Case {
        std::string_view file;
        std::string expected;
    };
    Case const cases[] = {
        {"index.json", fmt::format("index.corrupt-{}.json", stamp)},
        {"notes", fmt::format("notes.corrupt-{}.json", stamp)},
        {".hidden", fmt::format(".hidden.corrupt-{}.json", stamp)},
        {"a.b.txt", fmt::format("a.b.corrupt-{}.txt", stamp)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(dir / c.file, "x");
        auto moved = settings::quarantine_file(dir / c.file, when);
        ASSERT_TRUE(moved);
        EXPECT_EQ(moved->filename().string(), c.expected);
        EXPECT_FALSE(fs::exists(dir / c.file));
    }

    write_file(dir / "index.json", "second");
    auto second = settings::quarantine_file(dir / "index.json", when);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->filename().string(), fmt::format("index.corrupt-{}-2.json", stamp));
    EXPECT_EQ(read_file(dir / fmt::format("index.corrupt-{}.json", stamp)), "x");
    EXPECT_EQ(read_file(*second), "second");

    LogCapture log;
    EXPECT_FALSE(settings::quarantine_file(dir / "absent.json", when));
    EXPECT_EQ(log.count(settings::log_target, log::Level::Error, "could not move unreadable "), 1u);
}

TEST(WorkspaceDir, CreatesParentsAndOnlyLogsAFailure) {
    test::TempDir dir;
    auto mask = ::umask(022);
    settings::ensure_workspace_dir(dir / "a" / "b");
    ::umask(mask);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    // Private whatever the mask, the parents it made too.
    for (auto const& folder : {dir / "a", dir / "a" / "b"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    settings::ensure_workspace_dir({});
    write_file(dir / "file", "x");
    LogCapture log;
    settings::ensure_workspace_dir(dir / "file" / "sub");
    EXPECT_EQ(log.count(settings::log_target, log::Level::Warn, "could not create the workspace folder "), 1u);
    // A folder the owner shares with their group is used as it is: no warning that it won't be, mode kept.
    fs::create_directories(dir / "shared");
    ::chmod((dir / "shared").c_str(), 02775);
    settings::ensure_workspace_dir(dir / "shared");
    EXPECT_EQ(log.count(settings::log_target, log::Level::Warn, "could not create the workspace folder "), 1u);
    struct stat shared {};
    ASSERT_EQ(::stat((dir / "shared").c_str(), &shared), 0);
    EXPECT_EQ(shared.st_mode & 07777, 02775u);
}

}  // namespace
}  // namespace orvo
