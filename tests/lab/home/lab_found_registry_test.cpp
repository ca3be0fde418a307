/*
 * Checks how the lab's agent list is merged and loaded, which role prompt each kind of agent
 * reads, and how the charter text is cached. The merge and prompt tests work on values in memory:
 * table() supplies the built-in definitions, dynamic() a stored-style row, and find() picks one
 * agent out of the merged result. The store tests plant rows and pass them through build(), and
 * one test goes through load() on an app. The charter tests drive a manual clock, so the cache's
 * thirty seconds pass without waiting. Several expectations rest on 18 built-in agents in a fixed
 * order, so a change to that table has to be carried into these numbers.
 */
#include <gtest/gtest.h>

#include "lab/home/prompt.h"
#include "lab/home/registry.h"
#include "../lab_found_fixture.h"
#include "storage/paths.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using registry::AgentDefinition;
using registry::AgentOrigin;
using store::DynamicAgent;

// Keeps the order of the built-in table, which BuiltinsOnTheLabWideValues relies on when it
// compares the merged list index by index.
std::vector<registry::BuiltinDefinition> table() {
    std::vector<registry::BuiltinDefinition> out;
    for (auto const& agent : registry::builtin_agents()) out.push_back(registry::table_definition(agent));
    return out;
}

// Leaves model and effort at their defaults, so a test sets them only when it checks their rank.
// Passing critic_of also switches the role to critic, so the link and the role agree.
DynamicAgent dynamic(std::string id, std::optional<std::string> critic_of = std::nullopt) {
    DynamicAgent row;
    row.id = std::move(id);
    row.code = "X-1";
    row.name = row.title = "Dynamic";
    row.role = critic_of ? AgentRole::Critic : AgentRole::Analyst;
    row.reports_to = "head-ta";
    row.critic_of = std::move(critic_of);
    row.profiles = {"core"};
    row.system_prompt = "prompt";
    row.created_by = "cqro";
    row.created_reason = "needed";
    return row;
}

// Returns a reference into r, so r must outlive the result. An unknown id records a failure and
// yields the first agent, which lets the test run on but needs a non-empty registry.
AgentDefinition const& find(registry::AgentRegistry const& r, std::string_view id) {
    for (auto const& a : r)
        if (a.id == id) return a;
    // ADD_FAILURE is used because the fatal ASSERT macros return without a value and can't be used
    // in a function that returns one.
    ADD_FAILURE() << "no agent " << id;
    return r.front();
}

TEST(LabRegistryMerge, BuiltinsOnTheLabWideValues) {
    LabSettings settings;
    settings.model = "lab-model";
    settings.effort = "high";
    auto r = registry::merge_agents(table(), {}, settings);
    // Fatal, because the loop below uses the same index for the merged list and the built-in
    // table.
    ASSERT_EQ(r.size(), 18u);
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(r[i].id);
        EXPECT_EQ(r[i].id, registry::builtin_agents()[i].id);
        EXPECT_EQ(r[i].model, "lab-model");
        EXPECT_EQ(r[i].effort, "high");
        EXPECT_TRUE(r[i].enabled);
        EXPECT_EQ(r[i].origin, AgentOrigin::Builtin);
        EXPECT_FALSE(r[i].created_by);
    }
}

TEST(LabRegistryMerge, OverridesAndDynamicRowsTakeTheirRanks) {
    LabSettings settings;
    settings.model = "lab-model";
    // An override holds model, effort and enabled in this order, and nullopt leaves a value alone.
    // This one only turns trend off, so its model is still "lab-model" below.
    settings.agentOverrides["trend"] = {std::nullopt, std::nullopt, false};
    settings.agentOverrides["cot"] = {"override-model", "low", std::nullopt};
    settings.agentOverrides["dyn-off"] = {std::nullopt, std::nullopt, true};
    // For the model the override ranks first, then the row's own value, then the lab-wide one.
    // dyn-both has the first two and ends with "override-model"; dyn-own has no override and keeps
    // "own-model".
    settings.agentOverrides["dyn-both"] = {"override-model", std::nullopt, std::nullopt};

    auto off = dynamic("dyn-off");
    off.enabled = false;
    auto own = dynamic("dyn-own");
    own.model = "own-model";
    own.effort = "medium";
    auto both = dynamic("dyn-both");
    both.model = "own-model";
    auto r = registry::merge_agents(table(), {off, own, both}, settings);

    auto const& trend = find(r, "trend");
    EXPECT_FALSE(trend.enabled);
    EXPECT_EQ(trend.model, "lab-model");
    EXPECT_EQ(find(r, "cot").model, "override-model");
    EXPECT_EQ(find(r, "cot").effort, "low");
    EXPECT_FALSE(find(r, "dyn-off").enabled);  // a disabled row stays off whatever the override says
    EXPECT_EQ(find(r, "dyn-own").model, "own-model");
    EXPECT_EQ(find(r, "dyn-own").effort, "medium");
    EXPECT_EQ(find(r, "dyn-both").model, "override-model");
    EXPECT_EQ(find(r, "dyn-both").origin, AgentOrigin::Dynamic);
    EXPECT_EQ(find(r, "dyn-both").created_reason, "needed");
    EXPECT_EQ(r.back().id, "dyn-both");  // dynamic agents after the built-ins, in their order
}

