#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo {
namespace {

std::string slurp(std::filesystem::path const& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LogFile : public ::testing::Test {
protected:
    void TearDown() override { log::shutdown(); }
    test::TempDir dir_;
};

TEST_F(LogFile, LineFormatUsesUtcWhateverTheTimeZone) {
    ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: the local date differs from the UTC one
    ::tzset();
    // 2026-01-31 08:05:09 UTC
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1769846709));
    EXPECT_EQ(log::format_line(when, "mivor_lib::settings", log::Level::Error, "could not read"),
              "[2026-01-31][08:05:09][mivor_lib::settings][ERROR] could not read\n");
    EXPECT_EQ(log::format_line(when, "mivor_lib", log::Level::Warn, "w"), "[2026-01-31][08:05:09][mivor_lib][WARN] w\n");
    EXPECT_EQ(log::format_line(when, "mivor_lib", log::Level::Info, "i"), "[2026-01-31][08:05:09][mivor_lib][INFO] i\n");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogFile, WritesOneFileAndDropsDebug) {
    log::init({.dir = dir_.path(), .to_stdout = false});
    log::info("mivor_lib", "hello {}", 1);
    log::debug("mivor_lib", "not written");
    log::warn("mivor_lib::vault", "careful");
    log::shutdown();
    auto text = slurp(dir_ / "Orvo.log");
    EXPECT_NE(text.find("[mivor_lib][INFO] hello 1\n"), std::string::npos);
    EXPECT_NE(text.find("[mivor_lib::vault][WARN] careful\n"), std::string::npos);
    EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST_F(LogFile, StartsAfreshWhenALineWouldPassTheLimit) {
    log::init({.dir = dir_.path(), .to_stdout = false, .max_bytes = 200});
    std::string line(60, 'x');
    for (int i = 0; i < 3; ++i)  // 3 lines of ~93 bytes: the third would pass 200
        log::info("mivor_lib", "{} {}", i, line);
    log::shutdown();
    auto text = slurp(dir_ / "Orvo.log");
    EXPECT_EQ(text.find("0 xxx"), std::string::npos);
    EXPECT_NE(text.find("2 xxx"), std::string::npos);
    EXPECT_LE(text.size(), 200u);
    int files = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator(dir_.path()))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(LogFile, AFileAlreadyAtTheLimitIsBegunAnewWhenOpened) {
    {
        std::ofstream big(dir_ / "Orvo.log");
        big << std::string(2'000'000, 'o');
    }
    log::init({.dir = dir_.path(), .to_stdout = false});
    log::info("mivor_lib", "fresh");
    log::shutdown();
    auto text = slurp(dir_ / "Orvo.log");
    EXPECT_EQ(text.substr(text.size() - 6), "fresh\n");
    EXPECT_LT(text.size(), 100u);
}

// Something other than a file at the log's path (a FIFO would block the open until a reader comes) is left
// alone: the log goes on without its file.
TEST_F(LogFile, AFifoAtTheLogsPathIsNeverOpened) {
    auto path = dir_ / "Orvo.log";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    log::init({.dir = dir_.path(), .to_stdout = false});
    log::info("mivor_lib", "still logging");
    log::shutdown();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(LogFile, LongAndIllFormedMessagesAreCutOnACharacterBoundary) {
    // "é" is two bytes: placed across the limit, the cut must fall before it, not inside it.
    std::string message(log::max_message_bytes - 1, 'a');
    message += "é tail";
    auto written = log::printable_message(message);
    std::string expected(log::max_message_bytes - 1, 'a');
    expected.append("…");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(log::printable_message("controller\xC3"), "controller\uFFFD");  // a torn sequence is not passed on
    EXPECT_EQ(log::printable_message("short é"), "short é");

    log::init({.dir = dir_.path(), .to_stdout = false});
    log::info("mivor_lib", "{}", std::string(3'000'000, 'x'));
    log::shutdown();
    EXPECT_LT(slurp(dir_ / "Orvo.log").size(), log::max_message_bytes + 100);
}

TEST(RunOfRecords, WritesTheFirstAtOnceAndTheRestOfTheRunAsOneCount) {
    test::LogCapture captured;
    using namespace std::chrono_literals;
    auto t0 = log::RunOfRecords::Clock::time_point{} + 1h;
    {
        log::RunOfRecords refusals(log::Level::Warn, "mivor_lib", 10s);
        for (int i = 0; i < 500; ++i)
            refusals.record(fmt::format("refused 10.0.0.{}", i % 250), t0 + i * 10ms);  // 5 s of flood
        EXPECT_EQ(captured.messages(log::Level::Warn), std::vector<std::string>{"refused 10.0.0.0"});
        // Past the window the next event closes the run with its count and opens a new one.
        refusals.record("refused 10.0.0.7", t0 + 11s);
        refusals.record("refused 10.0.0.8", t0 + 12s);
    }  // the open run's count is written when it goes
    EXPECT_EQ(captured.messages(log::Level::Warn), (std::vector<std::string>{
                                  "refused 10.0.0.0",
                                  "499 more like this within 10 s; the last: refused 10.0.0.249",
                                  "refused 10.0.0.7",
                                  "1 more like this within 10 s; the last: refused 10.0.0.8",
                              }));
}

TEST(RunOfRecords, ABurstWritesItsFirstFewAndCountsTheRest) {
    test::LogCapture captured;
    using namespace std::chrono_literals;
    auto t0 = log::RunOfRecords::Clock::time_point{} + 1h;
    {
        log::RunOfRecords run(log::Level::Info, "mivor_lib", 10s, 3);
        for (int i = 0; i < 10; ++i) run.record(fmt::format("line {}", i), t0 + i * 100ms);
        EXPECT_EQ(captured.messages(log::Level::Info), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
        // A new run after the window writes its first few again.
        run.record("line 10", t0 + 20s);
        run.record("line 11", t0 + 20s);
    }
    EXPECT_EQ(captured.messages(log::Level::Info),
              (std::vector<std::string>{"line 0", "line 1", "line 2", "7 more like this within 10 s; the last: line 9",
                                        "line 10", "line 11"}));
}

TEST(RunOfRecords, ManyThreadsCountEveryEvent) {
    test::LogCapture captured;
    {
        log::RunOfRecords refusals(log::Level::Info, "mivor_lib", std::chrono::hours(1));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) refusals.record("refused");
            });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(captured.messages(log::Level::Info), (std::vector<std::string>{"refused", "7999 more like this within 3600 s; the last: refused"}));
}

}  // namespace
}  // namespace orvo
