/*
 * Drives lab_strategy_create and lab_strategy_revise through a fixture that scripts the worker's
 * answer to strategy.validate, then compares the tool's text with rows and events read back from
 * the store. A call passes three stages: checks on caller and arguments, the worker's verdict on
 * the spec, and a store phase that checks the hypotheses again and writes the version. Tests set
 * the reply before calling, because the stored hash and normalised spec come from it. The approved
 * hypothesis and plan task made in SetUp are what the default arguments and calls rely on.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lab/store/strategies.h"
#include "../lab_worker_tools_fixture.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using store::HypothesisStatus;
using store::TaskKind;

// The defaults form a complete provenance entry by a known agent. Tests spoil one property at a
// time, by naming another author or erasing a key, so that a refusal has a single cause.
json entry(std::string component = "entry", std::string author = "sd") {
    return {{"component", std::move(component)}, {"rule", "close > max20"}, {"source", "desk"},   {"why", "flows"},
            {"authorAgent", std::move(author)},  {"evidence", {"seen"}},    {"limitations", "none"}};
}

// A successful worker reply. The normalised name differs from the one create_args sends, so a test
// can tell which of the two specs was stored.
json valid(std::string hash, json normalized = {{"schema", "mivor.strategy/1"}, {"name", "normalised"}}) {
    return {{"result", {{"ok", true}, {"specHash", std::move(hash)}, {"normalized", std::move(normalized)}}}};
}

class LabStrategyTools : public LabWorkerToolsTest {
protected:
    void SetUp() override {
        LabWorkerToolsTest::SetUp();
        approved_ = hypothesis("sd", "sd-critic", HypothesisStatus::ApprovedForTesting).id;
        plan_ = task("cqro", TaskKind::Plan);
    }
    json create_args(json extra = json::object()) {
        json args{{"name", "Breakout"},
                  {"spec", {{"schema", "mivor.strategy/1"}, {"name", "as sent"}}},
                  {"provenance", {entry()}},
                  {"hypotheses", {approved_}}};
        // update replaces whole top-level keys, so passing nullptr leaves the key present with a
        // null value. The tool answers a null spec or provenance as a missing argument.
        args.update(extra);
        return args;
    }
    Answer create(json args, std::string caller = "cqro") { return call(caller, plan_, "lab_strategy_create", args); }
    Answer revise(json args) { return call("cqro", plan_, "lab_strategy_revise", args); }
    std::int64_t versions() { return read::count(*lab_.store(), "strategy_versions"); }

    std::string approved_;
    std::string plan_;
};

TEST_F(LabStrategyTools, CreateStoresTheNormalisedSpecAsVersionOne) {
    reply("strategy.validate", valid("h1"));
    auto made = create(create_args());
    ASSERT_FALSE(made.error) << made.text;
    // The answer is compared as text, which works because nlohmann's default object keeps its keys
    // sorted: note comes first and version last, whatever order they were added in.
    EXPECT_EQ(made.text, R"({"note":"Request a backtest of this version with lab_backtest_request.","specHash":"h1",)"
                         R"("status":"research_candidate","strategyId":"STR-0001","strategyVersionId":"STV-0001",)"
                         R"("version":1})");
    // The worker receives the spec as sent, while the row read next holds the normalised form from
    // its reply.
    EXPECT_EQ((*asked("strategy.validate"))["spec"], create_args()["spec"]);
    EXPECT_EQ(read::text(*lab_.store(), "strategy_versions", "spec").value_or(""), R"({"name":"normalised","schema":"mivor.strategy/1"})");
    // No changeNote was passed, so the version row gets the default "Version 1".
    EXPECT_EQ(read::joined(*lab_.store(), "strategy_versions", {"change_note", "created_by", "hypotheses"}, {}, "|"),
              "Version 1|cqro|[\"" + approved_ + "\"]");
    EXPECT_EQ(read::joined(*lab_.store(), "strategies", {"created_by", "session_id"}, {}, "|"), "cqro|SES-0001");
    EXPECT_EQ(event_titles("strategy_created"), std::vector<std::string>{"STR-0001 v1 created: Breakout"});
    EXPECT_EQ(last_detail("strategy_created"),
              json({{"hypotheses", {approved_}}, {"specHash", "h1"}, {"strategyId", "STR-0001"},
                    {"strategyVersionId", "STV-0001"}}));
    EXPECT_EQ(read::text(*lab_.store(), "events", "level", {{"kind", "strategy_created"}}).value_or(""), "success");
}

TEST_F(LabStrategyTools, RefusalsBeforeTheWorkerIsAsked) {
    reply("strategy.validate", valid("h1"));
    json forty = json::array();
    for (int i = 0; i < 40; ++i) forty.push_back(entry("c" + std::to_string(i)));
    // The copy is taken before "why" is erased, so forty_one is wrong only in its count. forty has
    // exactly 40 entries, which the limit admits, and then fails on the key missing from its third
    // entry.
    auto forty_one = forty;
    forty_one.push_back(entry());
    forty[2].erase("why");
    auto rejected = hypothesis("sd", "sd-critic", HypothesisStatus::Rejected).id;
    auto research = task("sd", TaskKind::Research);

    // A bare string inside provenance is treated as an entry without fields, hence the complaint
    // about its component, whereas a single object in place of the list is refused for not being a
    // list.
    struct Case {
        json args;
        std::string refusal;
        std::string caller = "cqro";
    } const cases[] = {
        {create_args({{"hypotheses", nullptr}}),
         "A strategy is built from hypotheses approved for testing; list at least one in `hypotheses`."},
        {create_args({{"provenance", forty_one}}), "\u201cprovenance\u201d has more than 40 entries."},
        {create_args({{"provenance", forty}}), "Missing required argument \u201cwhy\u201d."},
        {create_args({{"provenance", entry()}}), "\u201cprovenance\u201d must be a list of component entries."},
        {create_args({{"provenance", nullptr}}), "Missing required argument \u201cprovenance\u201d."},
        {create_args({{"provenance", {"entry"}}}), "Missing required argument \u201ccomponent\u201d."},
        {create_args({{"provenance", {entry("exit", "ghost")}}}), "provenance of exit: unknown authorAgent \"ghost\"."},
        {create_args({{"provenance", json::array()}}), "\u201cprovenance\u201d needs one entry per strategy component."},
        {create_args({{"spec", nullptr}}), "Missing required argument \u201cspec\u201d (a mivor.strategy/1 object)."},
        {create_args({{"spec", "{}"}}), "\u201cspec\u201d must be a JSON object (got \"{}\")."},
        {create_args({{"hypotheses", {"STR-0001"}}}), "\"STR-0001\" is not a hypothesis id (HYP-\u2026)."},
        {create_args({{"hypotheses", {rejected}}}),
         rejected + " is rejected, not approved_for_testing; only hypotheses approved for testing feed strategy components."},
        {create_args(), "Agent ghost is not part of the lab organisation.", "ghost"},
    };
    auto before = snapshot();
    for (auto const& c : cases) {
        auto answer = create(c.args, c.caller);
        EXPECT_TRUE(answer.error) << c.refusal;
        EXPECT_EQ(answer.text, c.refusal);
    }
    // rfind with position 0 can match only at the start, so this checks the prefix. The caller is
    // a known agent with a task of its own; it is the role that is refused.
    EXPECT_EQ(call("sd", research, "lab_strategy_create", create_args()).text.rfind("Only the CQRO", 0), 0u);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(read::count(*lab_.store(), "strategies"), 0);
    // A valid reply was ready, yet no request was made: the refusals above come before the worker
    // is involved.
    EXPECT_FALSE(asked("strategy.validate"));
}

// Only a boolean true counts as acceptance, so the string "true" is a refusal, and ok without a
// hash stores nothing either. In the errors list null is dropped, strings appear unquoted and
// other values as JSON: [null, "t", 3, {}] becomes "t; 3; {}". An error reply is worded as
// validation being unavailable, not as an invalid spec.
TEST_F(LabStrategyTools, TheWorkersVerdictDecidesWhatIsStored) {
    struct Case {
        json reply;
        std::string refusal;
    } const cases[] = {
        {{{"result", {{"ok", "true"}, {"specHash", "h"}}}},
         "The spec is not valid, nothing was stored: the engine gave no reason"},
        {{{"result", {{"ok", false}, {"errors", json::parse(R"([null, "t", 3, {}])")}}}},
         "The spec is not valid, nothing was stored: t; 3; {}"},
        {{{"result", {{"ok", true}}}}, "The engine returned no spec hash; nothing was stored."},
        {{{"error", {{"code", "bad_request"}, {"message", "spec.rules is missing"}}}},
         "The spec can't be validated right now (spec.rules is missing); nothing was stored."},
    };
    for (auto const& c : cases) {
        reply("strategy.validate", c.reply);
        EXPECT_EQ(create(create_args()).text, c.refusal);
    }
    EXPECT_EQ(read::count(*lab_.store(), "strategies"), 0);
}

TEST_F(LabStrategyTools, RevisionsCarryOverAndRefuseTheSameSpec) {
    reply("strategy.validate", valid("h1"));
    ASSERT_FALSE(create(create_args()).error);
    // Moves the strategy past its starting state, so the status and holdout_ready checks after the
    // second version show a real reset.
    lab_.update_all("strategies", {{"status", "passed_historical_validation"}, {"holdout_ready", 1}});

    auto note = std::string(200, 'n');
    // The spec sent here differs from the first one, but the reply still carries h1. The refusal
    // therefore rests on the worker's hash, not on a comparison of the sent specs. The spaces
    // around the id are trimmed.
    json args{{"strategyId", " STR-0001 "}, {"spec", {{"name", "v2"}}}, {"changeNote", note}};
    EXPECT_EQ(revise(args).text,
              "The spec is identical to STV-0001 (v1, same spec hash); a new version needs a real change.");
    EXPECT_EQ(versions(), 1);

    reply("strategy.validate", valid("h2"));
    auto second = revise(args);
    ASSERT_FALSE(second.error) << second.text;
    EXPECT_EQ(second.value()["status"], "research_candidate");
    EXPECT_EQ(second.value()["version"], 2);
    EXPECT_EQ(second.value()["note"], "A new version is a new trial; earlier verdicts stay with the earlier versions.");
    // With an empty separator, "0STV-0002" reads as holdout_ready 0 followed by the new current
    // version.
    EXPECT_EQ(read::joined(*lab_.store(), "strategies", {"holdout_ready", "current_version_id"}, {}, ""), "0STV-0002");
    auto provenance = [&](std::string const& id) {
        return read::text(*lab_.store(), "strategy_versions", "provenance", {{"id", id}}).value_or("");
    };
    // The arguments name neither provenance nor hypotheses, so the new version inherits both from
    // STV-0001.
    EXPECT_EQ(provenance("STV-0002"), provenance("STV-0001"));
    EXPECT_EQ(read::joined(*lab_.store(), "strategy_versions", {"hypotheses", "change_note"}, {{"id", "STV-0002"}}, ""),
              "[\"" + approved_ + "\"]" + note);
    // The version row keeps all 200 characters of the note; the event title keeps 160 and adds an
    // ellipsis.
    EXPECT_EQ(event_titles("strategy_revised"),
              std::vector<std::string>{"STR-0001 v2 created: " + std::string(160, 'n') + "\u2026"});
    EXPECT_EQ(last_detail("strategy_revised")["version"], 2);

    // An inherited hypothesis rejected since stops the next revision.
    lab_.update_all("hypotheses", {{"status", "rejected"}});
    // h3 matches neither stored version, so the identical-spec refusal can't be the one that
    // answers.
    reply("strategy.validate", valid("h3"));
    EXPECT_EQ(revise(args).text,
              approved_ + " is rejected, not approved_for_testing; only hypotheses approved for testing feed strategy "
                          "components.");
    // In the last row the id stands inside the prose of the changeNote: EXP-0404 is picked out,
    // looked up and refused because no such record exists.
    struct Case {
        json args;
        std::string refusal;
    } const cases[] = {
        {{{"strategyId", "STR-0009"}, {"spec", json::object()}, {"changeNote", "c"}}, "Strategy STR-0009 was not found"},
        {{{"strategyId", "STV-0001"}, {"spec", json::object()}, {"changeNote", "c"}},
         "\"STV-0001\" is not a strategy id (STR-\u2026)."},
        {{{"strategyId", "STR-0001"}, {"changeNote", "c"}},
         "Missing required argument \u201cspec\u201d (the complete new mivor.strategy/1 spec)."},
        {{{"strategyId", "STR-0001"}, {"spec", json::object()}}, "Missing required argument \u201cchangeNote\u201d."},
        {{{"strategyId", "STR-0001"}, {"spec", json::object()}, {"changeNote", "After EXP-0404."}},
         "EXP-0404 does not exist in the lab; cite only real records."},
    };
    // The inherited hypothesis must be approved again, or its refusal could mask the argument
    // errors in the table.
    lab_.update_all("hypotheses", {{"status", "approved_for_testing"}});
    for (auto const& c : cases)
        EXPECT_EQ(revise(c.args).text, c.refusal);
    EXPECT_EQ(versions(), 2);
}

// The store lock is free while the worker validates; the store phase sees what changed meanwhile.
TEST_F(LabStrategyTools, TheStorePhaseChecksAgainAfterTheWorker) {
    auto slow = valid("h1");
    // The gate holds the reply back until release() names it. Waiting for the request first shows
    // that the early check has already passed with the hypothesis approved, so only the later
    // check can notice the rejection made in between. The release must come before pending.get(),
    // which blocks until the tool has answered.
    slow["gate"] = "validated";
    reply("strategy.validate", slow);
    auto pending = aside([&] { return create(create_args()); });
    wait_until_asked("strategy.validate");
    lab_.update_all("hypotheses", {{"status", "rejected"}});
    release("validated");
    auto answer = pending.get();
    EXPECT_EQ(answer.text, approved_ + " is rejected, not approved_for_testing; only hypotheses approved for testing "
                                       "feed strategy components.");
    EXPECT_EQ(read::count(*lab_.store(), "strategies"), 0);
}

}  // namespace
}  // namespace orvo::lab::test