TEST(LabRegistryMerge, CriticsAndShadowedRows) {
    // Has to exist before the merge, or the line about the ignored row would not be captured.
    LogCapture logs;
    // Two rows claim head-ta, one claims sd, which has a critic in the table, and one names
    // another dynamic agent. The row called cqro clashes with a built-in id.
    auto r = registry::merge_agents(table(),
                                    {dynamic("dyn-ta-critic", "head-ta"), dynamic("dyn-ta-critic-2", "head-ta"),
                                     dynamic("dyn-sd-critic", "sd"), dynamic("cqro"), dynamic("dyn-a"),
                                     dynamic("dyn-a-critic", "dyn-a")},
                                    LabSettings::defaults());
    EXPECT_EQ(find(r, "head-ta").critic_id, "dyn-ta-critic");  // the earlier of two
    EXPECT_EQ(find(r, "sd").critic_id, "sd-critic");          // the table's own critic stays
    EXPECT_EQ(find(r, "dyn-a").critic_id, "dyn-a-critic");
    // Six rows go in but only five are added, because the cqro row is dropped: 18 + 5 = 23.
    EXPECT_EQ(r.size(), 18u + 5u);
    // The origin shows that the built-in agent was kept and not replaced by the row of the same
    // id.
    EXPECT_EQ(find(r, "cqro").origin, AgentOrigin::Builtin);
    EXPECT_TRUE(logs.has("dynamic agent cqro shadows a built-in agent; ignored"));
}

// Plants agent rows directly in the table, so a test can store values that build() has to reject,
// such as the role "Critic".
class LabRegistryStore : public StoreTest {
protected:
    // The profiles argument is JSON text and not a list of names; the default is an array with the
    // one entry core. The creation time also fills updated_at.
    void add_agent(std::string const& id, std::string const& code, std::string const& role, std::string const& created_at,
                   std::string const& profiles = "[\"core\"]") {
        plant("agents", {{"id", id}, {"code", code}, {"name", "N"}, {"title", "T"}, {"description", "D"},
                         {"department", "technical"}, {"role", role}, {"reports_to", "head-ta"}, {"critic_of", nullptr},
                         {"model", nullptr}, {"effort", nullptr}, {"profiles", profiles}, {"system_prompt", "P"},
                         {"created_by", "cqro"}, {"created_reason", "R"}, {"session_id", nullptr}, {"enabled", 1},
                         {"created_at", created_at}, {"updated_at", created_at}});
    }
};

// The rows are planted out of time order. dyn-early and dyn-tie share a creation time and come out
// in the order they were planted, which is also the order of their ids.
TEST_F(LabRegistryStore, DynamicAgentsInCreationOrder) {
    add_agent("dyn-late", "X-1", "analyst", "2025-02-01T00:00:00.000Z");
    add_agent("dyn-early", "X-2", "critic", "2025-01-01T00:00:00.000Z");
    add_agent("dyn-tie", "X-3", "analyst", "2025-01-01T00:00:00.000Z");
    auto built = registry::build(store_.db(), LabSettings::defaults(), std::nullopt);
    ASSERT_TRUE(built) << built.error().fmt();
    // Three planted rows after the 18 built-ins make 21, at indexes 18 to 20. The check is fatal
    // because those indexes are read next.
    ASSERT_EQ(built->size(), 21u);
    EXPECT_EQ((*built)[18].id, "dyn-early");
    EXPECT_EQ((*built)[19].id, "dyn-tie");
    EXPECT_EQ((*built)[20].id, "dyn-late");
    // critic_of is NULL in this row, so the role comes from its own column and not from a critic
    // link.
    EXPECT_EQ((*built)[18].role, AgentRole::Critic);
}

