#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "storage/bounded_read.h"
#include "storage/regular_file.h"
#include "storage/write_atomic.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo {
namespace {

using std::chrono::milliseconds;

std::string slurp(std::filesystem::path const& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> entries(std::filesystem::path const& dir) {
    std::vector<std::string> names;
    for (auto const& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fails the first `failures` renames with `error`, recording every wait it is asked for.
struct ScriptedRename {
    int failures = 0;
    int error = EBUSY;
    int attempts = 0;
    std::vector<milliseconds> waits;
    storage::WriteHooks hooks() {
        return {.rename = [this](auto const& from, auto const& to) {
                    ++attempts;
                    if (attempts <= failures) return error;
                    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                },
                .sleep = [this](milliseconds m) { waits.push_back(m); }};
    }
};

TEST(WriteAtomic, CreatesMissingParentsAndWritesPrivately) {
    test::TempDir dir;
    auto target = dir / "a" / "b" / "settings.json";
    ASSERT_TRUE(storage::write_atomic(target, "{}"));
    EXPECT_EQ(slurp(target), "{}");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir / "a" / "b"), std::vector<std::string>{"settings.json"});
}

TEST(WriteAtomic, ReplacesOnTheFifthAttemptAfterTheSpecifiedWaits) {
    test::TempDir dir;
    auto target = dir / "projects.json";
    ASSERT_TRUE(storage::write_atomic(target, "old"));
    for (int error : {EBUSY, EACCES, EPERM}) {
        SCOPED_TRACE(error);
        ScriptedRename script{.failures = 4, .error = error};
        ASSERT_TRUE(storage::write_atomic(target, "new", script.hooks()));
        EXPECT_EQ(script.attempts, 5);
        EXPECT_EQ(script.waits, (std::vector<milliseconds>{milliseconds(15), milliseconds(30), milliseconds(45), milliseconds(60)}));
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"projects.json"});
        ASSERT_TRUE(storage::write_atomic(target, "old"));
    }
}

TEST(WriteAtomic, AlwaysLockedFailsAfterSixAttemptsAndKeepsTheOldFile) {
    test::TempDir dir;
    auto target = dir / "vault.bin";
    ASSERT_TRUE(storage::write_atomic(target, "old"));
    ScriptedRename script{.failures = 100, .error = EBUSY};
    auto written = storage::write_atomic(target, "new", script.hooks());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), "io");
    EXPECT_EQ(written.error().os_error(), EBUSY);
    EXPECT_EQ(script.attempts, 6);
    EXPECT_EQ(script.waits.size(), 5u);
    EXPECT_EQ(script.waits.back(), milliseconds(75));
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"vault.bin"});
}

TEST(WriteAtomic, OtherErrorsFailAtOnceWithoutWaiting) {
    test::TempDir dir;
    auto target = dir / "devices.json";
    ScriptedRename script{.failures = 100, .error = ENODEV};
    auto written = storage::write_atomic(target, "x", script.hooks());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().os_error(), ENODEV);
    EXPECT_EQ(script.attempts, 1);
    EXPECT_TRUE(script.waits.empty());
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(WriteAtomic, TemporaryNamesFollowTheTargetAndTheProcess) {
    auto pid = std::to_string(::getpid());
    EXPECT_EQ(storage::temporary_path("/d/settings.json", 0), "/d/settings.json." + pid + "-0.tmp");
    EXPECT_EQ(storage::temporary_path("/d/", 7), "/d/data." + pid + "-7.tmp");
    EXPECT_EQ(storage::temporary_path("/d/caf\xff.json", 1), "/d/caf\xEF\xBF\xBD.json." + pid + "-1.tmp");
}

TEST(WriteAtomic, AnEmptyWriteGivesAnEmptyFileAndAnUnwritableFolderLeavesNothing) {
    test::TempDir dir;
    ASSERT_TRUE(storage::write_atomic(dir / "empty", ""));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    std::filesystem::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    EXPECT_FALSE(storage::write_atomic(dir / "ro" / "f", "x"));
}

