/*
 * Runs the automation tools against a test app and compares their answers with what
 * automations.json then holds, so a tool that answers well but saves something else is caught.
 * Most tests go through the ToolTest fixture, whose helpers call a tool by name and expect either
 * success or a refusal text. Input passes the tool's own checks first, then the store's
 * validation, and the two differ on purpose in limits and wording; the large table sets them side
 * by side. The app starts with default automations, so tests compare counts with one taken earlier
 * and do not assume an empty store.
 */
#include <gtest/gtest.h>

#include "automations/store.h"
#include "common/json_doc.h"
#include "fakes/shell_fakes.h"
#include "mcp/tools/automation_tools.h"
#include "platform/notifier.h"
#include "storage/write_atomic.h"
#include "tool_fixture.h"

namespace orvo::mcp::test {
namespace {

using nlohmann::json;

// These lists are written as the store keeps them, with optional fields filled in, so they can be
// compared directly with an answer. The choice among them matters for interval triggers: asking
// has a minimum of 30 minutes, which an alarm or a notification does not.
json const alarm_action = json::array({{{"type", "alarm"}, {"label", "Wake"}}});
json const ask_action = json::array({{{"type", "askMivor"}, {"prompt", "Hi"}, {"speak", false}}});
json const notify_action = json::array({{{"type", "notify"}, {"title", "Hi"}, {"body", ""}}});

// Adds helpers for building arguments and for looking at the result from two sides: through the
// tools, and in the file on disk.
class AutomationTools : public ToolTest {
protected:
    json create_args(json trigger, json actions = alarm_action, std::string name = "Wake up") {
        return {{"name", name}, {"trigger", std::move(trigger)}, {"actions", std::move(actions)}};
    }
    json create(json args) { return ok("automation_create", std::move(args))["automation"]; }
    // Goes through the app's own vault_create command instead of a tool. An answer without an id
    // gives an empty string here, after the failed expectation has been recorded.
    std::string add_vault_entry(json input) {
        auto answer = t_.call("vault_create", {{"input", input}});
        EXPECT_TRUE(answer.ok()) << answer.value.dump();
        return answer.value.value("id", "");
    }
    // Reads the file afresh at each call, so it shows what was really saved and not what is held
    // in memory. An id that is not in the file gives JSON null, which the delete test relies on.
    json stored(std::string const& id) {
        auto text = storage::read_all(t_.data_dir() / "automations.json");
        EXPECT_TRUE(text);
        for (auto const& a : json::parse(*text))
            if (a["id"] == id)
                return a;
        return nullptr;
    }
    // Includes the automations of the first run, so compare it with an earlier count.
    std::size_t count() { return ok("automations_list")["automations"].size(); }
};

// What the store keeps of the same trigger and actions given straight to it: read, then validated.
std::string through_store(std::string const& name, std::string const& trigger_text, json const& actions) {
    // Parsed by json_doc because the table expects a repeated key and the column of a fault to be
    // reported. A nlohmann::json object holds one value per key, so the second `days` could not be
    // noticed there.
    auto node = json_doc::parse(trigger_text);
    if (!node)
        return node.error().text();
    auto trigger = automations::read_trigger(*node);
    // The prefix tells the table which layer refused: with it the reader did, without it the
    // validation.
    if (!trigger)
        return "reader: " + trigger.error().text();
    automations::Automation a;
    a.name = name;
    a.trigger = *trigger;
    // The result is used unchecked, so the actions given in the table must be ones the reader
    // accepts; faulty actions have their own table in ReadingRefusals.
    for (auto const& action : actions)
        a.actions.push_back(*automations::read_action(json_doc::from_json(action)));
    // Validation may change the automation as well as refuse it, so the trigger is written out
    // after it. An interval of 10 minutes with an askMivor action comes out as 30: the trigger's
    // reader could not have done that, since it does not see the actions.
    if (auto valid = automations::validate(a); !valid)
        return valid.error().text();
    return json(automations::to_json(a.trigger)).dump();
}

// One table for the three layers an automation passes: the reader (also of automations.json), the store's
// validation, which decides what is kept, and the tools' own stricter checks, which run first.
TEST_F(AutomationTools, ReaderStoreAndToolChecksOfTheSameInput) {
    std::string const n80 = std::string(79, 'n') + "\u00E9";
    std::string const n81 = n80 + "x";
    std::string const n121 = std::string(120, 'n') + "\u00E9";
    struct Case {
        std::string name;
        std::string trigger;
        json actions;
        std::string store;  // the stored trigger, or the refusal
        std::string tool;   // the same for the tool; "-" where the tool cannot be given the input
    };
    auto const days_text = "days must use 1 = Monday \u2026 7 = Sunday.";
    auto const invalid_trigger = [](std::string reason) {
        return "Invalid trigger: " + reason + ". Use daily {time, days}, onStartup, or interval {minutes}.";
    };
    // Where the two columns differ, the store often mends what the tool refuses: it pads 7:00 to
    // 07:00 and brings 10081 minutes down to 10080. The other way round, a daily trigger without
    // days fails in the reader, while the tool fills in the whole week. Days are sorted and
    // repeats dropped, so [7,1,1] becomes [1,7], and an empty list means the whole week.
    Case const cases[] = {
        // A key given twice exists only in text, such as the stored file; a tool's arguments are parsed already.
        {"n", R"({"type":"daily","time":"07:00","days":[1],"days":[2]})", alarm_action,
         "reader: duplicate field `days` at line 1 column 43", "-"},
        {"n", R"({"type":"daily","time":"07:00","days":[300]})", alarm_action,
         "reader: invalid value: integer `300`, expected u8 at line 1 column 40",
         invalid_trigger("invalid value: integer `300`, expected u8")},
        {"n", R"({"type":"daily","time":"07:00","days":[0]})", alarm_action,
         "0 isn't a weekday (use 1 = Monday \u2026 7 = Sunday).", days_text},
        {"n", R"({"type":"daily","time":"07:00","days":[8]})", alarm_action,
         "8 isn't a weekday (use 1 = Monday \u2026 7 = Sunday).", days_text},
        {"n", R"({"type":"daily","time":"07:00","days":[7,1,1]})", alarm_action,
         R"({"days":[1,7],"time":"07:00","type":"daily"})", R"({"days":[1,7],"time":"07:00","type":"daily"})"},
        {"n", R"({"type":"daily","time":"07:00","days":[]})", alarm_action,
         R"({"days":[1,2,3,4,5,6,7],"time":"07:00","type":"daily"})",
         R"({"days":[1,2,3,4,5,6,7],"time":"07:00","type":"daily"})"},
        {"n", R"({"type":"daily","time":"07:00"})", alarm_action, "reader: missing field `days` at line 1 column 1",
         R"({"days":[1,2,3,4,5,6,7],"time":"07:00","type":"daily"})"},
        {"n", R"({"type":"daily","time":"25:00","days":[1]})", alarm_action,
         "\"25:00\" isn't a valid time. Use HH:MM, for example 07:00.",
         "Invalid time \u201C25:00\u201D \u2014 use HH:MM (24-hour)."},
        {"n", R"({"type":"daily","time":"7:00","days":[1]})", alarm_action, R"({"days":[1],"time":"07:00","type":"daily"})",
         "Invalid time \u201C7:00\u201D \u2014 use HH:MM (24-hour)."},
        {"n", R"({"type":"daily","time":"07:60","days":[1]})", alarm_action,
         "\"07:60\" isn't a valid time. Use HH:MM, for example 07:00.",
         "Invalid time \u201C07:60\u201D \u2014 use HH:MM (24-hour)."},
        {"n", R"({"type":"daily","time":"23:59","days":[1]})", ask_action, R"({"days":[1],"time":"23:59","type":"daily"})",
         R"({"days":[1],"time":"23:59","type":"daily"})"},
        {"n", R"({"type":"interval","minutes":10})", ask_action, R"({"minutes":30,"type":"interval"})",
         "Automations that ask Orvo may run at most every 30 minutes (they use the owner's Claude plan)."},
        {"n", R"({"type":"interval","minutes":10})", notify_action, R"({"minutes":10,"type":"interval"})",
         R"({"minutes":10,"type":"interval"})"},
        {"n", R"({"type":"interval","minutes":0})", alarm_action, "The interval must be at least 1 minute.",
         "interval minutes must be between 1 and 10080."},
        {"n", R"({"type":"interval","minutes":10081})", alarm_action, R"({"minutes":10080,"type":"interval"})",
         "interval minutes must be between 1 and 10080."},
        {"n", R"({"type":"interval","minutes":10080})", alarm_action, R"({"minutes":10080,"type":"interval"})",
         R"({"minutes":10080,"type":"interval"})"},
        {"n", R"(["interval",45])", alarm_action, R"({"minutes":45,"type":"interval"})",
         R"({"minutes":45,"type":"interval"})"},
        {"n", R"({"type":"hourly"})", alarm_action,
         "reader: unknown variant `hourly`, expected one of `daily`, `onStartup`, `interval` at line 1 column 9",
         invalid_trigger("unknown variant `hourly`, expected one of `daily`, `onStartup`, `interval`")},
        {n80, R"({"type":"onStartup"})", alarm_action, R"({"type":"onStartup"})", R"({"type":"onStartup"})"},
        {n81, R"({"type":"onStartup"})", alarm_action, R"({"type":"onStartup"})", "name must be at most 80 characters."},
        {n121, R"({"type":"onStartup"})", alarm_action, "That name is too long (120 characters max).",
         "name must be at most 80 characters."},
    };
    auto before = count();
    std::size_t made = 0;
    for (auto const& c : cases) {
        // Three characters of the name are enough to tell the rows apart without printing 121 of
        // them.
        SCOPED_TRACE(c.trigger + " / " + c.name.substr(0, 3));
        EXPECT_EQ(through_store(c.name, c.trigger, c.actions), c.store);
        if (c.tool == "-")
            continue;
        // The tool is given the raw trigger, not the one through_store has already put right, so
        // that its own checks are what is measured.
        auto answer = call("automation_create", create_args(json::parse(c.trigger), c.actions, c.name));
        if (answer.is_error) {
            EXPECT_EQ(answer.text, c.tool);
            continue;
        }
        // Accepted automations stay in the store for the rest of the loop, and several share the
        // name "n": a repeated name makes a new automation and replaces none, which the final
        // count depends on.
        ++made;
        auto automation = answer.json()["automation"];
        EXPECT_EQ(automation["trigger"].dump(), c.tool);
        EXPECT_EQ(stored(automation["id"])["trigger"], automation["trigger"]);
    }
    // Only the accepted calls reached the store.
    EXPECT_EQ(count(), before + made);
}

TEST_F(AutomationTools, CreateAddsDefaultsAndAnswersTheStoredAutomation) {
    json actions = json::array({{{"type", "notify"}, {"title", "Stretch"}},
                                {{"type", "playYoutube"}, {"url", "https://www.youtube.com/watch?v=abc"}},
                                {{"type", "emailBriefing"}},
                                {{"type", "askMivor"}, {"prompt", "  What is on today?  "}}});
    // The spaces around the name must be trimmed, and the trigger leaves out its days.
    auto args = create_args({{"type", "daily"}, {"time", "06:30"}}, actions, "  Morning  ");
    // Optional fields of the wrong kind are ignored here, not refused: the number gives an empty
    // description, and the text "false" leaves the automation enabled. automation_set_enabled is
    // stricter and refuses such text.
    args["description"] = 5;
    args["enabled"] = "false";
    auto text = call("automation_create", args).text;
    // Keys in byte order at every level, two-space indentation.
    EXPECT_EQ(json::parse(text).dump(2), text);
    EXPECT_TRUE(text.starts_with("{\n  \"automation\": {")) << text;
    auto answer = json::parse(text);
    EXPECT_EQ(answer["ok"], true);
    auto a = answer["automation"];
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a["name"], "Morning");
    EXPECT_EQ(a["description"], "");
    EXPECT_EQ(a["enabled"], true);  // a string is no flag
    EXPECT_TRUE(a["lastRun"].is_null());
    EXPECT_TRUE(a["template"].is_null());
    EXPECT_TRUE(a["nextRun"].is_string());
    EXPECT_TRUE(a["nextRunLocal"].is_string());  // the next run on the core's clock, as the page shows it
    // Equal at creation; a later update moves updatedAt alone.
    EXPECT_EQ(a["createdAt"], a["updatedAt"]);
    // Shows the default of each field left out above: empty body and title, no mailbox, 10
    // e-mails, and speak off. The prompt has lost its outer spaces.
    EXPECT_EQ(a["actions"], json::parse(R"([
        {"type":"notify","title":"Stretch","body":""},
        {"type":"playYoutube","url":"https://www.youtube.com/watch?v=abc","title":""},
        {"type":"emailBriefing","vaultEntryId":null,"maxEmails":10},
        {"type":"askMivor","prompt":"What is on today?","speak":false}])"));
    EXPECT_EQ(stored(a["id"])["actions"], a["actions"]);

