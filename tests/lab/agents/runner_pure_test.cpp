/*
 * Checks the runner's decisions as plain functions of their inputs, without starting a child. The
 * tests follow a run: choosing its environment, command line and tool server config, turning
 * stdout lines into actions, then naming the outcome. StreamState links the last two steps: each
 * parsed line may update it and return actions, and classify_outcome later reads it through a
 * pointer, together with the finish report, interrupt reason and last error line. Many tests are
 * tables whose rows pin which rule wins when several could apply. The last tests cover how stored
 * server settings and verification records are read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/home/lookups.h"
#include "lab/agents/tools/registration.h"
#include "lab/agents/runner/child.h"
#include "lab/agents/runner/env.h"
#include "lab/agents/runner/failure.h"
#include "lab/agents/runner/outcome.h"
#include "lab/agents/runner/stream_state.h"
#include "storage/write_atomic.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace runner;
namespace protocol = claude::protocol;

TEST(RunnerEnv, KeepsAccountVariablesAndDropsSecrets) {
    struct Case {
        char const* name;
        bool kept;
    };
    // Names are matched without regard to case, and the underscore belongs to the secret endings:
    // TOKEN is kept but _TOKEN is dropped, and SECRETS_DIR stays because the word is not at its
    // end. The two Claude account variables are kept although their endings match, while
    // SEC_USER_AGENT is dropped without such an ending.
    Case const cases[] = {{"fred_api_key", false},  {"Fred_Api_Key", false},          {"ANTHROPIC_API_KEY", true},
                          {"CLAUDE_CODE_OAUTH_TOKEN", true}, {"GITHUB_TOKEN", false}, {"AWS_SECRET", false},
                          {"DB_PASSWORD", false},   {"S3_ACCESS_KEY", false},         {"OPENAI_API_KEY", false},
                          {"TOKEN", true},          {"PATH", true},                   {"SECRETS_DIR", true},
                          {"_TOKEN", false},        {"SEC_USER_AGENT", false},        {"socrata_app_token", false},
                          {"", true}};
    for (auto const& c : cases)
        EXPECT_EQ(keep_env_var(c.name), c.kept) << c.name;
}

TEST(RunnerEnv, AppendsTheThreeLabPairsLast) {
    // The lower-case mcp_tool_timeout and the "true" for ENABLE_TOOL_SEARCH must both vanish, or
    // the child would get two competing values for one setting.
    claude::ChildEnv env = {{"PATH", "/usr/bin"}, {"mcp_tool_timeout", "60000"}, {"GITHUB_TOKEN", "x"},
                            {"ANTHROPIC_API_KEY", "k"}, {"ENABLE_TOOL_SEARCH", "true"}};
    claude::ChildEnv want = {{"PATH", "/usr/bin"},
                             {"ANTHROPIC_API_KEY", "k"},
                             {"ENABLE_TOOL_SEARCH", "false"},
                             {"MCP_TOOL_TIMEOUT", "900000"},
                             {"CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT", "900000"}};
    EXPECT_EQ(agent_env_from(env), want);
}

TEST(RunnerEnv, RunProfilesDropWebUnlessAllowed) {
    std::vector<std::string> profiles = {"core", "web", "data"};
    EXPECT_EQ(run_profiles(profiles, false), (std::vector<std::string>{"core", "data"}));
    EXPECT_EQ(run_profiles(profiles, true), profiles);
    // Profile names are compared exactly, so "Web" is not the web profile and stays.
    EXPECT_EQ(run_profiles({"Web"}, false), (std::vector<std::string>{"Web"}));
}

TEST(RunnerLaunch, CommandLineOfAnAttempt) {
    // The model is trimmed, the blank effort leaves out --effort altogether, and without a session
    // there is no --resume.
    auto fresh = build_claude_args("/r/mcp.json", "/r/system.md", " opus ", "  ", false, std::nullopt);
    std::vector<std::string> want = {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                     "--verbose", "--include-partial-messages", "--permission-prompt-tool=stdio",
                                     "--mcp-config", "/r/mcp.json", "--strict-mcp-config", "--setting-sources", "",
                                     "--system-prompt-file", "/r/system.md", "--model", "opus", "--tools", "",
                                     "--allowedTools", "mcp__lab"};
    EXPECT_EQ(fresh, want);

    auto resumed = build_claude_args("/m", "/s", " ", " high ", true, std::string("sess-1"));
    // The last eight arguments are four flag and value pairs. They show that allowing web changes
    // the --tools value but not --allowedTools, and that --resume comes at the very end.
    std::vector<std::string> tail(resumed.end() - 8, resumed.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--effort", "high", "--tools", "WebSearch,WebFetch", "--allowedTools",
                                              "mcp__lab", "--resume", "sess-1"}));
    // The tail cannot show that a blank model drops its flag, so the whole command line is
    // searched.
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "--model"), 0);
}

TEST(RunnerLaunch, GoldenMcpConfigListsLabBeforeMassive) {
    lookups::MassiveMcpServer massive{"https://mcp.example.test/", {{"X-Key", "v"}}, true};
    // The port goes into the lab URL and the token into its Authorization header; the second
    // server's entry is passed in ready-made.
    auto config = tools::run_mcp_config(4321, "abc", lookups::massive_entry(massive));
    auto text = storage::render_json_pretty(config);
    ASSERT_TRUE(text);
    // The comparison is on exact text, so indentation and key order count too. Keys are in
    // alphabetical order within each object, which also puts lab first.
    EXPECT_EQ(*text, R"({
  "mcpServers": {
    "lab": {
      "alwaysLoad": true,
      "headers": {
        "Authorization": "Bearer abc"
      },
      "timeout": 900000,
      "type": "http",
      "url": "http://127.0.0.1:4321/lab/tools"
    },
    "massive": {
      "headers": {
        "X-Key": "v"
      },
      "type": "http",
      "url": "https://mcp.example.test/"
    }
  }
})");
    // Without a port there is no lab entry, yet mcpServers is still present as an empty object.
    EXPECT_EQ(tools::run_mcp_config(std::nullopt, "abc", std::nullopt), json({{"mcpServers", json::object()}}));
}

TEST(RunnerLaunch, TokensAreFreshLowerHex) {
    auto a = tools::new_run_token();
    auto b = tools::new_run_token();
    EXPECT_NE(a, b);
    for (auto const& token : {a, b}) {
        // Length comes first because an empty token would pass the character check below. 64 hex
        // digits carry 32 bytes.
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
}

TEST(RunnerFailure, ClassifiesTextsCodesAndStatuses) {
    using K = FailureKind;
    // The inputs of one classification: the failure text, then an optional error code, HTTP status
    // and terminal reason.
    struct Case {
        char const* text;
        std::optional<std::string_view> code;
        std::optional<std::int64_t> status;
        std::optional<std::string_view> reason;
        K want;
    };
    // Rows with two signals fix the precedence. "rate limit and billing" is a rate limit, a low
    // credit balance outranks an invalid key, and the text "usage limit" outranks status 503. The
    // word "model" alone does not make a model unavailable, as "model overloaded" shows. An
    // unknown code or a 402 with neutral text falls through to Other.
    Case const cases[] = {
        {"You've HIT YOUR LIMIT", {}, {}, {}, K::RateLimit},
        {"rate limit and billing", {}, {}, {}, K::RateLimit},
        {"credit balance too low; invalid api key", {}, {}, {}, K::Billing},
        {"nothing here", "overloaded", {}, {}, K::Overloaded},
        {"nothing here", "something_else", {}, {}, K::Other},
        {"the model does not exist", {}, {}, {}, K::ModelUnavailable},
        {"model overloaded", {}, {}, {}, K::Overloaded},
        {"nothing", {}, 402, {}, K::Other},
        {"nothing", {}, 401, {}, K::Auth},
        {"nothing", {}, 403, {}, K::Auth},
        {"nothing", {}, 503, {}, K::Overloaded},
        {"usage limit", {}, 503, {}, K::RateLimit},
        {"nothing", {}, {}, "blocking_limit", K::RateLimit},
        {"nothing", {}, {}, "prompt_too_long", K::PromptTooLong},
        {"Prompt is too long", {}, {}, {}, K::PromptTooLong},
        {"Please run /login", {}, {}, {}, K::Auth},
        {"x", "billing_error", {}, {}, K::Billing},
    };
    for (auto const& c : cases)
        EXPECT_EQ(classify_failure(c.text, c.code, c.status, c.reason), c.want) << c.text;
}

TEST(RunnerFailure, AbortedResultsAreNoFailure) {
    protocol::Result result;
    result.is_error = true;
    // An aborted run still carries is_error, so the terminal reason has to be looked at as well.
    // Any other reason tried here, or none at all, leaves the error a failure.
    result.terminal_reason = "aborted_streaming";
    EXPECT_FALSE(failed_result(result));
    result.terminal_reason = "max_turns";
    EXPECT_TRUE(failed_result(result));
    result.terminal_reason.reset();
    EXPECT_TRUE(failed_result(result));
    result.is_error = false;
    EXPECT_FALSE(failed_result(result));

    protocol::Result missing;
    // The match may sit in any entry of errors, here the second, and may be followed by more text.
    missing.errors = {"x", "No conversation found with session ID: 1"};
    EXPECT_TRUE(is_missing_conversation(missing));
    // This match is case-sensitive, unlike the one for failure texts.
    missing.errors = {"no conversation found"};
    EXPECT_FALSE(is_missing_conversation(missing));
    // The result text is searched too, even when errors holds nothing that matches.
    missing.result = "No conversation found";
    EXPECT_TRUE(is_missing_conversation(missing));
}

TEST(RunnerStream, InitEventChecksTheSubscriptionAndTheLabServer) {
    auto lab = [](json status) { return json::array({{{"name", "lab"}, {"status", status}}}); };
    // actions counts the InitRecorded that comes first in every row, so 1 means that no problem
    // was found and 2 that one was reported.
    struct Case {
        UsageMode mode;
        json init;
        std::size_t actions;
        std::optional<std::string> mismatch;
        std::optional<std::string> fatal;
    };
    std::string missing = "The lab tool server is missing from the run.";
    // Mode 0 checks apiKeySource, where "none" or no value passes; mode 1 ignores it. The row with
    // ANTHROPIC_API_KEY has no server list but no fatal error either, so a mismatch ends the
    // checks early. A pending lab server is accepted. With two entries named lab the first
    // decides: connected then failed passes, while one without a status counts as missing even if
    // a connected one follows. "Lab" is a different name.
    Case const cases[] = {
        {0, {{"mcp_servers", lab("connected")}}, 1, {}, {}},
        {0, {{"apiKeySource", "none"}, {"mcp_servers", lab("pending")}}, 1, {}, {}},
        {0, {{"apiKeySource", ""}, {"mcp_servers", lab("connected")}}, 2, "", {}},
        {0, {{"apiKeySource", "ANTHROPIC_API_KEY"}}, 2, "ANTHROPIC_API_KEY", {}},
        {1, {{"apiKeySource", "ANTHROPIC_API_KEY"}, {"mcp_servers", lab("connected")}}, 1, {}, {}},
        {1, {{"mcp_servers", lab("failed")}}, 2, {}, "The lab tool server did not connect (status failed)."},
        {1, {{"mcp_servers", lab("needs-auth")}}, 2, {}, "The lab tool server did not connect (status needs-auth)."},
        {1, {{"mcp_servers", json::array({{{"name", "Lab"}, {"status", "connected"}}})}}, 2, {}, missing},
        {1, {{"mcp_servers", json::array({{{"name", "lab"}}, {{"name", "lab"}, {"status", "connected"}}})}}, 2, {}, missing},
        {1, {{"mcp_servers", json::array({{{"name", "lab"}, {"status", "connected"}}, {{"name", "lab"}, {"status", "failed"}}})}}, 1, {}, {}},
        {1, {{"mcp_servers", json::object()}}, 2, {}, missing},
    };
    for (auto const& c : cases) {
        StreamState state(c.mode);
        auto actions = on_init_event(state, c.init);
        // Fatal on a wrong count, because the lines below index into actions.
        ASSERT_EQ(actions.size(), c.actions) << c.init.dump();
        EXPECT_TRUE(std::holds_alternative<action::InitRecorded>(actions[0]));
        EXPECT_EQ(state.api_key_mismatch, c.mismatch) << c.init.dump();
        EXPECT_EQ(state.fatal_error, c.fatal) << c.init.dump();
        // A fatal error is both kept in the state and sent out as an action, with the same text.
        if (c.fatal) {
            EXPECT_EQ(std::get<action::RunError>(actions[1]).text, *c.fatal);
        }
    }

    StreamState state(1);
    // The number among the tools is skipped and the strings around it are kept.
    on_init_event(state, {{"session_id", "s1"}, {"tools", json::array({"Read", 3, "mcp__lab__lab_context"})}});
    EXPECT_EQ(state.session_id, "s1");
    EXPECT_EQ(state.tools, (std::vector<std::string>{"Read", "mcp__lab__lab_context"}));
    // A later init event replaces the earlier one and does not merge with it: tools that are not
    // an array clear the list, and a missing session_id clears the session.
    on_init_event(state, {{"tools", "Read"}});
    EXPECT_TRUE(state.tools.empty());
    EXPECT_FALSE(state.session_id);
}

TEST(RunnerStream, PermissionPolicy) {
    std::vector<std::string> web = {"core", "web"};
    std::vector<std::string> data = {"data"};
    struct Case {
        char const* tool;
        std::vector<std::string> const* profiles;
        bool web_allowed;
        bool allow;
        std::string reason;
    };
    // Tools with the exact prefix mcp__lab__ pass without a matching profile; "mcp__Lab__x" does
    // not have it. Web tools need both the setting and the web profile, and each refusal names the
    // one that is absent. The mcp__massive__ tools need the data profile and ignore the web
    // setting, but their authentication tools are refused even with that profile.
    Case const cases[] = {
        {"mcp__lab__lab_context", &data, false, true, ""},
        {"Bash", &web, true, false,
         "Bash is not available to lab agents (no shell, files or other tools); use the lab tools (mcp__lab__\u2026)."},
        {"WebSearch", &web, false, false,
         "WebSearch is turned off in the lab settings for this run; work with the lab tools."},
        {"WebSearch", &web, true, true, ""},
        {"WebFetch", &data, true, false, "WebFetch is not part of your role; work with the lab tools."},
        {"mcp__massive__AuthenticateMe", &data, true, false,
         "Massive authentication tools are never used by agents; the owner signs in to Massive in Data Sources."},
        {"mcp__massive__get_aggs", &data, false, true, ""},
        {"mcp__massive__get_aggs", &web, false, false,
         "Massive MCP tools are only for roles with data access; use the lab tools."},
        {"mcp__Lab__x", &data, false, false,
         "mcp__Lab__x is not available to lab agents (no shell, files or other tools); use the lab tools (mcp__lab__\u2026)."},
    };
    for (auto const& c : cases) {
        auto d = permission_decision(c.tool, *c.profiles, c.web_allowed);
        EXPECT_EQ(d.allow, c.allow) << c.tool;
        EXPECT_EQ(d.reason, c.reason) << c.tool;
    }
}

TEST(RunnerStream, LinesBecomeActions) {
    // One state runs through the whole test, so the order of the steps matters: a tool result
    // finds its name only if the call was seen before.
    StreamState state(1);
    auto line = [&](json value) { return line_actions(state, value.dump()); };
    // Text that is not JSON, and JSON that is not an object, are passed over without an action or
    // an error.
    EXPECT_TRUE(line_actions(state, "not json").empty());
    EXPECT_TRUE(line_actions(state, "[1]").empty());

    // Three blocks give two actions: the blank text is dropped, and " hi " is trimmed. The tool
    // call has no input and reports null, whereas a permission request without input, further
    // down, reports an empty object.
    auto call = line({{"type", "assistant"},
                      {"message", {{"content", json::array({{{"type", "text"}, {"text", "  "}},
                                                            {{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}},
                                                            {{"type", "text"}, {"text", " hi "}}})}}}});
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(std::get<action::ToolCall>(call[0]).input, json());
    EXPECT_EQ(std::get<action::AgentText>(call[1]).text, "hi");
    EXPECT_EQ(state.pending_tool_uses.size(), 1u);

    // A result for an id never seen is still reported, without a name, and the pending call t1
    // stays open.
    auto unknown = line({{"type", "user"},
                         {"message", {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "zz"}}})}}}});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(std::get<action::ToolResult>(unknown[0]).name, "");
    EXPECT_EQ(state.pending_tool_uses.size(), 1u);

    // The result carries only the id, so the name Read comes from the pending call, which is then
    // removed. The preview joins plain strings and text members with a newline and skips the
    // number 3.
    auto result = line({{"type", "user"},
                        {"message", {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"},
                                                               {"is_error", true},
                                                               {"content", json::array({"a", {{"text", "b"}}, 3})}}})}}}});
    auto const& r = std::get<action::ToolResult>(result[0]);
    EXPECT_EQ(r.name, "Read");
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.preview, "a\nb");
    EXPECT_TRUE(state.pending_tool_uses.empty());

    // Text of a message marked with an error is not sent out as agent text. It is held in the
    // state with its code, where the outcome can later draw on it.
    auto errored = line({{"type", "assistant"}, {"error", "rate_limit"},
                         {"message", {{"content", json::array({{{"type", "text"}, {"text", "limit hit"}}})}}}});
    EXPECT_TRUE(errored.empty());
    ASSERT_TRUE(state.last_assistant_error);
    EXPECT_EQ(state.last_assistant_error->text, "limit hit");
    EXPECT_EQ(state.last_assistant_error->code, "rate_limit");

    auto retry = line({{"type", "system"}, {"subtype", "api_retry"}, {"attempt", 2}, {"max_retries", 10}});
    EXPECT_EQ(std::get<action::ApiRetry>(retry[0]).text, "Claude API retry 2/10 (status ?)");
    // An attempt that is not a number and a missing max_retries both read as 0, so a malformed
    // retry event still gives a message.
    retry = line({{"type", "system"}, {"subtype", "api_retry"}, {"attempt", "x"}, {"error_status", 529}});
    EXPECT_EQ(std::get<action::ApiRetry>(retry[0]).text, "Claude API retry 0/0 (status 529)");

    auto ask = line({{"type", "control_request"}, {"request_id", "r1"}, {"request", {{"subtype", "can_use_tool"}}}});
    EXPECT_EQ(std::get<action::PermissionRequest>(ask[0]).input, json::object());
    // A control request of another kind is not dropped: it yields an action that carries its
    // request id.
    auto other = line({{"type", "control_request"}, {"request_id", "r2"}, {"request", {{"subtype", "hook"}}}});
    EXPECT_EQ(std::get<action::UnsupportedControl>(other[0]).request_id, "r2");

    // Leaves t2 pending on purpose, so that the result line below has something to clear.
    line({{"type", "assistant"}, {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", "t2"}, {"name", "X"}}})}}}});
    auto done = line({{"type", "result"}, {"session_id", "from-result"}, {"is_error", false}});
    EXPECT_TRUE(std::holds_alternative<action::ResultReceived>(done[0]));
    EXPECT_EQ(state.session_id, "from-result");
    EXPECT_TRUE(state.pending_tool_uses.empty());
}

TEST(RunnerStream, RateLimitEvents) {
    auto event = [](json info) { return json{{"type", "rate_limit_event"}, {"rate_limit_info", info}}.dump(); };
    StreamState state(0);
    // A plain "allowed" event produces nothing to report.
    EXPECT_TRUE(line_actions(state, event({{"status", "allowed"}})).empty());

    // The limit type is put into the text with its underscore turned into a space.
    auto warn = line_actions(state, event({{"status", "allowed_warning"}, {"rateLimitType", "seven_day"}}));
    EXPECT_EQ(std::get<action::RateLimitWarning>(warn[0]).text, "Claude seven day usage is close to its limit.");

    // 2025-01-02 03:04:05 UTC in seconds and in milliseconds.
    line_actions(state, event({{"status", "rejected"}, {"resetsAt", 1735787045}}));
    auto seconds = state.rate_limit->message;
    // The value is 1000 times the one before. Equal messages show that the unit is told from the
    // size of the number.
    line_actions(state, event({{"status", "rejected"}, {"resetsAt", 1735787045000LL}}));
    EXPECT_EQ(state.rate_limit->message, seconds);
    // Without a rateLimitType the word "usage" stands in for the type, which is why it appears
    // twice. The time is cut to the minute, so 03:04:05 reads 03:04.
    EXPECT_EQ(seconds, "Claude usage usage limit reached (status rejected) (resets 2025-01-02 03:04 UTC).");

    // Overage outweighs the status: even "allowed" becomes a rate limit here. The negative reset
    // time is discarded, and the new note replaces the one from the rejected event.
    auto overage = line_actions(state, event({{"status", "allowed"}, {"isUsingOverage", true}, {"resetsAt", -5}}));
    EXPECT_TRUE(std::holds_alternative<action::RateLimited>(overage[0]));
    EXPECT_EQ(state.rate_limit->message,
              "Your Claude plan's included usage usage is used up and Claude Code would continue on paid extra usage; "
              "Orvo never uses that silently, so research waits.");
    EXPECT_FALSE(state.rate_limit->resets_at);

    // Times past the clock's end (the year 2262), in seconds and in milliseconds, are no reset time.
    for (double at : {9'300'000'000.0, 9'300'000'000'000.0, 253'402'300'799'000.0, 1e300}) {
        SCOPED_TRACE(at);
        // Signed 64-bit nanoseconds end near 9,223,372,036 seconds. 9.3e9 is past that as seconds,
        // and 9.3e12 is the same moment in milliseconds. The limit is still recorded; just its
        // reset time and the "resets" part of the message are left out.
        line_actions(state, event({{"status", "rejected"}, {"resetsAt", at}}));
        EXPECT_FALSE(state.rate_limit->resets_at);
        EXPECT_EQ(state.rate_limit->message, "Claude usage usage limit reached (status rejected).");
    }
    // The last whole second before it still is one.
    line_actions(state, event({{"status", "rejected"}, {"resetsAt", 9'200'000'000LL}}));
    EXPECT_TRUE(state.rate_limit->resets_at);
}

TEST(RunnerOutcome, ClassificationOrder) {
    StreamState base(0);
    // Builds the inputs anew for each call, so one case cannot leak into the next. They hold the
    // stream by pointer, which is enough because the outcome is computed before the lambda
    // returns.
    auto classify = [](StreamState const& s, auto&& adjust) {
        OutcomeInputs in;
        in.stream = &s;
        in.model = "opus";
        adjust(in);
        return classify_outcome(in);
    };
    auto none = [](OutcomeInputs&) {};

    StreamState mismatch = base;
    mismatch.api_key_mismatch = "ANTHROPIC_API_KEY";
    // A key mismatch wins even over a finish report that says completed.
    auto billing = classify(mismatch, [](OutcomeInputs& in) { in.finish = FinishReport{"s", "completed", {}}; });
    EXPECT_EQ(describe(billing), "Claude Code reported apiKeySource \"ANTHROPIC_API_KEY\" instead of the subscription");

    StreamState limited = base;
    limited.rate_limit = RateLimitNote{"limit", {}};
    // The same limited state gives two outcomes: an interrupt reason comes before the rate limit,
    // and without one the limit decides.
    EXPECT_TRUE(std::holds_alternative<outcome::Interrupted>(
        classify(limited, [](OutcomeInputs& in) { in.interrupt_reason = "Orvo is closing"; })));
    EXPECT_TRUE(std::holds_alternative<outcome::RateLimit>(classify(limited, none)));

    StreamState aborted = base;
    aborted.result = protocol::Result{};
    aborted.result->is_error = true;
    // An aborted result is no failure, so the run falls through to NoFinish although is_error is
    // set.
    aborted.result->terminal_reason = "aborted_tools";
    EXPECT_TRUE(std::holds_alternative<outcome::NoFinish>(classify(aborted, none)));

    // With no result in the stream, the last error line is the remaining clue. A lost conversation
    // is recognised there; other text is trimmed and quoted in brackets, and without any the
    // message ends after "unexpectedly".
    auto stopped = classify(base, [](OutcomeInputs& in) { in.last_stderr = "Error: No conversation found with id"; });
    EXPECT_EQ(describe(stopped), "Claude Code no longer has this task's conversation.");
    EXPECT_EQ(describe(classify(base, [](OutcomeInputs& in) { in.last_stderr = "  boom \n"; })),
              "Claude Code stopped unexpectedly (boom).");
    EXPECT_EQ(describe(classify(base, none)), "Claude Code stopped unexpectedly.");

    StreamState missing = base;
    missing.result = protocol::Result{};
    missing.result->is_error = true;
    // The same lost conversation, this time reported through a failed result, must also lead to
    // ResumeFailed.
    missing.result->errors = {"No conversation found with session ID: x"};
    EXPECT_TRUE(std::holds_alternative<outcome::ResumeFailed>(classify(missing, none)));

    StreamState model = base;
    // No result arrived, so the assistant error kept from the stream decides. The model name in
    // the message comes from the inputs, not from the error.
    model.last_assistant_error = AssistantError{"There's an issue with the selected model", std::string("model_not_found")};
    auto unavailable = classify(model, none);
    ASSERT_TRUE(std::holds_alternative<outcome::ModelUnavailable>(unavailable));
    EXPECT_TRUE(describe(unavailable).starts_with("The model \"opus\" is not available: "));

    EXPECT_EQ(describe(outcome::Interrupted{"Orvo is closing"}), "interrupted: Orvo is closing");
    // The second member separates the two names: false gives the final one, true the plain
    // "failed".
    EXPECT_EQ(run_outcome_name(outcome::Failed{"x", false}), "failed_final");
    EXPECT_EQ(run_outcome_name(outcome::Failed{"x", true}), "failed");
    EXPECT_EQ(run_status(outcome::RateLimit{}), "waiting");
    EXPECT_FALSE(outcome_error_text(outcome::Finished{}));
    // Error text is capped at 1000 characters plus an ellipsis, so 1200 letters lose their last
    // 200.
    auto long_text = outcome_error_text(outcome::Failed{std::string(1200, 'a'), true});
    EXPECT_EQ(*long_text, std::string(1000, 'a') + "\u2026");
}

TEST(LabLookups, MassiveServerAmongTheOwnersEntries) {
    auto entry = [](std::string name, std::string transport, std::optional<std::string> url, bool enabled = true) {
        McpServerConfig c;
        c.name = std::move(name);
        c.transport = std::move(transport);
        c.url = std::move(url);
        c.enabled = enabled;
        return c;
    };
    // The name matches after trimming and without regard to case, and an empty header map is no
    // obstacle.
    auto blank = entry(" Massive ", "http", "https://own.example/mcp");
    blank.headers = StringMap{};
    auto found = lookups::massive_server_from({blank});
    EXPECT_TRUE(found.fromSettings);
    EXPECT_EQ(found.url, "https://own.example/mcp");
    EXPECT_TRUE(found.headers.empty());

    // The right name is not enough: a stdio entry is passed over even though it has a URL.
    EXPECT_FALSE(lookups::massive_server_from({entry("massive", "stdio", "https://own.example/")}).fromSettings);
    // An entry with another name is found through its host, compared without regard to case, and
    // its URL is returned as written.
    EXPECT_EQ(lookups::massive_server_from({entry("other", "http", "HTTPS://MCP.MASSIVE.COM/x")}).url,
              "HTTPS://MCP.MASSIVE.COM/x");
    EXPECT_FALSE(lookups::massive_server_from({entry("other", "http", "")}).fromSettings);
    // The first match is taken even when it is disabled; an enabled entry further on does not
    // replace it.
    auto first = lookups::massive_server_from(
        {entry("massive", "http", "https://first.example/", false), entry("massive", "http", "https://second.example/")});
    EXPECT_EQ(first.url, "https://first.example/");
    // A first match without a URL leads to the default address. The search does not move on to the
    // second entry, so fromSettings stays false.
    auto no_url = lookups::massive_server_from(
        {entry("massive", "http", std::nullopt), entry("massive", "http", "https://second.example/")});
    EXPECT_FALSE(no_url.fromSettings);
    EXPECT_EQ(no_url.url, lookups::massive_default_url);
}

TEST(LabLookups, StoredVerificationNeedsEveryMember) {
    // Surrounding spaces, an unknown member and a different member order are all accepted.
    auto read = lookups::read_mcp_verify(
        R"( {"tools":["a"],"checkedAt":"2025-01-01T00:00:00.000Z","status":"connected","detail":"d","x":1} )");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->tools, std::vector<std::string>{"a"});
    // Writing back uses a fixed order, whatever order was read, and leaves out the unknown x.
    EXPECT_EQ(read->to_value().dump(),
              R"({"status":"connected","detail":"d","tools":["a"],"checkedAt":"2025-01-01T00:00:00.000Z"})");
    // checkedAt is absent here, which rejects the whole record instead of filling in a default.
    EXPECT_FALSE(lookups::read_mcp_verify(R"({"status":"connected","detail":"d","tools":[]})"));
    // A repeated member is an error; neither the first nor the last value is picked.
    EXPECT_FALSE(lookups::read_mcp_verify(
        R"({"status":"a","status":"b","detail":"d","tools":[],"checkedAt":"t"})"));
    // Text after the closing brace rejects the record, while the trailing space in the first case
    // did not.
    EXPECT_FALSE(lookups::read_mcp_verify(R"({"status":"a","detail":"d","tools":[],"checkedAt":"t"} x)"));
    // All four members are present, but a size below zero is not accepted.
    EXPECT_FALSE(lookups::read_indicator_import(R"({"sha256":"a","sizeBytes":-1,"importedAt":"t","originalName":""})"));
}

}  // namespace
}  // namespace orvo::lab::test