// dyn-ok is a valid row, yet the result is an error: a row that can't be read is not skipped, it
// fails the list for all agents.
TEST_F(LabRegistryStore, ABadRowFailsTheWholeBuild) {
    add_agent("dyn-ok", "X-1", "analyst", "2025-01-01T00:00:00.000Z");
    // Role names are matched by case. The lower-case "critic" loads in the test above, while
    // "Critic" is an unknown value.
    add_agent("dyn-bad", "X-2", "Critic", "2025-01-02T00:00:00.000Z");
    auto built = registry::build(store_.db(), LabSettings::defaults(), std::nullopt);
    ASSERT_FALSE(built);
    // The error has to carry both the offending value and the column, so that the row can be found
    // from the message.
    EXPECT_NE(built.error().fmt().find("unknown value \"Critic\""), std::string::npos) << built.error().fmt();
    EXPECT_NE(built.error().fmt().find("role"), std::string::npos) << built.error().fmt();

    // The first bad row has to go, otherwise its role error could hide the one about profiles.
    remove("agents", store::Match{"id", "dyn-bad"});
    // The profiles text is valid JSON but an object, and the column must hold an array.
    add_agent("dyn-list", "X-3", "analyst", "2025-01-03T00:00:00.000Z", "{\"a\":1}");
    auto bad_profiles = registry::build(store_.db(), LabSettings::defaults(), std::nullopt);
    ASSERT_FALSE(bad_profiles);
    EXPECT_NE(bad_profiles.error().fmt().find("profiles"), std::string::npos) << bad_profiles.error().fmt();
}

TEST(LabRegistryLoad, NeedsTheRunningLab) {
    orvo::test::TestApp t({.run_setup = false});
    // Setup does not run for this app, so its paths are put in by hand. load() then reports
    // not_ready, as an ordinary error value, because no lab is running.
    t.app().state().manage(std::make_shared<storage::AppPaths>(storage::AppPaths{.data_dir = t.root() / "data"}));
    auto starting = registry::load(t.app());
    ASSERT_FALSE(starting);
    EXPECT_EQ(starting.error().code(), "not_ready");

    RunningLab lab;
    // The store is held while load() runs and let go when the lambda returns, before the result is
    // examined.
    auto loaded = [&] {
        auto held = lab.store();
        return registry::load(lab.app());
    }();
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->size(), 18u);
}

// Role prompts. The expected texts are written out in full: they are what an agent reads.

std::string const charter = "\n  # Charter\n\nObey the rules.\n\n";

// Each prompt gets blank lines and spaces around it, as the charter above has. The expected texts
// hold neither, so "\n\nYou are sd.\n  " must arrive as "You are sd." with one blank line on each
// side.
registry::AgentRegistry registry_with_prompts() {
    auto defs = table();
    for (auto& d : defs) d.system_prompt = "\n\nYou are " + d.id + ".\n  ";
    return registry::merge_agents(defs, {}, LabSettings::defaults());
}

TEST(LabRolePrompt, ManagerWithReportsWebAndMassive) {
    auto agents = registry_with_prompts();
    // The first agent of the table is cqro. Its list of delegates holds direct reports only:
    // head-ta is in it, while sd, who reports to head-ta, is not.
    auto text = registry::role_prompt(charter, agents[0], agents, {.tool_budget = 60, .web_tools = true, .massive_mcp = true});
    EXPECT_EQ(text,
              "# Charter\n\nObey the rules.\n\n"
              "You are cqro.\n\n"
              "## Your place in this lab (written by the orchestrator)\n\n"
              "- You are cqro (01) Chief Quant Research Officer \u2014 role manager, department management.\n"
              "- You report to the lab's owner through your decisions, summaries and reports.\n"
              "- Your direct reports (the only agents you can delegate to): `fundamental`, `head-ta`, `head-backtest`.\n"
              "- Tool profiles: core, data, analysis, manage, chief, web. Lab tools appear as `mcp__lab__<name>`; a tool "
              "outside your profiles is refused.\n"
              "- WebSearch and WebFetch are available in this run \u2014 for literature, methodology and data documentation "
              "only, never as data or evidence.\n"
              "- The Massive MCP server is connected (`mcp__massive__*`): use it only to look up endpoints or spot-check a "
              "response \u2014 never for bulk history and never for any authentication tool.\n"
              "- Tool budget: at most 60 tool calls for this task; `lab_finish_task` always remains available.\n"
              "- Every task ends with exactly one `lab_finish_task`.");
}