    // The list leaves out the time stamps and the template.
    auto listed = ok("automations_list")["automations"];
    // A new automation is added at the end of the list, after the defaults.
    auto const& last = listed.back();
    // Eight of the twelve keys of the full answer: nextRunLocal is missing from the list as well.
    EXPECT_EQ(last.size(), 8u);
    for (auto const* key : {"id", "name", "description", "enabled", "trigger", "actions", "nextRun", "lastRun"})
        EXPECT_EQ(last[key], a[key]) << key;
    // The first-run defaults come first, in store order.
    EXPECT_EQ(listed[0]["name"], "Morning alarm");
}

TEST_F(AutomationTools, ReadingRefusals) {
    // A vault entry that exists but is of the wrong kind, so its refusal can be told from that of
    // an unknown id.
    auto login = add_vault_entry({{"kind", "login"}, {"title", "Shop"}, {"secret", "x"}});
    json email{{"address", "a@example.org"}, {"imapHost", "imap.example.org"}, {"imapPort", 993}, {"username", "a"}};
    auto mailbox = add_vault_entry({{"kind", "email"}, {"title", "Mail"}, {"secret", "x"}, {"email", email}});
    json const daily = {{"type", "daily"}, {"time", "07:00"}};
    auto one = [&](json action) { return create_args(daily, json::array({std::move(action)})); };
    json ten = json::array();
    for (int i = 0; i < 10; ++i)
        ten.push_back({{"type", "alarm"}, {"label", "a"}});
    // Ten actions are the limit: eleven must be refused below, and ten accepted after the loop.
    json eleven = ten;
    eleven.push_back(ten[0]);
    auto without = [&](char const* key) {
        auto args = create_args(daily);
        args.erase(key);
        return args;
    };
    struct Case {
        std::string name;
        json args;
        std::string refusal;  // a trailing "…" matches the start only
    };
    // The cases separate a field that is left out from one that is null: a notification without a
    // body is accepted, but a null body is a faulty action. For the action list itself, missing,
    // empty and not a list come to the same refusal. Actions are numbered from 1 in the texts.
    Case const cases[] = {
        {"no name", without("name"), "Missing required argument \u201Cname\u201D."},
        {"blank name", create_args(daily, alarm_action, "   "), "Missing required argument \u201Cname\u201D."},
        {"no trigger", without("trigger"), "Missing required argument \u201Ctrigger\u201D."},
        {"trigger of the wrong kind", create_args("daily"), "Invalid trigger: …"},
        {"no actions", without("actions"), "Give at least one action."},
        {"empty actions", create_args(daily, json::array()), "Give at least one action."},
        {"actions not a list", create_args(daily, json::object()), "Give at least one action."},
        {"eleven actions", create_args(daily, eleven), "At most 10 actions per automation."},
        {"null body", one({{"type", "notify"}, {"title", "t"}, {"body", nullptr}}), "Invalid action #1: …"},
        {"second action faulty", create_args(daily, json::array({ten[0], {{"type", "beep"}}})),
         "Invalid action #2: unknown variant `beep`, expected one of `alarm`, `playYoutube`, `openUrl`, `notify`, "
         "`askMivor`, `emailBriefing`, `launchApp`"},
        {"blank label", one({{"type", "alarm"}, {"label", " "}}), "Alarm label must not be empty."},
        {"not a video link", one({{"type", "playYoutube"}, {"url", "https://example.org/watch?v=1"}}),
         "\u201Chttps://example.org/watch?v=1\u201D is not a YouTube URL. Use play_youtube now, or give a "
         "youtube.com/watch URL."},
        {"bare word", one({{"type", "openUrl"}, {"url", "news"}}), "\u201Cnews\u201D is not an http(s) URL."},
        {"blank title", one({{"type", "notify"}, {"title", "\t"}, {"body", "b"}}),
         "Notification title must not be empty."},
        {"blank prompt", one({{"type", "askMivor"}, {"prompt", ""}}), "askMivor prompt must not be empty."},
        {"no mail", one({{"type", "emailBriefing"}, {"maxEmails", 0}}), "maxEmails must be between 1 and 50."},
        {"too much mail", one({{"type", "emailBriefing"}, {"maxEmails", 51}}), "maxEmails must be between 1 and 50."},
        {"unknown account", one({{"type", "emailBriefing"}, {"vaultEntryId", "nope"}}),
         "No Vault entry with id \u201Cnope\u201D."},
        {"login entry", one({{"type", "emailBriefing"}, {"vaultEntryId", login}}),
         "Vault entry \u201CShop\u201D is not an email account."},
        {"blank app", one({{"type", "launchApp"}, {"app", ""}}), "launchApp needs an app name."},
    };
    auto before = count();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = refused("automation_create", c.args);
        // The ellipsis takes three bytes in UTF-8, so three are cut off to get the start that must
        // match. This spares the table the reader's full wording where only the prefix matters.
        if (c.refusal.ends_with("\u2026"))
            EXPECT_TRUE(text.starts_with(c.refusal.substr(0, c.refusal.size() - 3))) << text;
        else
            EXPECT_EQ(text, c.refusal);
    }
    // None of the refused calls may have saved anything, not even the one whose first action was
    // valid.
    EXPECT_EQ(count(), before);

