// Each tool's listed input schema against what its call refuses: a required field left out, a list or text past
// the limit the schema states, and a word outside the schema's choices.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/defs.h"
#include "../lab_tools_fixture.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;

// Compares two things for a tool: the schema found through the tool table, and the answer to a
// real call made with the fixture's helpers. Expected messages are mostly built from the schema,
// so a limit changed on one side alone fails.
class LabToolSchemas : public LabToolsTest {
protected:
    // The schema of one property, by a path of property names through nested objects and lists of objects.
    static json property(std::string const& tool, std::vector<std::string> const& path) {
        auto const* def = tools::defs::find_tool(tool);
        // ASSERT_NE only works in functions returning void, so the miss is recorded and an empty
        // value returned.
        EXPECT_NE(def, nullptr) << tool;
        if (!def) return json();
        auto schema = def->input_schema();
        for (auto const& name : path) {
            // For the path objections, severity the first step lands on a list, and the second
            // goes through its items before looking up the name. A path that ends on a list
            // returns the list's own schema, which is where maxItems stands.
            if (schema.value("type", "") == "array") schema = schema["items"];
            schema = schema["properties"][name];
        }
        return schema;
    }
    // Uses the same curly quotes as the refusals, so a search for a field does not match the bare
    // word elsewhere in the message.
    static std::string quoted(std::string_view name) { return fmt::format("\u201c{}\u201d", name); }
};

// Names the schema marks required, in its order.
std::vector<std::string> required_of(tools::defs::LabToolDef const& tool) {
    return tool.input_schema()["required"].get<std::vector<std::string>>();
}

// `prefix` followed by 1 to n.
json numbered(std::string_view prefix, std::size_t n) {
    auto list = json::array();
    for (std::size_t i = 1; i <= n; ++i) list.push_back(fmt::format("{}{}", prefix, i));
    return list;
}

// A complete set of arguments from which a test spoils or replaces one field, so that the answer
// is about that field and not about a missing one.
json valid_hypothesis() {
    return {{"title", "Breakouts persist"},  {"markets", {"SPY"}},
            {"signalName", "breakout_20"},   {"rationale", "Flows."},
            {"dataSources", {"prices/split/SPY@abc"}}, {"calculation", "close > max20"},
            {"availability", "Daily close."}, {"expectedUse", "entry"},
            {"limitations", {"Small sample."}},        {"testDesign", "Control group."},
            {"uncertainty", "medium"},
            {"evidence", {{{"experimentId", "EXP-0001"}, {"claim", "t = 2.1"}}}}};
}

// One full provenance entry. The empty list is spelled json::array() because a bare pair of braces
// does not reliably mean a list to the library.
json provenance_entry() {
    return {{"component", "entry"}, {"rule", "close > max20"}, {"source", "HYP-0001"}, {"why", "flows"},
            {"authorAgent", "sd"},  {"evidence", json::array()},  {"limitations", "none"}};
}

TEST_F(LabToolSchemas, ACallWithoutArgumentsIsRefusedForAFieldTheSchemaRequires) {
    for (auto const& tool : tools::defs::lab_tools()) {
        auto required = required_of(tool);
        auto answer = call(run_of("cqro"), std::string(tool.name), json::object());
        // True only when the message starts with these words; finding them later in the text does
        // not count.
        bool refused_missing = answer.text.rfind("Missing required argument", 0) == 0;
        // A tool that requires nothing may still fail for other reasons, but it must not complain
        // of a missing argument.
        if (required.empty()) {
            EXPECT_FALSE(refused_missing) << tool.name << ": " << answer.text;
            continue;
        }
        // The memory search lists the latest records when its query is left out.
        if (tool.name == "lab_kb_search") {
            EXPECT_FALSE(answer.error) << answer.text;
            continue;
        }
        EXPECT_TRUE(answer.error) << tool.name;
        bool names_one = false;
        // One required field is enough, as a call may stop at the first one it misses. The name
        // counts either in curly quotes or as a separate word between blanks, which allows for
        // tools that phrase the refusal in their own way.
        for (auto const& name : required)
            names_one = names_one || answer.text.find(quoted(name)) != std::string::npos ||
                        answer.text.find(" " + name + " ") != std::string::npos;
        EXPECT_TRUE(names_one) << tool.name << " refused with: " << answer.text;
    }
}

// The last name of the path is also the one the refusal must quote, so a nested field is reported
// by its own name without its parents.
struct Case {
    std::string tool;
    std::vector<std::string> path;  // to the property under test
    json args;
};

