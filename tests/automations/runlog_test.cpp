/*
 * Tests the run log, a file with one JSON entry per line, through append, newest and parse_line.
 * The fixture starts the store with no automations, and most tests write the log by hand before
 * they append or read. They cover the trimming of a long log, damaged and torn lines, the limits
 * on reading, and a folder or a FIFO in the file's place. An append that cannot write still sends
 * its event and logs the reason. The last suite appends without init.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "automations/runlog.h"
#include "automations/store.h"
#include "fixture.h"

namespace orvo::automations::runlog {
namespace {

namespace fs = std::filesystem;
using test::AutomationsCore;

// A valid entry whose id and message carry n, so a test can tell which lines survived. It has no
// line end: the callers add the kind they need.
std::string line_for(int n) {
    return to_json(AutomationLogEntry{"id-" + std::to_string(n), "a", "A", "t", "success", "m" + std::to_string(n),
                                      std::nullopt})
        .dump();
}

class RunLog : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(core.file("automations.json"), "[]");
        ASSERT_TRUE(init(core.app()));
    }
    fs::path path() { return core.file(file_name); }
    void append_one(std::string message = "m") {
        append(core.app(), make_entry(core.app(), "a", "A", "success", std::move(message), std::nullopt));
    }
    // Counts line feeds, not entries: blank lines count, and a torn last line without its feed
    // does not.
    std::size_t lines() {
        auto text = test::read_file(path());
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    AutomationsCore core;
};

TEST_F(RunLog, FirstAppendWritesOneLineAndSendsIt) {
    append_one("hello");
    auto text = test::read_file(path());
    ASSERT_EQ(lines(), 1u);
    EXPECT_TRUE(text.ends_with(",\"details\":null}\n")) << text;
    auto events = core.events().named(log_event);
    ASSERT_EQ(events.size(), 1u);
    // The event carries the same entry as the line on disk, key for key.
    EXPECT_EQ(events[0].payload.dump(), nlohmann::json::parse(text).dump());
    EXPECT_EQ(events[0].payload["message"], "hello");
}

TEST_F(RunLog, TrimsToTheNewestThousandPastElevenHundred) {
    std::string text;
    for (int i = 0; i < 1099; ++i) text += line_for(i) + (i % 2 ? "\r\n" : "\n");
    // Two blank lines follow the 1,099 entries, so the file has 1,101 line feeds but only 1,099
    // entries that count towards the trim.
    text += "   \n\n";
    test::write_file(path(), text);
    append_one("1100th");
    // 1,100 non-blank lines: left as they stand, blank lines and carriage returns included.
    EXPECT_TRUE(test::read_file(path()).starts_with(text));
    EXPECT_EQ(lines(), 1102u);
    append_one("1101st");
    // The 1,101st entry passes the limit of 1,100 and the newest 1,000 stay. The oldest 101,
    // numbers 0 to 100, go, which leaves 101 as the first line. The rewrite also drops blank lines
    // and carriage returns.
    EXPECT_EQ(lines(), 1000u);
    auto after = test::read_file(path());
    EXPECT_EQ(after.find('\r'), std::string::npos);
    EXPECT_EQ(after.find("\n\n"), std::string::npos);
    EXPECT_TRUE(after.starts_with(line_for(101) + "\n"));
    EXPECT_EQ(newest(core.app(), 1)->front().message, "1101st");
}

// A line that is no valid UTF-8 is a damaged line like any other: skipped when read, kept by the trim, and
// it neither stops the trim nor the command.
TEST_F(RunLog, InvalidUtf8IsADamagedLine) {
    // \xC3 opens a two-byte sequence that \x28 cannot complete. With this line the file has 1,101
    // lines, so the append makes 1,102 and the trim has to get past the damaged one.
    std::string text = line_for(0) + "\n" + "{\"id\":\"\xC3\x28\"}\n";
    for (int i = 1; i < 1100; ++i) text += line_for(i) + "\n";
    test::write_file(path(), text);
    append_one("newest");
    EXPECT_EQ(lines(), 1000u);
    auto read = newest(core.app(), 1000);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->size(), 1000u);
    EXPECT_EQ(read->front().message, "newest");

    test::write_file(path(), line_for(1) + "\n\xFF\xFE garbage\n" + line_for(2) + "\nnot json\n" + line_for(3) + "\n");
    // Damaged lines do not use up the limit: three are asked for and three good ones come back,
    // although two bad lines stand between them.
    auto three = newest(core.app(), 3);
    ASSERT_TRUE(three);
    ASSERT_EQ(three->size(), 3u);
    EXPECT_EQ((*three)[0].message, "m3");
    EXPECT_EQ((*three)[2].message, "m1");
}

TEST_F(RunLog, Limits) {
    std::string text;
    for (int i = 0; i < 1100; ++i) text += line_for(i) + "\n";
    test::write_file(path(), text);
    // No limit means 200. A limit of 0 is raised to 1, and 5,000 is cut to 1,000 although the file
    // holds 1,100 entries.
    EXPECT_EQ(newest(core.app(), std::nullopt)->size(), 200u);
    EXPECT_EQ(newest(core.app(), 0)->size(), 1u);
    EXPECT_EQ(newest(core.app(), 5000)->size(), 1000u);
    EXPECT_EQ(newest(core.app(), 2)->front().message, "m1099");
}

TEST_F(RunLog, LinesWithoutDetailsAndStrictEntries) {
    // Only details may be absent. A missing message, a repeated key, text after the object and a
    // number in place of a string each make the line unreadable.
    EXPECT_TRUE(parse_line(R"({"id":"i","automationId":"a","automationName":"n","at":"t","status":"s","message":"m"})"));
    EXPECT_FALSE(parse_line(R"({"id":"i","automationId":"a","automationName":"n","at":"t","status":"s"})"));
    EXPECT_FALSE(parse_line(R"({"id":"i","id":"j","automationId":"a","automationName":"n","at":"t","status":"s","message":"m"})"));
    EXPECT_FALSE(parse_line(R"({"id":"i","automationId":"a","automationName":"n","at":"t","status":"s","message":"m"} x)"));
    EXPECT_FALSE(parse_line(R"({"id":1,"automationId":"a","automationName":"n","at":"t","status":"s","message":"m"})"));
}

TEST_F(RunLog, ReadErrors) {
    EXPECT_TRUE(newest(core.app(), std::nullopt)->empty());
    // A folder under the log's name makes both opening and appending fail. A log that does not
    // exist, as above, is merely empty.
    fs::create_directories(path());
    auto folder = newest(core.app(), std::nullopt);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code(), "io");
    test::LogCapture logs;
    append_one();
    EXPECT_TRUE(logs.contains(log::Level::Error, "could not write the automation log: "));
    // The event goes out even though nothing was written, so a listener still learns of the run.
    EXPECT_EQ(core.events().named(log_event).size(), 1u);
}

// A kill in the middle of an append leaves a line without its line feed; the next entry starts a line of
// its own rather than being glued onto the torn one and lost with it.
TEST_F(RunLog, AnEntryAfterATornLineStaysWhole) {
    // The second entry is cut after 30 characters and has no line feed.
    test::write_file(path(), line_for(1) + "\n" + line_for(2).substr(0, 30));
    append_one("after the kill");
    auto read = newest(core.app(), 10);
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].message, "after the kill");
    EXPECT_EQ((*read)[1].message, "m1");
    // Three feeds: the first entry, the torn line now closed by the append, and the new entry.
    // Only two of the lines can be read.
    EXPECT_EQ(lines(), 3u);
}

// A FIFO in the log's place never blocks the run that logs: the append fails at once and says what it found.
TEST_F(RunLog, AFifoInTheLogsPlaceIsRefusedWithoutWaiting) {
    // Opening a FIFO normally waits for the other end, and nobody opens it here, so an ordinary
    // open would hang this test.
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    test::LogCapture logs;
    append_one();
    EXPECT_TRUE(logs.contains(log::Level::Error, path().string() + " is a FIFO")) << logs.messages(log::Level::Error).front();
    auto read = newest(core.app(), std::nullopt);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), path().string() + " is a FIFO");
}

TEST(RunLogBeforeStartUp, AppendOnlyLogsAndSends) {
    AutomationsCore core;
    test::LogCapture logs;
    append(core.app(), make_entry(core.app(), "a", "A", "info", "m", std::nullopt));
    EXPECT_TRUE(logs.contains(log::Level::Error, std::string("could not write the automation log: ") + not_ready_text));
    EXPECT_EQ(core.events().named(log_event).size(), 1u);
    // Before init the append must not create the file either.
    EXPECT_FALSE(fs::exists(core.file(file_name)));
    EXPECT_EQ(newest(core.app(), std::nullopt).error().code(), "not_ready");
}

}  // namespace
}  // namespace orvo::automations::runlog