TEST(WriteAtomic, APathBlockedByAFileFailsAtTheFolderStep) {
    test::TempDir dir;
    ASSERT_TRUE(storage::write_atomic(dir / "blocker", "x"));
    auto written = storage::write_atomic(dir / "blocker" / "inner.json", "y");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), "io");
    EXPECT_EQ(slurp(dir / "blocker"), "x");
}

// Only a regular file is read: what else stands at a stored file's path answers at once with an error,
// a FIFO without a writer included (opening it for reading would otherwise wait for one for good).
TEST(ReadAll, ReadsRegularFilesOnlyAndNeverWaits) {
    test::TempDir dir;
    auto file = dir / "file.json";
    std::ofstream(file) << "{}";
    auto link = dir / "link.json";
    std::filesystem::create_symlink("file.json", link);
    auto folder = dir / "folder.json";
    std::filesystem::create_directory(folder);
    auto fifo = dir / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Should the read wait on the FIFO, a writer that comes and goes ends the wait, so the test fails
    // rather than hangs.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        if (test::eventually([&] { return done.load(); }, std::chrono::seconds(10))) return;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    auto from_fifo = storage::read_all(fifo);
    done = true;
    unblock.join();
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().os_error(), EINVAL);
    EXPECT_EQ(from_fifo.error().text(), fifo.string() + " is a FIFO");

    EXPECT_EQ(storage::read_all(file).value(), "{}");
    EXPECT_EQ(storage::read_all(link).value(), "{}");
    auto from_folder = storage::read_all(folder);
    ASSERT_FALSE(from_folder);
    EXPECT_EQ(from_folder.error().os_error(), EISDIR);
    EXPECT_EQ(from_folder.error().text(), folder.string() + " is a folder");
    EXPECT_EQ(storage::read_all(dir / "missing.json").error().os_error(), ENOENT);
}

// Opening for writing (an append, a lock) is refused the same way: a FIFO without a reader would make a
// plain open wait for one, and one with a reader would swallow what is written.
TEST(OpenRegular, WritersAreRefusedAnythingButARegularFile) {
    test::TempDir dir;
    auto fifo = dir / "log.jsonl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int flags : {O_WRONLY | O_APPEND | O_CREAT, O_RDWR | O_APPEND | O_CREAT, O_RDWR | O_CREAT}) {
        auto opened = storage::open_regular(fifo, flags);
        ASSERT_FALSE(opened) << flags;
        EXPECT_EQ(opened.error().text(), fifo.string() + " is a FIFO") << flags;
    }
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(storage::open_regular(fifo, O_WRONLY | O_APPEND));
    ::close(reader);
    EXPECT_EQ(storage::open_regular(dir.path(), O_WRONLY).error().text(), dir.path().string() + " is a folder");
    auto made = storage::open_regular(dir / "new.jsonl", O_WRONLY | O_APPEND | O_CREAT);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(::write(made->get(), "x", 1), 1);
    EXPECT_EQ(::fcntl(made->get(), F_GETFL) & O_NONBLOCK, 0);  // blocking again once checked
}

// A kill between writing a temporary file and renaming it leaves the temporary behind; the next start
// removes those of other processes and nothing else.
TEST(StaleTemporaries, OnlyOtherProcessesTemporariesGo) {
    test::TempDir dir;
    auto own = storage::temporary_path(dir / "automations.json", 7).filename().string();
    std::vector<std::string> stale = {"automations.json.4242-0.tmp", "projects.json.1-12.tmp"};
    std::vector<std::string> kept = {"automations.json", own, "notes.tmp", "a.b-1.tmp", "x.12-.tmp", ".1-2.tmp"};
    for (auto const& name : stale) std::ofstream(dir / name) << "half";
    for (auto const& name : kept) std::ofstream(dir / name) << "keep";
    std::filesystem::create_directory(dir / "folder.json.99-1.tmp");
    EXPECT_EQ(storage::remove_stale_temporaries(dir.path()), stale.size());
    kept.push_back("folder.json.99-1.tmp");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entries(dir.path()), kept);
    EXPECT_EQ(storage::remove_stale_temporaries(dir / "missing"), 0u);
}