TEST_F(LabToolSchemas, AWordOutsideTheSchemasChoicesIsRefusedWithThoseChoices) {
    auto review = json{{"hypothesisId", "HYP-0001"}, {"verdict", "reject"}, {"summary", "s"}};
    auto hypothesis = valid_hypothesis();
    hypothesis["uncertainty"] = "zzz";
    auto objection = review;
    objection["objections"] = {{{"severity", "zzz"}, {"category", "costs"}, {"text", "t"}}};
    // Each set of arguments carries "zzz" at the path under test and fills in fields around it,
    // since the refusal about the word has to be the one that comes back.
    Case cases[] = {
        {"lab_data_sync", {"source"}, {{"source", "zzz"}}},
        {"lab_backtest_request", {"mode"}, {{"strategyVersionId", "STV-0001"}, {"mode", "zzz"}}},
        {"lab_audit_submit", {"verdict"}, {{"backtestId", "BT-0001"}, {"verdict", "zzz"}}},
        {"lab_audit_submit",
         {"findings", "severity"},
         {{"backtestId", "BT-0001"}, {"verdict", "fail"}, {"findings", {{{"severity", "zzz"}, {"title", "t"}, {"detail", "d"}}}}}},
        {"lab_review_submit", {"verdict"}, {{"hypothesisId", "HYP-0001"}, {"verdict", "zzz"}}},
        {"lab_review_submit", {"objections", "severity"}, objection},
        {"lab_hypothesis_submit", {"uncertainty"}, hypothesis},
    };
    for (auto const& c : cases) {
        // The choices come from the schema in its order, so the handler must list the same words
        // in the same order. Choices a and b for a field "mode" would give: “mode” must be one of
        // a, b (got "zzz").
        auto words = property(c.tool, c.path)["enum"];
        ASSERT_TRUE(words.is_array()) << c.tool << " " << c.path.back();
        auto answer = call(run_of("cqro"), c.tool, c.args);
        EXPECT_EQ(answer.text, fmt::format("{} must be one of {} (got \"zzz\").", quoted(c.path.back()),
                                           fmt::join(words.get<std::vector<std::string>>(), ", ")))
            << c.tool;
    }
    // This tool words its refusal differently: the choices are joined with "or" and the rejected
    // word is not repeated, so it cannot share the loop above.
    auto adjusted = property("lab_data_bars", {"adjusted"})["enum"].get<std::vector<std::string>>();
    EXPECT_EQ(call(run_of("cqro"), "lab_data_bars", {{"symbol", "SPY"}, {"adjusted", "zzz"}}).text,
              fmt::format("{} must be {}.", quoted("adjusted"), fmt::join(adjusted, " or ")));
}

TEST_F(LabToolSchemas, AListLongerThanTheSchemasMaximumIsRefusedWithThatMaximum) {
    // The shortest list that must be refused: a maxItems of 20 gives 21. Taking it from the schema
    // keeps the test in step when a limit is changed on both sides.
    auto over = [](std::string const& tool, std::vector<std::string> const& path) {
        return property(tool, path)["maxItems"].get<std::size_t>() + 1;
    };
    auto evidence = json::array();
    // The experiment ids differ from entry to entry while the claim stays the same.
    for (std::size_t i = 0; i < over("lab_hypothesis_submit", {"evidence"}); ++i)
        evidence.push_back({{"experimentId", fmt::format("EXP-{:04}", i + 1)}, {"claim", "c"}});
    auto hypothesis = valid_hypothesis();
    hypothesis["evidence"] = evidence;
    auto markets = valid_hypothesis();
    markets["markets"] = numbered("T", over("lab_hypothesis_submit", {"markets"}));
    auto objection = json{{"hypothesisId", "HYP-0001"}, {"verdict", "reject"}, {"summary", "s"}};
    objection["objections"] = {{{"severity", "major"}, {"category", "costs"}, {"text", "t"},
                                {"evidence", numbered("EXP-000", over("lab_review_submit", {"objections", "evidence"}))}}};
    auto strategy = json{{"name", "Breakout"}, {"spec", {{"name", "Breakout"}}}, {"provenance", {provenance_entry()}}};
    strategy["hypotheses"] = numbered("HYP-00", over("lab_strategy_create", {"hypotheses"}));
    // Here the long list sits inside a single provenance entry, while the entry list itself stays
    // short, so the nested limit is the one that is hit.
    auto cited = provenance_entry();
    cited["evidence"] = numbered("EXP-00", over("lab_strategy_create", {"provenance", "evidence"}));
    auto provenance = json{{"name", "Breakout"}, {"spec", {{"name", "Breakout"}}}, {"provenance", {cited}}};
    // A tool with several limited lists appears once for each list tested, with the other
    // arguments that go with it. Only the list at the path is too long.
    Case cases[] = {
        {"lab_kb_search", {"kinds"}, {{"query", ""}, {"kinds", numbered("k", over("lab_kb_search", {"kinds"}))}}},
        {"lab_data_sync", {"symbols"}, {{"source", "massive"}, {"symbols", numbered("T", over("lab_data_sync", {"symbols"}))}}},
        {"lab_data_sync", {"series"}, {{"source", "fred"}, {"series", numbered("S", over("lab_data_sync", {"series"}))}}},
        {"lab_data_sec", {"metrics"}, {{"ticker", "AAPL"}, {"metrics", numbered("m", over("lab_data_sec", {"metrics"}))}}},
        {"lab_hypothesis_submit", {"markets"}, markets},
        {"lab_hypothesis_submit", {"evidence"}, hypothesis},
        {"lab_review_submit", {"objections", "evidence"}, objection},
        {"lab_strategy_create", {"hypotheses"}, strategy},
        {"lab_strategy_create", {"provenance", "evidence"}, provenance},
    };
    for (auto const& c : cases) {
        auto most = property(c.tool, c.path)["maxItems"].get<std::size_t>();
        auto answer = call(run_of("cqro"), c.tool, c.args);
        // The message must give the full count sent, most + 1, which also shows that no item was
        // dropped as a repeat.
        EXPECT_EQ(answer.text, fmt::format("{} has {} items; at most {}.", quoted(c.path.back()), most + 1, most))
            << c.tool;
    }
}