    // Ten actions and an e-mail account are fine.
    EXPECT_EQ(create(create_args(daily, ten))["actions"].size(), 10u);
    EXPECT_EQ(create(one({{"type", "emailBriefing"}, {"vaultEntryId", mailbox}}))["actions"][0]["vaultEntryId"], mailbox);

    // A switch that is off refuses what needs it, at the next call.
    edit_settings([](Settings& s) { s.permissions.apps = false; });
    auto off = [](std::string label) {
        return "\u201C" + label +
               "\u201D is turned off in Orvo \u2192 Settings \u2192 Permissions, so an automation that needs it can't "
               "be saved.";
    };
    // One switch covers both opening a link and starting an app, so both must name the same label.
    EXPECT_EQ(refused("automation_create", one({{"type", "openUrl"}, {"url", "https://example.org"}})),
              off("Opening apps & websites"));
    EXPECT_EQ(refused("automation_create", one({{"type", "launchApp"}, {"app", "gedit"}})), off("Opening apps & websites"));
    // With that switch still off, a notification is saved: the check looks at what the actions
    // need, not at automations as a whole.
    create(one({{"type", "notify"}, {"title", "t"}}));
    edit_settings([](Settings& s) { s.permissions.email = false; });
    EXPECT_EQ(refused("automation_create", one({{"type", "emailBriefing"}})), off("Reading email"));
}

