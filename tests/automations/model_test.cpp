/*
 * Checks the parts of the automations model that need no running core: reading and writing the
 * automations file, summing up a run and formatting a mail list. The file tests start from one
 * minimal automation and swap its trigger or action for another piece of JSON before parsing. They
 * fix which input is refused and with what message, which odd input still reads, and the exact
 * text written back. The summary and mail tests compare whole strings, separators included.
 */
#include <gtest/gtest.h>

#include "automations/model.h"
#include "chat/fixture.h"

namespace orvo::automations {
namespace {

using State = ActionOutcome::State;

// Leaves out the description, lastRun, nextRun and template keys, which are optional. with_trigger
// and with_action look up its trigger and action by their literal text, so a change here must be
// made there too.
std::string const minimal =
    R"({"id":"a","name":"N","enabled":true,"trigger":{"type":"onStartup"},"actions":[{"type":"alarm","label":"L"}],)"
    R"("createdAt":"c","updatedAt":"u"})";

// The file as a careful writer left it reads and writes back byte for byte, every kind included.
TEST(AutomationFile, GoldenFileRoundTrips) {
    auto golden = test::read_file(std::filesystem::path(ORVO_AUTOMATIONS_GOLDEN) / "automations.json");
    auto list = parse_file(golden);
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->size(), 3u);
    // Compares the whole text, so key order, indentation and line ends are part of the format.
    EXPECT_EQ(render_file(*list), golden);
    EXPECT_EQ(list->front().actions.size(), 7u);
    EXPECT_EQ(render_file({}), "[]");
    EXPECT_TRUE(parse_file("[]")->empty());
}

TEST(AutomationFile, OptionalKeysDefaultAndUnknownKeysAreDropped) {
    // The closing brace is cut off to add one more key, then put back after it.
    auto list = parse_file("[" + minimal.substr(0, minimal.size() - 1) + R"(,"extra":{"x":1}}])");
    ASSERT_TRUE(list) << list.error().text();
    auto const& a = list->front();
    EXPECT_EQ(a.description, "");
    EXPECT_FALSE(a.last_run || a.next_run || a.template_id);
    // An ordered_json keeps keys in the order they were inserted, so the order can be compared.
    // Optional keys are written even when they hold nothing.
    auto written = nlohmann::ordered_json(to_json(a));
    std::vector<std::string> keys;
    for (auto& [key, _] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "enabled", "trigger", "actions", "createdAt",
                                              "updatedAt", "lastRun", "nextRun", "template"}));
    EXPECT_EQ(written.dump().find("extra"), std::string::npos);
}

std::string with_trigger(std::string_view trigger) {
    auto text = minimal;
    // 20 is the length of the text searched for, so exactly the trigger object is replaced. The 28
    // in with_action is the length of the alarm object in the same way.
    text.replace(text.find(R"({"type":"onStartup"})"), 20, trigger);
    return text;
}
std::string with_action(std::string_view action) {
    auto text = minimal;
    text.replace(text.find(R"({"type":"alarm","label":"L"})"), 28, action);
    return text;
}

TEST(AutomationFile, ReaderRefusals) {
    struct Case {
        std::string text;
        std::string fragment;
    };
    // Each text has one flaw that the message must name. 300 does not fit the eight-bit weekday,
    // -1 and 1.5 are no unsigned whole numbers, and "Alarm" fails because type names are compared
    // with their case. A null vaultEntryId is accepted, so that case fails on maxEmails instead.
    Case const cases[] = {
        {R"({"id":"a","id":"b"})", "duplicate field `id`"},
        {with_trigger(R"({"type":"daily","time":"07:00"})"), "missing field `days`"},
        {with_trigger(R"({"type":"daily","time":"07:00","days":[300]})"), "300"},
        {with_trigger(R"({"type":"interval","minutes":-1})"), "-1"},
        {with_trigger(R"({"type":"interval","minutes":1.5})"), "1.5"},
        {with_trigger(R"({"time":"07:00"})"), "missing field `type`"},
        {with_trigger(R"({"type":"hourly"})"), "unknown variant `hourly`, expected one of `daily`, `onStartup`, `interval`"},
        {with_action(R"({"type":"Alarm","label":"x"})"),
         "unknown variant `Alarm`, expected one of `alarm`, `playYoutube`, `openUrl`, `notify`, `askMivor`, "
         "`emailBriefing`, `launchApp`"},
        {with_action(R"({"type":"emailBriefing","vaultEntryId":null})"), "missing field `maxEmails`"},
        {with_action(R"({"type":"askMivor","prompt":"p"})"), "missing field `speak`"},
        {with_action(R"({"type":"notify","title":null,"body":""})"), "null"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_file("[" + c.text + "]");
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().text().find(c.fragment), std::string::npos) << read.error().text();
        // The position is part of the message. The input has no line breaks, so the line is 1 in
        // each case.
        EXPECT_NE(read.error().text().find("line 1 column"), std::string::npos) << read.error().text();
    }
}

