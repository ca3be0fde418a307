/*
 * Calls the automation commands by name with JSON arguments, the way a front end would, and checks
 * the JSON or the error code that comes back. The fixture registers a manual clock, then sets up
 * only the settings and the automations. The tests follow an automation from creation to deletion,
 * try arguments that must be refused, and go through templates, logs, briefings and alarms. The
 * last one checks the text that describes a confirmed deletion.
 */
#include <gtest/gtest.h>

#include "approvals/describe.h"
#include "automations/store.h"
#include "support/harness.h"
#include "support/manual_clock.h"

namespace orvo::automations {
namespace {

using test::TestApp;
using nlohmann::json;

class AutomationCommands : public ::testing::Test {
protected:
    void SetUp() override {
        t.app().state().manage<core::Clock>(clock);
        ASSERT_TRUE(lib::setup(t.app(), {lib::Subsystem::Settings, lib::Subsystem::Automations}));
    }
    std::shared_ptr<test::ManualClock> clock = std::make_shared<test::ManualClock>();
    // run_setup is off so that SetUp can register the manual clock before lib::setup starts the
    // subsystems.
    TestApp t{{.run_setup = false}};
};

// Holds each key the command insists on, with empty strings where the store fills in a value.
// json::array is spelled out so that the single action stays an array of one object.
json automation(std::string name) {
    return {{"id", ""},
            {"name", name},
            {"enabled", true},
            {"trigger", {{"type", "interval"}, {"minutes", 10}}},
            {"actions", json::array({{{"type", "askMivor"}, {"prompt", "Hi"}, {"speak", false}}})},
            {"createdAt", ""},
            {"updatedAt", ""}};
}

TEST_F(AutomationCommands, StoreRoundTrip) {
    auto listed = t.call("automations_list");
    ASSERT_TRUE(listed.ok()) << listed.message();
    // A fresh data folder does not start empty: two automations are there before the test creates
    // its own.
    EXPECT_EQ(listed.value.size(), 2u);

    auto created = t.call("automation_create", {{"automation", automation("Ask")}});
    ASSERT_TRUE(created.ok()) << created.message();
    // Sent as 10 minutes, kept as 30. The raise does not hit each interval: the one-minute
    // notification automation in runner_test.cpp keeps its minute, while this one asks the
    // assistant.
    EXPECT_EQ(created.value["trigger"]["minutes"], 30);
    auto id = created.value["id"].get<std::string>();

    auto off = t.call("automation_set_enabled", {{"id", id}, {"enabled", false}});
    ASSERT_TRUE(off.ok()) << off.message();
    EXPECT_TRUE(off.value["nextRun"].is_null());
    EXPECT_TRUE(t.call("automation_delete", {{"id", id}}).value.is_null());
    auto gone = t.call("automation_delete", {{"id", id}});
    EXPECT_EQ(gone.code(), "not_found");
    EXPECT_EQ(gone.message(), "That automation was not found");
}

TEST_F(AutomationCommands, ArgumentsAreRefusedBeforeTheStore) {
    auto bad = automation("x");
    // Two stages refuse here: a missing key fails while the arguments are read, whereas the blank
    // name reads well and is turned down by the check that gives invalid_automation.
    bad.erase("createdAt");
    auto missing = t.call("automation_create", {{"automation", bad}});
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.message().find("missing field `createdAt`"), std::string::npos) << missing.message();
    auto invalid = t.call("automation_create", {{"automation", automation(" ")}});
    EXPECT_EQ(invalid.code(), "invalid_automation");
    EXPECT_FALSE(t.call("automation_logs", {{"limit", -1}}).ok());
    EXPECT_FALSE(t.call("alarm_dismiss", json::object()).ok());
    // A null limit counts as no limit given, unlike -1, which is refused.
    EXPECT_TRUE(t.call("automation_logs", {{"limit", nullptr}}).ok());
}

TEST_F(AutomationCommands, TemplatesLogsBriefingsAndAlarms) {
    auto templates = t.call("automation_templates");
    ASSERT_TRUE(templates.ok());
    ASSERT_EQ(templates.value.size(), 5u);
    EXPECT_EQ(templates.value[0]["template"], "morning-alarm");
    clock->advance(std::chrono::seconds(5));
    auto again = t.call("automation_templates");
    for (std::size_t i = 0; i < 5; ++i) {
        // The clock moved five seconds, so the two timestamps may differ. Copying them over lets
        // the comparison below cover the rest of each template, which must not change between
        // calls.
        again.value[i]["createdAt"] = templates.value[i]["createdAt"];
        again.value[i]["updatedAt"] = templates.value[i]["updatedAt"];
    }
    EXPECT_EQ(again.value, templates.value);

    EXPECT_TRUE(t.call("alarm_dismiss", {{"automationId", "x"}}).value.is_null());
    auto logs = t.call("automation_logs");
    ASSERT_EQ(logs.value.size(), 1u);
    EXPECT_EQ(logs.value[0]["automationName"], "Alarm");
    EXPECT_EQ(t.call("briefings_list").value, json::array());
    EXPECT_TRUE(t.call("briefing_dismiss", {{"id", "nothing"}}).value.is_null());
}

TEST_F(AutomationCommands, AConfirmedDeletionNamesTheAutomation) {
    auto created = t.call("automation_create", {{"automation", automation("Weekly review")}});
    auto id = created.value["id"].get<std::string>();
    // The id is padded with spaces to show that it is trimmed before the lookup and in the key.
    auto confirmed = approvals::describe_confirmed_delete(t.app(), "automation_delete", {{"id", " " + id + " "}, {"confirm", true}});
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->key, "automation_delete:" + id);
    EXPECT_EQ(confirmed->record_name, "Weekly review");
    EXPECT_EQ(confirmed->detail, "\u201CWeekly review\u201D will be deleted permanently and will no longer run.");
    // No description comes back for an unknown id, nor for a call without confirm.
    EXPECT_FALSE(approvals::describe_confirmed_delete(t.app(), "automation_delete", {{"id", "gone"}, {"confirm", true}}));
    EXPECT_FALSE(approvals::describe_confirmed_delete(t.app(), "automation_delete", {{"id", id}}));
}

}  // namespace
}  // namespace orvo::automations