TEST_F(LabToolSchemas, ATextLongerThanTheSchemaSaysIsRefusedWithThatLength) {
    // The limit as the property's description states it.
    auto stated = [](std::string const& tool, std::string const& name) -> std::size_t {
        // The match keeps iterators into this string, so it has to be a named variable that
        // outlives the search.
        auto text = property(tool, {name})["description"].get<std::string>();
        std::smatch found;
        // Case is ignored so that a sentence may begin with "At most". The number must be written
        // as plain digits: a thousands separator would not match and would fail the test.
        static std::regex const at_most("at most (\\d+) characters", std::regex::icase);
        EXPECT_TRUE(std::regex_search(text, found, at_most)) << tool << " " << name << ": " << text;
        // Without a stated limit the failure is already recorded, and 0 lets the remaining cases
        // run.
        return found.empty() ? 0 : std::stoul(found[1]);
    };
    struct TextCase {
        std::string tool;
        std::string name;
        json args;
    };
    // The field under test is left out of these arguments or overwritten later, as the loop fills
    // it with a text of the length it needs.
    TextCase cases[] = {
        {"lab_kb_note", "title", {{"kind", "note"}, {"body", "b"}}},
        {"lab_kb_note", "body", {{"kind", "note"}, {"title", "t"}}},
        {"lab_delegate", "title", {{"agentId", "head-ta"}, {"instructions", "i"}}},
        {"lab_hypothesis_submit", "title", valid_hypothesis()},
        {"lab_analysis_custom", "code", {{"purpose", "p"}, {"inputs", {{"symbols", {"SPY"}}}}}},
    };
    for (auto const& c : cases) {
        auto most = stated(c.tool, c.name);
        auto args = c.args;
        args[c.name] = std::string(most, 'x');
        auto fits = call(run_of("cqro"), c.tool, args);
        // At exactly the limit the call may still be refused for something else, since a row of x
        // is no real code or title. Only a complaint about this field's length is ruled out.
        EXPECT_EQ(fits.text.find(quoted(c.name) + " is too long"), std::string::npos) << c.tool << ": " << fits.text;
        args[c.name] = std::string(most + 1, 'x');
        EXPECT_EQ(call(run_of("cqro"), c.tool, args).text,
                  fmt::format("{} is too long ({} characters; at most {}).", quoted(c.name), most + 1, most))
            << c.tool;
    }
}

// Where a tool's handler takes more than its schema advertises, the schema keeps its smaller number (the one the
// agents are steered by) and the call its larger one.
TEST_F(LabToolSchemas, AHandlerWithALargerLimitThanItsSchemaKeepsBoth) {
    // Both numbers are written out here instead of being read from the schema, because the
    // difference between them is what the test protects.
    struct Wider {
        std::string tool;
        std::string name;
        std::size_t schema_most;
        std::size_t call_most;
        json args;
    };
    auto agent = json{{"name", "Data Quality Engineer"}, {"title", "Engineer"}, {"reportsTo", "cqro"},
                      {"reason", "Gaps."},                  {"systemPrompt", "Check data."}};
    Wider cases[] = {
        {"lab_hypothesis_submit", "dataSources", 20, 30, valid_hypothesis()},
        {"lab_hypothesis_submit", "limitations", 20, 30, valid_hypothesis()},
        {"lab_agent_create", "profiles", 6, 10, agent},
    };
    for (auto const& c : cases) {
        // Raising the schema's number to match the call fails here, and lowering the call's number
        // to match the schema fails in the next step.
        EXPECT_EQ(property(c.tool, {c.name})["maxItems"], c.schema_most) << c.tool << " " << c.name;
        auto args = c.args;
        // For dataSources this sends 30 items, ten above the schema's 20, and the call must not
        // object to the count. With 31 it must refuse and name 30, not 20, as the most.
        args[c.name] = numbered("x", c.call_most);
        auto fits = call(run_of("cqro"), c.tool, args);
        EXPECT_EQ(fits.text.find(quoted(c.name) + " has"), std::string::npos) << c.tool << ": " << fits.text;
        args[c.name] = numbered("x", c.call_most + 1);
        EXPECT_EQ(call(run_of("cqro"), c.tool, args).text,
                  fmt::format("{} has {} items; at most {}.", quoted(c.name), c.call_most + 1, c.call_most))
            << c.tool;
    }
}

}  // namespace
}  // namespace orvo::lab::test