TEST(AutomationFile, ReaderAcceptsWhatTheStoreThenChecks) {
    // 0 and 8 are weekdays the store refuses, but they read; `type` may stand anywhere; a trigger or an action
    // may come as an array of its type and fields; a missing vault entry is null.
    auto read = parse_file("[" + with_trigger(R"({"days":[0,8],"time":"07:00","type":"daily"})") + "," +
                           with_action(R"(["emailBriefing",null,3])") + "]");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(std::get<DailyTrigger>((*read)[0].trigger).days, (std::vector<std::uint8_t>{0, 8}));
    // In the array form the values follow the type in field order: null is the vault entry and 3
    // the number of e-mails.
    auto mail = std::get<EmailBriefingAction>((*read)[1].actions[0]);
    EXPECT_FALSE(mail.vault_entry_id);
    EXPECT_EQ(mail.max_emails, 3u);
    auto omitted = parse_file("[" + with_action(R"({"type":"emailBriefing","maxEmails":3})") + "]");
    ASSERT_TRUE(omitted) << omitted.error().text();
    // A key that was left out is written back as an explicit null.
    EXPECT_EQ(to_json(omitted->front().actions[0]).dump(), R"({"type":"emailBriefing","vaultEntryId":null,"maxEmails":3})");
}

TEST(RunSummary, StatusAndMessageFromTheOutcomes) {
    struct Case {
        std::vector<ActionOutcome> outcomes;
        std::string status;
        std::string message;
    };
    // One failure is enough for "error", and the message is then the first failure plus a count of
    // the others: x, y and z give "x (and 2 more problems)". Without failures, one success makes
    // "success" and only the successful texts are joined. If everything was skipped, the first
    // reason stands.
    Case const cases[] = {
        {{}, "skipped", "No actions to run"},
        {{{"A", State::Ok, "a"}, {"B", State::Skipped, "b"}}, "success", "a"},
        {{{"A", State::Ok, "a"}, {"B", State::Ok, "b"}}, "success", "a \u00B7 b"},
        {{{"A", State::Failed, "x"}, {"B", State::Failed, "y"}, {"C", State::Failed, "z"}},
         "error", "x (and 2 more problems)"},
        {{{"A", State::Ok, "a"}, {"B", State::Failed, "y"}}, "error", "y"},
        {{{"A", State::Skipped, "a"}, {"B", State::Skipped, "b"}}, "skipped", "a"},
    };
    for (auto const& c : cases) {
        auto summary = summarize_run(c.outcomes);
        EXPECT_EQ(summary.status, c.status);
        EXPECT_EQ(summary.message, c.message);
    }
    auto details = summarize_run({{"Alarm", State::Ok, "rang"}, {"Notify", State::Failed, "off"}}).details;
    EXPECT_EQ(details, "Alarm: ok \u2014 rang\nNotify: failed \u2014 off");
}

TEST(MailList, SenderNamesAndSubjects) {
    // A quoted name loses its quotes and its address, and a bare address stands for itself. With
    // only a space before the bracket there is no name to show, so the sender is kept whole, its
    // leading space included; hence the two spaces after that bullet.
    EXPECT_EQ(format_mail_list({{"\"Jana Nova\" <jana@example.org>", "Invoice"},
                                {"bob@example.org", "Hi"},
                                {" <x@example.org>", "Odd"}}),
              "\u2022 Jana Nova \u2014 Invoice\n\u2022 bob@example.org \u2014 Hi\n\u2022  <x@example.org> \u2014 Odd");
    EXPECT_EQ(format_mail_list({}), "");
}

}  // namespace
}  // namespace orvo::automations
