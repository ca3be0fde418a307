// The briefs agents start from: the session digest, the dossiers of referenced records, the owner's
// templates and their fill, over a real lab.db.
#include <gtest/gtest.h>

#include <fstream>

#include "cycle_fixture.h"
#include "lab/orchestrator/digest/digest.h"
#include "lab/store/decisions.h"
#include "lab/store/kb.h"
#include "support/manual_clock.h"

namespace orvo::lab::test {
namespace {

using namespace orchestrator;
using store::TaskKind;

// Checks the text that agents are given, mostly by planting rows in the store, rendering a digest,
// dossier or brief and looking for exact pieces of it. The Digest fixture unwraps store results,
// so a failed render is recorded with its error and the test goes on with an empty string. The
// later tests need no store: they parse brief templates, fill them, and reload them by a manual
// clock. Log lines are part of what is checked, so each capture is set up before the call that
// logs.
class Digest : public CycleTest {
protected:
    // Reads the session again on each call, so updates made between two calls show in the second
    // digest. The sources text is what the Data section prints.
    std::string digest_of(std::string const& session_id) {
        CycleEnv env;
        env.sources = "Massive: connected\n";
        auto text = digest::session_digest(store_, env, full(session_id));
        EXPECT_TRUE(text) << text.error().fmt();
        return text ? *text : std::string();
    }
    void kb(store::KbKind kind, std::string title, std::optional<std::string> session = std::nullopt,
            std::string body = "body") {
        auto made = store::insert_kb_entry(store_, {.title = std::move(title), .body = std::move(body),
                                                    .session_id = std::move(session), .kind = kind});
        // ASSERT_TRUE needs a void function and returns from this helper alone; the calling test
        // runs on after a failure.
        ASSERT_TRUE(made) << made.error().fmt();
    }
    std::string ok(store::StoreResult<std::string> r) {
        EXPECT_TRUE(r) << r.error().fmt();
        return r ? *r : std::string();
    }
};

TEST_F(Digest, AnEmptyLabByteForByte) {
    auto s = session("running", 0);
    // The whole text is compared, which fixes the order of the sections, their blank lines and the
    // wording for empty ones. The session has no deadline, so the time left reads as under a
    // minute.
    EXPECT_EQ(digest_of(s),
              "#### Knowledge base\n- 0 entries\n\n#### Open hypotheses (0)\n- none\n\n#### Rejected or inconclusive (0)\n"
              "- none\n\n#### Recent decisions\n- none\n\n#### Strategies and verdicts (0)\n- none\n\n#### Multiple testing\n"
              "- Mission trial count: 0 variants (family M-001); final-holdout evaluations so far: 0\n\n#### Data\n"
              "Massive: connected\n\n#### Time\n- under a minute left (deadline —); cycle 0; tasks so far: 0 done, 0 failed\n"
              "\n#### Last cycle summary\nnone\n\n#### Knowledge from previous sessions\n"
              "- No earlier session reports, lessons or data errors are stored yet.\n"
              "Search the Knowledge Base (lab_kb_search) for everything else before planning.");
}

TEST_F(Digest, SectionsCountCapAndChooseWhatTheyShow) {
    auto s = session("running", 1);
    // Five more than the digest lists: the heading must still count all 45 while 40 rows are
    // shown.
    for (int i = 0; i < 45; ++i) hypothesis("Idea " + std::to_string(i));
    auto v = hypothesis("Proven");
    // Moves this one out of the open hypotheses, so the open count stays at 45 and it appears
    // under its own heading.
    update("hypotheses", v.id, {{"status", "validated"}});
    for (int i = 0; i < 2; ++i) kb(store::KbKind::Lesson, "Lesson " + std::to_string(i));
    for (int i = 0; i < 5; ++i) kb(store::KbKind::Discovery, "Found " + std::to_string(i));
    // Belongs to another session, so it can stand in as the last summary; the spaces around the
    // body must be trimmed.
    kb(store::KbKind::Summary, "Cycle summary", "SES-0099", "  earlier summary  ");
    auto bare = strategy("Bare");
    // A strategy without a current version must still get a row, with v0 and a dash in place of
    // the version id.
    update("strategies", bare.strategy.id, {{"current_version_id", nullptr}, {"current_version", 0}});
    update("sessions", s, {{"idle_cycles", 2}});

    auto text = digest_of(s);
    EXPECT_NE(text.find("- 8 entries (discovery 5, lesson 2, summary 1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("#### Open hypotheses (45)\n"), std::string::npos);
    std::size_t rows = 0;
    // Each search starts one byte after the last hit, so every tag is counted once and the loop
    // ends at npos.
    for (auto at = text.find("[under_criticism]"); at != std::string::npos; at = text.find("[under_criticism]", at + 1))
        ++rows;
    EXPECT_EQ(rows, 40u);
    EXPECT_NE(text.find("\n#### Validated (set by the orchestrator)\n- " + v.id + " Proven\n"), std::string::npos);
    EXPECT_NE(text.find("- " + bare.strategy.id + " \"Bare\" · status research_candidate · v0 (—) · holdoutReady no\n"),
              std::string::npos);
    // Cycle 1 without a summary of its own shows an earlier session's.
    EXPECT_NE(text.find("\n#### Last cycle summary\nKB-"), std::string::npos);
    EXPECT_NE(text.find(":\nearlier summary\n"), std::string::npos);
    EXPECT_NE(text.find("#### No-progress guard\nThe last 2 cycles"), std::string::npos);
    EXPECT_NE(text.find("- Lesson "), std::string::npos);

    // From cycle 2 the other session's summary no longer stands in: the section says none, and the
    // knowledge from previous sessions is left out.
    update("sessions", s, {{"cycle", 2}});
    auto later = digest_of(s);
    EXPECT_NE(later.find("\n#### Last cycle summary\nnone\n"), std::string::npos);
    EXPECT_EQ(later.find("Knowledge from previous sessions"), std::string::npos);
}

TEST_F(Digest, ReportsOfThisSessionAreNotEarlierKnowledge) {
    auto s = session("running", 0);
    // Carries the running session's own id, so it must not be listed as earlier knowledge. With it
    // stored, the heading is followed directly by the search hint, without the line an empty lab
    // gets.
    kb(store::KbKind::Report, "Own report", s);
    // The string is raw, so \n is a JSON escape that becomes a real line break when parsed. The
    // double space and the break must each shrink to one space, or the title would spill out of
    // its list item.
    set_state(s, R"({"deferred":[{"agentId":"trend-critic","kind":"critique","title":"Review  HYP-0001\nnow",)"
                 R"("instructions":"","refs":{},"priority":0}]})");
    auto text = digest_of(s);
    EXPECT_NE(text.find("#### Knowledge from previous sessions\nSearch the Knowledge Base"), std::string::npos) << text;
    EXPECT_EQ(text.find("- Report "), std::string::npos);
    // Checks the end of the text, so the waiting tasks must be the last section and have no line
    // break after them.
    EXPECT_TRUE(text.ends_with("\n#### Workflow tasks waiting for room in this cycle\n- critique for trend-critic: Review HYP-0001 now"))
        << text;
}

TEST_F(Digest, HypothesisDossierAndAgreementDocument) {
    auto h = hypothesis();
    auto reviewed = review(h.id, {store::Severity::Critical, store::Severity::Major, store::Severity::Minor});
    auto const& objections = reviewed.objections;
    // Text that would break a Markdown table: the pipe must come out escaped, the line break with
    // its space as one space, and the empty response as a dash.
    update("objections", objections[0].id, {{"category", "a | b\n c"}, {"author_response", ""}});
    // Both objections have the status resolved, but the one closed by the author is shown as a
    // claim that still awaits the critic.
    update("objections", objections[1].id, {{"status", "resolved"}, {"resolved_by", "critic"}});
    update("objections", objections[2].id, {{"status", "resolved"}, {"resolved_by", "author"}});
    // 2000 characters against a limit of 1500: the dossier must show 1500 and an ellipsis.
    update("hypotheses", h.id, {{"rationale", std::string(2000, 'r')}});
    for (int i = 0; i < 25; ++i) {
        auto made = store::insert_decision(store_, {.agent_id = "cqro", .subject_kind = "hypothesis", .subject_id = h.id,
                                                    .title = "t", .decision = "D" + std::to_string(i), .rationale = "why"});
        ASSERT_TRUE(made) << made.error().fmt();
        // Gives each decision its own second, D0 at 00 up to D24 at 24, so that newest is well
        // defined. The zero in front of one-digit seconds keeps the texts in time order when
        // sorted. With 20 shown out of 25, D0 to D4 drop out and D5 comes first.
        update("decisions", made->id,
               {{"created_at", "2025-01-01T00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z"}});
    }
    auto text = ok(digest::hypothesis_dossier(store_, h.id, true));
    EXPECT_NE(text.find("- Rationale: " + std::string(1500, 'r') + "…\n"), std::string::npos);
    // The 20 newest decisions, oldest of them first.
    EXPECT_EQ(text.find(": D4 — "), std::string::npos);
    auto d5 = text.find(": D5 — "), d24 = text.find(": D24 — ");
    // Both positions must be real before they are compared, since npos is the largest value and a
    // missing D24 would pass as later.
    ASSERT_NE(d5, std::string::npos);
    ASSERT_NE(d24, std::string::npos);
    EXPECT_LT(d5, d24);
    EXPECT_NE(text.find("| " + objections[0].id + " | critical | a \\| b c | uses the close | — |"), std::string::npos) << text;
    EXPECT_NE(text.find("| " + objections[1].id + " | major |"), std::string::npos);
    EXPECT_NE(text.find(" | resolved |\n"), std::string::npos);
    EXPECT_NE(text.find(" | resolved (claimed by author, awaiting critic) |\n"), std::string::npos);
    EXPECT_NE(text.find("## Author's final statement\n\n(none yet)"), std::string::npos);
    // An unknown id gives a sentence for the agent to read, not a store error.
    EXPECT_EQ(ok(digest::hypothesis_dossier(store_, "HYP-9999", false)), "HYP-9999 was not found.");
}

TEST_F(Digest, StrategyVersionAndBacktestContext) {
    auto made = strategy();
    auto const& version = made.version.id;
    for (int i = 0; i < 12; ++i) backtest(version);
    auto text = ok(digest::strategy_version_section(store_, version));
    EXPECT_NE(text.find("\"Breakout\" version 1 (" + version + ")"), std::string::npos) << text;
    // Cuts from the heading on; if the heading is missing, find gives npos and substr throws,
    // which fails the test.
    auto listed = text.substr(text.find("Backtests of this version:\n"));
    // The heading's own line break is one of the ten, so the twelve backtests stored above can't
    // all have a line.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 10);

    ASSERT_TRUE(store::freeze_strategy_version(store_, version));
    auto bt = backtest(version, store::BacktestMode::FinalHoldout);
    // Stored with prices first, yet shown sorted by name. The 16-character version is cut to its
    // first 12, and v2, being shorter, stays whole.
    update("backtests", bt.id, {{"data_versions", "{\"prices\":\"0123456789abcdef\",\"cot\":\"v2\"}"}});
    auto context = ok(digest::backtest_context(store_, bt.id));
    EXPECT_NE(context.find("\nData versions: cot=v2, prices=0123456789ab\n"), std::string::npos) << context;
    EXPECT_NE(context.find("This is a final-holdout evaluation"), std::string::npos);
    EXPECT_NE(context.find("Plan:\n```json\n{\n  \"folds\": 3\n}\n```\n"), std::string::npos);
    EXPECT_EQ(ok(digest::backtest_context(store_, "BT-9999")), "BT-9999 was not found.");

    auto fresh = strategy("Fresh");
    // Without backtests the heading is left out altogether, not followed by an empty list.
    auto none = ok(digest::strategy_version_section(store_, fresh.version.id));
    EXPECT_EQ(none.find("Backtests of this version"), std::string::npos);
}

TEST_F(Digest, RefsContextAndTheContextByKind) {
    auto s = session();
    auto plain = task(s);
    EXPECT_EQ(ok(digest::refs_context(store_, plain)), "none");
    auto child = task(s, "trend", TaskKind::Research, 1, Refs{.experiment_id = "EXP-404"});
    update("tasks", child.id, {{"parent_id", plain.id}});
    // child was copied before parent_id was set, so the task is read again. The two stars unwrap
    // the store's result and then the row inside it.
    auto delegated = **store::find_task(store_, child.id);
    // The experiment EXP-404 doesn't exist and adds nothing to the text; the line about the parent
    // task is all that remains.
    EXPECT_EQ(ok(digest::refs_context(store_, delegated)), "Delegated from " + plain.id + " (research task of trend): Task");

    auto agent = fixture_agent("trend-critic", "Trend Critic");
    // The agent and the limits are the same for each task, so the task's kind and refs are what
    // can change the context.
    auto brief = [&](store::LabTask const& t) { return ok(digest::build_task_brief(store_, {}, full(s), t, agent, 1800, 60)); };
    auto critique = task(s, "trend-critic", TaskKind::Critique);
    EXPECT_NE(brief(critique).find("### Context\nnone\n"), std::string::npos);
    auto audit = task(s, "audit-data", TaskKind::Audit);
    EXPECT_NE(brief(audit).find("### Context\nnone\n"), std::string::npos);
    // A reference to a record that isn't there must end as none, the same as having no reference,
    // and not fail the brief.
    auto bt = task(s, "bt", TaskKind::Backtest, 1, Refs{.experiment_id = "EXP-404"});
    EXPECT_NE(brief(bt).find("### Context\nnone\n"), std::string::npos);
}

TEST_F(Digest, TheGenericBriefWithItsValues) {
    // Fixes the built-in template's length in bytes, so an edit that changes its length fails
    // here.
    EXPECT_EQ(digest::generic_template.size(), 555u);
    auto s = session();
    auto h = hypothesis();
    auto reviewed = review(h.id, {store::Severity::Major, store::Severity::Minor, store::Severity::Info});
    // The resolved one is the most severe of the three, which shows that status is sorted before
    // severity: the open minor and info objections come first and this one last.
    update("objections", reviewed.objections[0].id, {{"status", "resolved"}});
    auto revision = task(s, "trend", TaskKind::Revision, 3, Refs{.hypothesis_id = h.id});
    auto agent = fixture_agent("trend", "Trend Researcher");
    agent.code = "TR";
    agent.title = "Trend Researcher";
    auto table = ok(digest::objections_table(store_, revision));
    auto first = table.find(reviewed.objections[1].id), second = table.find(reviewed.objections[2].id),
         resolved = table.find(reviewed.objections[0].id);
    EXPECT_LT(first, second);
    EXPECT_LT(second, resolved);
    EXPECT_TRUE(table.starts_with("| id | severity | category | status | objection | author response | critic note |\n"));

    auto values = digest::brief_values(store_, full(s), revision, agent, "ctx", table, 1800, 42);
    // Checked before the lookups below, because operator[] on a map adds a missing key and would
    // hide a value that was not set. The thirteen are the names the shipped templates may use.
    EXPECT_EQ(values.size(), 13u);
    EXPECT_EQ(values["agent"], "trend (TR) Trend Researcher");
    // 1800 seconds are the 30m of the task, while the session part reads as under a minute because
    // there is no deadline.
    EXPECT_EQ(values["time_left"], "under a minute left in session; this task 30m");
    EXPECT_EQ(values["refs"], "{\"hypothesisId\":\"" + h.id + "\"}");
    // The task has no parent, so it counts as created by the orchestrator.
    EXPECT_EQ(values["delegated_by"], "orchestrator");
    EXPECT_EQ(values["tool_budget"], "42");
    // Comes from the task, which was made for cycle 3, and not from its session, which is at cycle
    // 1.
    EXPECT_EQ(values["cycle"], "3");
    EXPECT_EQ(values["session"], s + " · Session " + s + " · 1h (1h 0m) · started 2025-03-04T04:06:07.089Z · deadline — · status running");
    EXPECT_EQ(values["mission"], "Mission (M-001)\nObjective: obj\nMarkets: SPY\nHoldout start: not frozen yet — it is frozen at "
                                 "the first successful price sync (the last 25 % of the common history)");
    LogCapture logs;
    // No templates are passed, so the generic brief is filled and a log line names the kind that
    // had none.
    auto brief = digest::fill_brief({}, TaskKind::Revision, values);
    EXPECT_TRUE(brief.starts_with("### Task: Task\n- Kind: revision · cycle 3\n- Agent: trend (TR) Trend Researcher · created by orchestrator\n"));
    EXPECT_TRUE(logs.contains("no brief template for task kind revision; using the generic brief"));
}

TEST_F(Digest, TheInitialBriefOnlyForEarlyPlans) {
    // After the C++ and JSON escapes are read, the brief holds a CRLF and headings of two depths.
    // Both headings must come out at level three and the CRLF as a plain line break.
    update("missions", "M-001",
           {{"definition", "{\"initialBrief\":\"## Goal\\r\\nFind edges.\\n# Scope\\nSPY only\"}"}});
    auto s = session("running", 0);
    auto plan = task(s, "cqro", TaskKind::Plan, 0);
    auto agent = fixture_agent("cqro", "CQRO");
    auto mission = digest::brief_values(store_, full(s), plan, agent, "", "", 1500, 60)["mission"];
    EXPECT_TRUE(mission.ends_with("\n\n#### Initial brief\n### Goal\nFind edges.\n### Scope\nSPY only")) << mission;
    // Only the session moves on; the plan task keeps cycle 0. The brief disappears all the same,
    // so it is the session's cycle that decides.
    update("sessions", s, {{"cycle", 2}});
    mission = digest::brief_values(store_, full(s), plan, agent, "", "", 1500, 60)["mission"];
    EXPECT_EQ(mission.find("Initial brief"), std::string::npos);
}

TEST(BriefTemplates, SectionsHeadersAndTheFill) {
    // Covers the parser's edges: text before the first heading is dropped, CRLF becomes LF, bodies
    // are trimmed, and of two audit sections the last wins. Headings with a capital or a hyphen in
    // the kind don't open a section, so they stay as text in the plan template.
    auto map = digest::parse_templates("dropped\r\n## template: plan\r\nAgent: {{ agent }}\n## template: Plan\n"
                                       "## template: re-view\n\n## template: audit  \n  kept  \n## template: audit\nsecond\n");
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["plan"], "Agent: {{ agent }}\n## template: Plan\n## template: re-view");
    EXPECT_EQ(map["audit"], "second");

    digest::BriefValues values{{"agent", "trend (TR) {{kind}}"}, {"kind", "plan"}};
    LogCapture logs;
    // The fill makes one pass: {{kind}} inside the agent's value is left as it is. An unknown name
    // becomes none with a log line, and an unclosed placeholder is copied unchanged.
    EXPECT_EQ(digest::fill_template("Agent: {{ agent }}; {{colour}}; {{kind", values), "Agent: trend (TR) {{kind}}; none; {{kind");
    EXPECT_TRUE(logs.contains("brief template placeholder {{colour}} has no value"));
    EXPECT_EQ(digest::fill_brief(map, TaskKind::Plan, values), "Agent: trend (TR) {{kind}}\n## template: Plan\n## template: re-view");
}

TEST(BriefTemplates, TheFileIsReadAgainAfterThirtySeconds) {
    orvo::test::TempDir dir;
    // The stream is a temporary, so the file is closed and its text written out before the next
    // statement reads it. Opening it this way also empties the old content.
    auto write = [&](std::string const& text) { std::ofstream(dir.path() / "brief-templates.md") << text; };
    write("## template: plan\nfirst");
    auto clock = std::make_shared<orvo::test::ManualClock>();
    // The cache measures age by this clock, so the test moves time without sleeping.
    digest::TemplateCache cache(clock);
    EXPECT_EQ(cache.read(dir.path())->at("plan"), "first");
    write("## template: plan\nsecond");
    // At 29 seconds the old text is still served although the file has changed; one more second
    // reaches 30 and the file is read again.
    clock->advance(std::chrono::seconds(29));
    EXPECT_EQ(cache.read(dir.path())->at("plan"), "first");
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(cache.read(dir.path())->at("plan"), "second");

    // A missing file is logged once per load and gives no templates.
    LogCapture logs;
    // Asking for another folder reads it at once, though the clock has not moved since the last
    // load.
    auto missing = cache.read(dir.path() / "nowhere");
    EXPECT_TRUE(missing->empty());
    EXPECT_TRUE(logs.contains("using generic briefs"));
    // Having no folder at all also gives an empty map, but is logged with a message of its own.
    EXPECT_TRUE(cache.read(std::nullopt)->empty());
    EXPECT_TRUE(logs.contains("the lab prompts folder was not found; using generic briefs"));
}

TEST(BriefTemplates, TheShippedFileCoversEveryKindWithKnownPlaceholders) {
    // If the file can't be opened the text stays empty, and the count of templates below fails.
    std::ifstream in(std::string(ORVO_LAB_SOURCE_DIR) + "/prompts/brief-templates.md");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto map = digest::parse_templates(text);
    EXPECT_EQ(map.size(), 11u);
    digest::BriefValues values;
    // An empty value still counts as a value, so a placeholder logged as having none must be a
    // name outside this list.
    for (auto name : {"mission", "session", "agent", "task_title", "instructions", "delegated_by", "digest", "refs",
                      "objections", "time_left", "tool_budget", "cycle", "kind"})
        values[name] = "";
    LogCapture logs;
    for (auto const& [kind, body] : map) {
        auto filled = digest::fill_template(body, values);
        // Finds placeholders that were opened but not closed, since the fill leaves those in the
        // text; the log check after the loop finds the unknown names.
        EXPECT_EQ(filled.find("{{"), std::string::npos) << kind;
    }
    EXPECT_FALSE(logs.contains("has no value"));
}

}  // namespace
}  // namespace orvo::lab::test
