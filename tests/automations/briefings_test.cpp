/*
 * Exercises the stored briefing list, the shortened notification text and the logging of dismissed
 * alarms over a data folder on disk. The fixture writes an empty automations.json and calls init;
 * the tests then go through store, list and dismiss and compare the returned list with the bytes
 * in the file. Some tests write the file by hand first, to see how content from elsewhere is read.
 * The last suite leaves init out, so its calls are refused.
 */
#include <gtest/gtest.h>

#include "automations/briefings.h"
#include "automations/runlog.h"
#include "automations/store.h"
#include "fixture.h"

namespace orvo::automations::briefings {
namespace {

namespace fs = std::filesystem;
using test::AutomationsCore;

class Briefings : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(core.file("automations.json"), "[]");
        ASSERT_TRUE(init(core.app()));
    }
    fs::path path() { return core.file(file_name); }
    AutomationsCore core;
};

TEST_F(Briefings, NewestFirstAndAtMostThirty) {
    // 31 stores against a limit of 30: T30 ends up in front, and T0, the oldest, is dropped, so T1
    // is last.
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(store(core.app(), std::nullopt, "T" + std::to_string(i), "B"));
    auto stored = *list(core.app());
    ASSERT_EQ(stored.size(), 30u);
    EXPECT_EQ(stored.front().title, "T30");
    EXPECT_EQ(stored.back().title, "T1");
    // One event per store, so the count stays 31 even though one briefing has already fallen off
    // the list.
    EXPECT_EQ(core.events().named(ready_event).size(), 31u);
    auto text = test::read_file(path());
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"")) << text.substr(0, 40);
    EXPECT_NE(text.find("\"automationId\": null"), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(Briefings, AHandWrittenLongListIsListedWholeAndCutOnStore) {
    // This local hides the function of the same name, hence the qualified briefings::list calls
    // below.
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 35; ++i)
        list.push_back({{"id", std::to_string(i)}, {"title", "t"}, {"body", "b"}, {"createdAt", "c"}});
    test::write_file(path(), list.dump());
    // Reading applies no limit. Only the store below cuts, from 35 + 1 entries to 30.
    EXPECT_EQ(briefings::list(core.app())->size(), 35u);
    EXPECT_FALSE(briefings::list(core.app())->front().automation_id);
    ASSERT_TRUE(store(core.app(), "auto", "new", "b"));
    auto stored = *briefings::list(core.app());
    EXPECT_EQ(stored.size(), 30u);
    EXPECT_EQ(stored.front().automation_id, "auto");
}

TEST_F(Briefings, UnreadableFiles) {
    test::LogCapture logs;
    EXPECT_TRUE(list(core.app())->empty());
    test::write_file(path(), "");
    // A missing file and an empty one both count as an empty list and log nothing; only content
    // that cannot be parsed is logged as an error.
    EXPECT_TRUE(list(core.app())->empty());
    EXPECT_FALSE(logs.contains("briefings.json is unreadable"));
    std::string const garbage = "this is no JSON";
    test::write_file(path(), garbage);
    EXPECT_TRUE(list(core.app())->empty());
    EXPECT_TRUE(logs.contains(log::Level::Error, "briefings.json is unreadable ("));
    // Dismissing succeeds with nothing to remove and must leave the unreadable bytes alone, since
    // they are the owner's only copy.
    ASSERT_TRUE(dismiss(core.app(), "x"));
    EXPECT_EQ(test::read_file(path()), garbage);
    // The unreadable file goes aside before a new list replaces it.
    ASSERT_TRUE(store(core.app(), std::nullopt, "t", "b"));
    EXPECT_EQ(list(core.app())->size(), 1u);
    bool kept = false;
    for (auto const& entry : fs::directory_iterator(core.data()))
        if (entry.path().filename().string().starts_with("briefings.corrupt-"))
            kept = test::read_file(entry.path()) == garbage;
    EXPECT_TRUE(kept);
}

TEST_F(Briefings, Dismiss) {
    nlohmann::json list = nlohmann::json::array();
    // The id "a" stands twice on purpose: one dismissal removes both entries. "A" matches neither,
    // because ids are compared with their case.
    for (auto id : {"a", "b", "a"}) list.push_back({{"id", id}, {"automationId", nullptr}, {"title", "t"}, {"body", ""}, {"createdAt", "c"}});
    test::write_file(path(), list.dump());
    auto before = fs::last_write_time(path());
    ASSERT_TRUE(dismiss(core.app(), "A"));
    // An unchanged write time shows that a dismissal without a match does not rewrite the file.
    EXPECT_EQ(fs::last_write_time(path()), before);
    ASSERT_TRUE(dismiss(core.app(), "a"));
    auto left = *briefings::list(core.app());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "b");
}

TEST(BriefingNotification, FirstLineCutToOneHundredSixty) {
    std::string const exact(160, 'x');
    struct Case {
        std::string text;
        std::string shown;
    };
    // The limit counts characters, not bytes: 159 x and two é are 161 characters, so the first é
    // is kept as the 160th and the second gives way to the ellipsis. Blank lines in front are
    // skipped, and the line is trimmed, its carriage return included.
    Case const cases[] = {{exact + "y", exact + "\u2026"},
                          {exact, exact},
                          {std::string(159, 'x') + "\u00E9\u00E9", std::string(159, 'x') + "\u00E9\u2026"},
                          {"\n  \r\n   First line  \r\nsecond", "First line"},
                          {" \n\t\n", ""},
                          {"", ""}};
    for (auto const& c : cases) EXPECT_EQ(notification_text(c.text), c.shown);
}

TEST_F(Briefings, AlarmDismissalIsLogged) {
    auto made = create(core.app(), test::sample("Wake up"));
    ASSERT_TRUE(made);
    dismiss_alarm(core.app(), made->id);
    dismiss_alarm(core.app(), "gone");
    // The log reads newest first, so the unknown id comes at index 0. It has no automation to take
    // a name from and is logged as "Alarm".
    auto entries = *runlog::newest(core.app(), std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].automation_name, "Alarm");
    EXPECT_EQ(entries[0].automation_id, "gone");
    EXPECT_EQ(entries[1].automation_name, "Wake up");
    EXPECT_EQ(entries[1].status, "info");
    EXPECT_EQ(entries[1].message, "Alarm dismissed");
}

TEST(BriefingsBeforeStartUp, NotReady) {
    AutomationsCore core;
    EXPECT_EQ(store(core.app(), std::nullopt, "t", "b").error().code(), "not_ready");
    EXPECT_EQ(list(core.app()).error().code(), "not_ready");
    EXPECT_EQ(dismiss(core.app(), "x").error().code(), "not_ready");
    EXPECT_TRUE(core.events().named(ready_event).empty());
}

}  // namespace
}  // namespace orvo::automations::briefings