TEST(WriteJsonPretty, SortsKeysIndentsByTwoAndEndsWithoutNewline) {
    test::TempDir dir;
    nlohmann::json value = nlohmann::json::object();
    value["b"] = 1;
    value["a"] = nlohmann::json::array();
    value["c"] = {{"z", true}, {"y", nlohmann::json::object()}, {"x", {1, "two"}}};
    ASSERT_TRUE(storage::write_json_pretty(dir / "out.json", value));
    EXPECT_EQ(slurp(dir / "out.json"),
              "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {\n    \"x\": [\n      1,\n      \"two\"\n    ],\n"
              "    \"y\": {},\n    \"z\": true\n  }\n}");
}

TEST(WriteJsonPretty, AnUnrenderableValueWritesNothing) {
    test::TempDir dir;
    auto written = storage::write_json_pretty(dir / "bad.json", nlohmann::json("\xff"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), "json");
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.json"));
}

// A file is read whole up to its bound, byte for byte; past it nothing is read and the refusal names the
// file, its size and the bound. A FIFO in its place is refused as read_all refuses it.
TEST(ReadBounded, ReadsUpToTheBoundAndRefusesAnythingPastIt) {
    test::TempDir dir;
    struct Case {
        std::string bytes;
        std::uint64_t bound;
        bool read;
    };
    Case const cases[] = {{"", 0, true}, {"abc", 3, true}, {"abcd", 3, false}, {std::string(200000, 'x'), 200000, true},
                          {std::string(200001, 'x'), 200000, false}};
    for (auto const& c : cases) {
        auto file = dir / "store.json";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        auto got = storage::read_bounded(file, c.bound);
        SCOPED_TRACE(c.bytes.size());
        ASSERT_EQ(got.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*got, c.bytes);
        } else {
            EXPECT_TRUE(storage::over_bound(got.error()));
            EXPECT_EQ(got.error().text(), fmt::format("{} is {} bytes, more than the {} bytes it may hold; it was not read",
                                                      file.string(), c.bytes.size(), c.bound));
        }
    }
    auto missing = storage::read_bounded(dir / "none.json", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_error(), ENOENT);
    EXPECT_FALSE(storage::over_bound(missing.error()));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = storage::read_bounded(dir / "fifo", 10);
    ASSERT_FALSE(fifo);
    EXPECT_FALSE(storage::over_bound(fifo.error()));
}

// The tail of a file of lines is the whole file within the window, else the window's last bytes from the
// first whole line in them: a line cut by the window's start is dropped, one that starts right at it kept.
TEST(ReadTail, KeepsOnlyWholeLinesFromTheEnd) {
    test::TempDir dir;
    struct Case {
        std::string bytes;
        std::uint64_t window;
        std::string tail;
        bool whole;
    };
    Case const cases[] = {
        {"", 8, "", true},
        {"one\ntwo\n", 8, "one\ntwo\n", true},
        {"one\ntwo\n", 6, "two\n", false},          // "e\ntwo\n": the cut "e" goes
        {"one\ntwo\n", 4, "two\n", false},          // the window starts right after a line feed
        {"one\ntwo\nthree", 4, "", false},           // all of it one cut line
        {std::string(100000, 'a') + "\nlast\n", 7, "last\n", false},
    };
    for (auto const& c : cases) {
        auto file = dir / "log.jsonl";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        SCOPED_TRACE(c.bytes.substr(0, 20) + " / " + std::to_string(c.window));
        auto got = storage::read_tail(file, c.window);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->bytes, c.tail);
        EXPECT_EQ(got->whole, c.whole);
    }
    EXPECT_EQ(storage::read_tail(dir / "none.jsonl", 8).error().os_error(), ENOENT);
}

}  // namespace
}  // namespace orvo