TEST(LabRolePrompt, AnalystWithCriticAndWebTurnedOff) {
    auto agents = registry_with_prompts();
    auto const& sd = find(agents, "sd");
    // sd has the web profile, but web_tools is false. The prompt therefore says that the web tools
    // are turned off, which differs from the "no web access" line for an agent without the
    // profile.
    auto text = registry::role_prompt(charter, sd, agents, {.tool_budget = 7, .web_tools = false, .massive_mcp = false});
    EXPECT_EQ(text,
              "# Charter\n\nObey the rules.\n\n"
              "You are sd.\n\n"
              "## Your place in this lab (written by the orchestrator)\n\n"
              "- You are sd (03-A) Supply & Demand Specialist \u2014 role analyst, department technical.\n"
              "- You report to `head-ta` (Head of Technical Analysis).\n"
              "- Your independent critic is `sd-critic` (Supply & Demand Critic); the workflow sends it every hypothesis "
              "you submit.\n"
              "- Tool profiles: core, data, analysis, hypothesis, web. Lab tools appear as `mcp__lab__<name>`; a tool "
              "outside your profiles is refused.\n"
              "- WebSearch and WebFetch are turned off in the lab settings for this run; work with the lab tools.\n"
              "- The Massive MCP server is not part of this run; use the lab data tools (`lab_data_status`, "
              "`lab_data_sync`, `lab_data_bars`, \u2026).\n"
              "- Tool budget: at most 7 tool calls for this task; `lab_finish_task` always remains available.\n"
              "- Every task ends with exactly one `lab_finish_task`.");
}

TEST(LabRolePrompt, CriticAndAuditorWithoutManageOrWeb) {
    auto agents = registry_with_prompts();
    // Only the budget is given here, and the text comes out as it does with web_tools and
    // massive_mcp set to false. The critic line takes its subject from the link, so regime-critic
    // names seasonality although the ids don't match.
    auto text = registry::role_prompt(charter, find(agents, "regime-critic"), agents, {.tool_budget = 60});
    EXPECT_EQ(text,
              "# Charter\n\nObey the rules.\n\n"
              "You are regime-critic.\n\n"
              "## Your place in this lab (written by the orchestrator)\n\n"
              "- You are regime-critic (03-E-C) Regime Critic \u2014 role critic, department technical.\n"
              "- You report to `head-ta` (Head of Technical Analysis).\n"
              "- You are the independent critic of `seasonality` (Seasonality & Market Regime Analyst); the workflow "
              "assigns your reviews.\n"
              "- Tool profiles: core, data, analysis, critic, web. Lab tools appear as `mcp__lab__<name>`; a tool outside "
              "your profiles is refused.\n"
              "- WebSearch and WebFetch are turned off in the lab settings for this run; work with the lab tools.\n"
              "- The Massive MCP server is not part of this run; use the lab data tools (`lab_data_status`, "
              "`lab_data_sync`, `lab_data_bars`, \u2026).\n"
              "- Tool budget: at most 60 tool calls for this task; `lab_finish_task` always remains available.\n"
              "- Every task ends with exactly one `lab_finish_task`.");

    // The Head Backtest has neither the manage nor the web profile: no delegation line, no web access at all.
    auto engineer = registry::role_prompt(charter, find(agents, "head-backtest"), agents, {.tool_budget = 60});
    EXPECT_EQ(engineer.find("direct reports"), std::string::npos);
    // The newlines on both sides make this match a whole line of the list, not a part of a longer
    // one.
    EXPECT_NE(engineer.find("\n- You have no web access; work with the lab tools.\n"), std::string::npos);
}

TEST(LabRolePrompt, LabelsListsAndEmptyParts) {
    auto agents = registry_with_prompts();
    // A copy, so the changes below don't reach the entry in agents.
    AgentDefinition lone = find(agents, "head-ta");
    lone.profiles.clear();
    lone.system_prompt = "  \n ";
    lone.reports_to = "ghost";
    // Without the list every label is the bare id and nobody reports to anyone.
    auto text = registry::role_prompt("Charter.", lone, {}, {.tool_budget = 3});
    // The prompt is only whitespace and shrinks to nothing, but the blank lines around it stay:
    // two newlines after the charter and two before the heading make four.
    EXPECT_TRUE(text.starts_with("Charter.\n\n\n\n## Your place in this lab"));
    EXPECT_NE(text.find("\n- You report to `ghost`.\n"), std::string::npos);
    EXPECT_EQ(text.find("direct reports"), std::string::npos);
    // An empty profile list leaves nothing between the colon and the full stop; the line itself is
    // still written.
    EXPECT_NE(text.find("\n- Tool profiles: . Lab tools"), std::string::npos);
    EXPECT_NE(text.find("\n- You have no web access; work with the lab tools.\n"), std::string::npos);
    // With no profiles the text has no Massive line at all, whereas regime-critic above is told
    // that the server is not part of the run.
    EXPECT_EQ(text.find("Massive"), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));

    // Reports without the manage profile are not listed.
    AgentDefinition head = find(agents, "head-ta");
    head.profiles = {"core"};
    EXPECT_EQ(registry::role_prompt("C", head, agents, {}).find("direct reports"), std::string::npos);
    // Adding manage is enough to bring the list back. regime-critic also reports to head-ta, but
    // it is not among the agents that can be delegated to.
    head.profiles = {"core", "manage"};
    EXPECT_NE(registry::role_prompt("C", head, agents, {})
                  .find("(the only agents you can delegate to): `sd`, `volume`, `cot`, `trend`, `seasonality`.\n"),
              std::string::npos);
}