TEST_F(AutomationTools, SetEnabledTakesOnlyAFlag) {
    auto id = create(create_args({{"type", "daily"}, {"time", "07:00"}}))["id"].get<std::string>();
    // Text in place of the flag is reported as missing; it is not converted, nor named as a wrong
    // kind.
    EXPECT_EQ(refused("automation_set_enabled", {{"id", id}, {"enabled", "true"}}),
              "Missing required argument \u201Cenabled\u201D.");
    EXPECT_EQ(refused("automation_set_enabled", {{"id", id}}), "Missing required argument \u201Cenabled\u201D.");
    EXPECT_EQ(refused("automation_set_enabled", {{"enabled", false}}), "Missing required argument \u201Cid\u201D.");
    EXPECT_EQ(refused("automation_set_enabled", {{"id", "nope"}, {"enabled", false}}), "That automation was not found");
    // The id is trimmed before the lookup and comes back without the spaces.
    auto off = ok("automation_set_enabled", {{"id", " " + id + " "}, {"enabled", false}});
    // An automation that is off has no next run; switching it on again below works one out.
    EXPECT_EQ(off, (json{{"ok", true}, {"id", id}, {"name", "Wake up"}, {"enabled", false}, {"nextRun", nullptr}}));
    EXPECT_EQ(stored(id)["enabled"], false);
    EXPECT_TRUE(ok("automation_set_enabled", {{"id", id}, {"enabled", true}})["nextRun"].is_string());
}

TEST_F(AutomationTools, UpdateReadsTheWholeAutomationAgain) {
    // The first-run morning alarm: a template's automation with a link the runner cannot open here.
    t_.opener().fail = "no browser on this desktop";
    auto listed = ok("automations_list")["automations"];
    auto id = listed[0]["id"].get<std::string>();
    // The run fails, but it leaves a lastRun record, which the update below must carry over.
    EXPECT_EQ(ok("automation_run", {{"id", id}})["ok"], false);
    auto before = stored(id);
    ASSERT_FALSE(before["lastRun"].is_null());

    // The id is looked up before the fields are considered: this call has nothing to change
    // either, yet the unknown id is what it reports.
    EXPECT_EQ(refused("automation_update", {{"id", "nope"}}),
              "No automation with id \u201Cnope\u201D \u2014 check automations_list.");
    // A null field counts as not given and an unknown key is ignored, so nothing is left to
    // change.
    EXPECT_EQ(refused("automation_update", {{"id", id}, {"name", nullptr}, {"extra", 1}}),
              "Nothing to change: pass name, description, trigger, actions or enabled.");

    // The null description travels with a real change here, and must leave the stored description
    // as it was, not clear it.
    auto updated = ok("automation_update", {{"id", id}, {"enabled", true}, {"description", nullptr}});
    EXPECT_EQ(updated["ok"], true);
    auto a = updated["automation"];
    EXPECT_EQ(a["enabled"], true);
    for (auto const* key : {"id", "name", "description", "trigger", "actions", "createdAt", "lastRun"})
        EXPECT_EQ(a[key], before[key]) << key;
    EXPECT_EQ(a["template"], "morning-alarm");
    // Compared with the snapshot taken after the run, so the difference comes from the update and
    // not from the run.
    EXPECT_NE(a["updatedAt"], before["updatedAt"]);
    EXPECT_TRUE(a["nextRun"].is_string());
    EXPECT_EQ(stored(id), a);

    // A trigger or an action list that is given replaces the stored one whole; nothing of the
    // earlier actions is merged in.
    auto changed = ok("automation_update", {{"id", id}, {"trigger", {{"type", "interval"}, {"minutes", 45}}},
                                            {"actions", alarm_action}})["automation"];
    EXPECT_EQ(changed["trigger"], (json{{"type", "interval"}, {"minutes", 45}}));
    EXPECT_EQ(changed["actions"], alarm_action);

    // A stored field the tools would refuse blocks every update that leaves it as it is.
    auto file = storage::read_all(t_.data_dir() / "automations.json");
    ASSERT_TRUE(file);
    auto all = json::parse(*file);
    // 100 characters lie between the two limits: the store takes up to 120, the tools up to 80.
    // Writing through the store is therefore the way to get such a name in.
    std::string long_name(100, 'l');
    all[0]["name"] = long_name;
    ASSERT_TRUE(automations::update(t_.app(), *automations::read_automation(all[0])));
    // The call passes no name and is still refused for it, because the checks run over the stored
    // automation with the changes applied. The flag must then stay as it was, and a call that also
    // shortens the name goes through.
    EXPECT_EQ(refused("automation_update", {{"id", id}, {"enabled", false}}), "name must be at most 80 characters.");
    EXPECT_EQ(stored(id)["enabled"], true);
    EXPECT_EQ(ok("automation_update", {{"id", id}, {"enabled", false}, {"name", "Short"}})["automation"]["name"],
              "Short");
}