// GoogleTest builds a new fixture for each test, so the cache starts empty. clock_ must stay
// declared before cache_, because members are initialised in declaration order and the cache takes
// the clock.
class LabCharter : public ::testing::Test {
protected:
    std::shared_ptr<orvo::test::ManualClock> clock_ = std::make_shared<orvo::test::ManualClock>();
    registry::CharterCache cache_{clock_};
    orvo::test::TempDir dir_;
    LogCapture logs_;
};

TEST_F(LabCharter, FallbackIsTheFixedText) {
    // size() counts bytes, so in UTF-8 the dash in the title counts as three.
    EXPECT_EQ(registry::fallback_charter.size(), 766u);
    EXPECT_TRUE(registry::fallback_charter.starts_with("# Orvo Trading Lab \u2014 Charter (fallback)\n\n"));
    EXPECT_TRUE(registry::fallback_charter.ends_with("exactly one `lab_finish_task`."));
    // No folder at all is a normal case: it gives the fallback text and, unlike an empty or
    // missing file, logs nothing.
    EXPECT_EQ(*cache_.read(std::nullopt), registry::fallback_charter);
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(LabCharter, BlankMissingAndTrimmedFiles) {
    write_text(dir_ / "blank" / "charter.md", "   \n\n \t \n");
    EXPECT_EQ(*cache_.read(dir_ / "blank"), registry::fallback_charter);
    EXPECT_TRUE(logs_.has((dir_ / "blank" / "charter.md").string() + " is empty; using the fallback charter"));

    // Each read in this test uses another folder, so an entry cached by the read before can't
    // answer it, although the clock stands still.
    EXPECT_EQ(*cache_.read(dir_ / "missing"), registry::fallback_charter);
    // Only the start of the line is compared, because the reason after it comes from the failed
    // read.
    EXPECT_TRUE(logs_.has_prefix("could not read " + (dir_ / "missing" / "charter.md").string() + ": "));

    write_text(dir_ / "good" / "charter.md", "\n\n# Rules\n\nBe honest.\n\n");
    // Whitespace is cut at both ends only; the blank line inside the text stays.
    EXPECT_EQ(*cache_.read(dir_ / "good"), "# Rules\n\nBe honest.");
}

TEST_F(LabCharter, ReadOncePerFolderForThirtySeconds) {
    write_text(dir_ / "charter.md", "first");
    auto first = cache_.read(dir_.path());
    write_text(dir_ / "charter.md", "second");
    clock_->advance(std::chrono::seconds(29));
    EXPECT_EQ(*cache_.read(dir_.path()), "first");
    clock_->advance(-std::chrono::minutes(5));  // a clock that went back keeps the entry
    EXPECT_EQ(*cache_.read(dir_.path()), "first");
    // The clock stands at 29 s, goes back to -271 s and then forward by 301 s to 30 s. An entry is
    // therefore already stale at an age of exactly thirty seconds.
    clock_->advance(std::chrono::minutes(5) + std::chrono::seconds(1));
    EXPECT_EQ(*cache_.read(dir_.path()), "second");
    EXPECT_EQ(*first, "first");  // a caller's copy outlives the entry

    write_text(dir_ / "charter.md", "third");
    EXPECT_EQ(*cache_.read(std::nullopt), registry::fallback_charter);  // another folder replaces the entry
    // No time has passed since "second" was cached, so that entry would still be fresh. "third"
    // appears because the read without a folder took its place: the cache holds one entry.
    EXPECT_EQ(*cache_.read(dir_.path()), "third");
}

TEST_F(LabCharter, ShippedCharterIsUsed) {
    // Reads the real charter from the source tree. A missing or blank file would give the fallback
    // text and a log line, and both are ruled out below.
    auto text = cache_.read(std::filesystem::path(ORVO_LAB_SOURCE_DIR) / "prompts");
    EXPECT_NE(*text, registry::fallback_charter);
    EXPECT_TRUE(text->starts_with("# "));
    EXPECT_TRUE(logs_.records().empty());
}

}  // namespace
}  // namespace orvo::lab::test