TEST_F(AutomationTools, DeleteNeedsConfirmAndTheOwnersGrant) {
    auto id = create(create_args({{"type", "onStartup"}}, alarm_action, "Doomed"))["id"].get<std::string>();
    auto const confirm = "Deleting needs confirm: true. Make sure the owner asked for this deletion first.";
    auto const approval = "Deleting needs the owner's approval in Orvo, which was not given for this request.";
    // The order of the checks shows in the refusals: confirm comes first, even for an unknown id,
    // then the lookup of the id, and the owner's approval last. Confirm must be the boolean true;
    // the text "true" does not count.
    EXPECT_EQ(refused("automation_delete", {{"id", "nope"}}), confirm);
    EXPECT_EQ(refused("automation_delete", {{"id", id}, {"confirm", "true"}}), confirm);
    EXPECT_EQ(refused("automation_delete", {{"id", "nope"}, {"confirm", true}}),
              "No automation with id \u201Cnope\u201D \u2014 check automations_list.");
    EXPECT_EQ(refused("automation_delete", {{"id", id}, {"confirm", true}}), approval);

    auto approvals = use_approvals();
    // The grant names both the tool and the id. Given with 120 seconds, it does not let the
    // deletion through, and the attempt uses it up: none is left, and the next call is refused as
    // well.
    approvals->grant("automation_delete:" + id, std::chrono::seconds(120));
    EXPECT_EQ(refused("automation_delete", {{"id", id}, {"confirm", true}}), approval);
    EXPECT_EQ(approvals->left(), 0u);
    EXPECT_EQ(refused("automation_delete", {{"id", id}, {"confirm", true}}), approval);

    // A grant without the second argument is accepted for the same call.
    approvals->grant("automation_delete:" + id);
    EXPECT_EQ(ok("automation_delete", {{"id", id}, {"confirm", true}}),
              (json{{"ok", true}, {"deleted", {{"id", id}, {"name", "Doomed"}}}}));
    EXPECT_TRUE(stored(id).is_null());
}

TEST_F(AutomationTools, RunAnswersTheRunRecord) {
    auto notifier = std::make_shared<orvo::test::RecordingNotifier>();
    // Takes the place of the app's notifier before the run, so the notification is recorded and
    // can be counted.
    t_.app().state().manage<platform::Notifier>(notifier);
    EXPECT_EQ(refused("automation_run", {{"id", "  "}}), "Missing required argument \u201Cid\u201D.");
    EXPECT_EQ(refused("automation_run", {{"id", "nope"}}), "That automation was not found");

    // Running by hand does not wait for the trigger, so an automation meant for start-up runs at
    // once.
    auto id = create(create_args({{"type", "onStartup"}}, notify_action))["id"].get<std::string>();
    auto run = ok("automation_run", {{"id", id}});
    EXPECT_EQ(run["ok"], true);
    EXPECT_EQ(run["run"]["status"], "success");
    EXPECT_EQ(run["run"]["message"], "Notification sent");
    for (auto const* key : {"at", "durationMs"})
        EXPECT_TRUE(run["run"].contains(key)) << key;
    EXPECT_EQ(notifier->all().size(), 1u);
    // The answer and the file must hold the same run record, not two made separately.
    EXPECT_EQ(stored(id)["lastRun"], run["run"]);

    // Actions that fail make a run record with "ok": false, not a failed call.
    t_.opener().fail = "no browser on this desktop";
    auto failing = create(create_args({{"type", "onStartup"}},
                                      json::array({{{"type", "openUrl"}, {"url", "https://example.org"}}})))["id"];
    // Uses call and checks is_error itself, since the point is the difference between a call that
    // failed and a run that did.
    auto failed = call("automation_run", {{"id", failing}});
    EXPECT_FALSE(failed.is_error) << failed.text;
    EXPECT_EQ(failed.json()["ok"], false);
    EXPECT_EQ(failed.json()["run"]["status"], "error");
}

// Stands outside the fixture and skips setup, so there is no automation store yet. The tool
// function is called directly and must answer with a refusal that invites another try, not with an
// empty list that would look like having no automations.
TEST(AutomationToolsAtStart, ListingBeforeTheStoreIsUp) {
    orvo::test::TestApp t{orvo::test::TestApp::Options{.run_setup = false}};
    auto answer = tools::automations_list(t.app(), json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, "Automations are still starting up. Try again in a moment.");
}

}  // namespace
}  // namespace orvo::mcp::test
