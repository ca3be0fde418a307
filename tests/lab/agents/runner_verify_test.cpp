/*
 * Tests the Massive MCP check from the inside out: first the parsing of status replies and the
 * wording of details, then a conversation fed JSON lines by hand, then whole runs against a shell
 * wrapper that starts a fake Claude Code script. In the conversation tests a reply goes in through
 * check.line, which gives a result once the check is decided and nothing while it goes on, and
 * whatever it queued for the child is read back from the stdin queue. In the whole runs the
 * scenario file carries the replies, so it must be written before the check starts. The last test
 * reads the stored verification and the indicator file's state from a lab's store and folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/io_context.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "claude/status.h"
#include "common/sha256.h"
#include "lab/agents/runner/child.h"
#include "lab/agents/runner/verify.h"
#include "../lab_found_fixture.h"
#include "support/await.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace runner;

std::string const label = "https://mcp.massive.com/, built-in default";

TEST(MassiveCheck, StatusEntriesInEveryShape) {
    // Two spellings of one tool, an object with a name, and a number. The bare "get_aggs" gains
    // the mcp__massive__ prefix and then equals the second entry, the object gives
    // mcp__massive__b, and 7 is dropped, so four entries become two sorted names.
    json entry = {{"name", "massive"}, {"status", "connected"},
                  {"tools", json::array({"get_aggs", "mcp__massive__get_aggs", {{"name", "b"}}, 7})}};
    // The server list is accepted under three different keys and also as a bare array.
    for (auto const& value : {json{{"mcpServers", json::array({entry})}}, json{{"mcp_servers", json::array({entry})}},
                              json{{"servers", json::array({entry})}}, json::array({entry})}) {
        auto status = massive_status_from(value);
        ASSERT_TRUE(status) << value.dump();
        EXPECT_EQ(status->status, "connected");
        EXPECT_EQ(status->tools, (std::vector<std::string>{"mcp__massive__b", "mcp__massive__get_aggs"}));
    }
    // The server name is matched by exact case, so "Massive" is not found.
    EXPECT_FALSE(massive_status_from(json::array({{{"name", "Massive"}, {"status", "connected"}}})));
    // An object where the list of servers should be counts as no entry, not as an error.
    EXPECT_FALSE(massive_status_from(json{{"mcpServers", json::object()}}));
    // A status that is not a string reads as "unknown". Missing tools stay an empty optional,
    // which is different from an empty list: it says the reply told nothing about tools.
    auto bare = massive_status_from(json::array({{{"name", "massive"}, {"status", 3}}}));
    EXPECT_EQ(bare->status, "unknown");
    EXPECT_FALSE(bare->tools);
    auto unlisted = unlisted_status(std::nullopt);
    EXPECT_EQ(massive_detail(unlisted.status, unlisted.error, 0, label),
              "Claude Code could not connect to the Massive MCP server (" + label + "): not listed by Claude Code");
    // A status without wording of its own is quoted in the detail, so it still reaches the user.
    EXPECT_EQ(massive_detail("odd", std::nullopt, 0, label), "Massive MCP status \"odd\" (" + label + ")");
    EXPECT_TRUE(massive_detail("needs-auth", std::nullopt, 0, label)
                    .find("claude mcp add --transport http massive https://mcp.massive.com/` (once)") != std::string::npos);
    // Only names with the massive prefix are kept, and they come out sorted whatever the order
    // given.
    EXPECT_EQ(massive_tools({"mcp__massive__z", "Read", "mcp__lab__x", "mcp__massive__a"}),
              (std::vector<std::string>{"mcp__massive__a", "mcp__massive__z"}));
}

// A conversation over a child handle whose input the test reads back.
struct Conversation {
    // The check keeps a plain pointer to this object's own child, so the two must live and die
    // together.
    explicit Conversation(bool api_mode) {
        child.stdin_queue = std::make_shared<core::async::Queue<StdinItem>>(io.get_executor());
        child.kill = std::make_shared<core::async::Event>(io.get_executor());
        check.api_mode = api_mode;
        check.label = label;
        check.child = &child;
    }
    // Empties the queue, so a second call returns only lines queued since the first. Items that
    // are not a StdinLine are taken off as well but not reported.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        while (auto item = child.stdin_queue->try_pop())
            if (auto const* line = std::get_if<StdinLine>(&*item))
                out.push_back(line->bytes);
        return out;
    }
    // Feeds the server list as a successful reply to request "mcp-1". An empty return means the
    // check wants to go on.
    std::optional<lookups::McpVerifyResult> status(json servers) {
        return check.line(json{{"type", "control_response"},
                               {"response", {{"subtype", "success"}, {"request_id", "mcp-1"}, {"response", {{"mcpServers", servers}}}}}}
                              .dump());
    }
    // Declared first because the queue and the event are built on its executor, and so destroyed
    // after them. No test runs it: sent() takes items with try_pop and the kill event is only
    // asked whether it is set.
    boost::asio::io_context io;
    ClaudeChild child;
    VerifyConversation check;
};

TEST(MassiveCheck, CommandLineOfTheCheck) {
    std::vector<std::string> want = {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                     "--verbose", "--permission-prompt-tool=stdio", "--mcp-config", "/w/verify.json",
                                     "--strict-mcp-config", "--setting-sources", "", "--tools", "",
                                     "--no-session-persistence", "--model", "haiku"};
    // The whole vector is compared, so a flag added, dropped or moved fails here. The path given
    // must come straight after --mcp-config.
    EXPECT_EQ(verify_args("/w/verify.json"), want);
}

TEST(MassiveCheck, ConnectedWithoutToolsAsksOneTurnOnlyOnASubscription) {
    json connected = json::array({{{"name", "massive"}, {"status", "connected"}}});
    Conversation subscription(false);
    EXPECT_FALSE(subscription.status(connected));
    // A repeated "connected" reply must not ask for another turn; the size of 1 below covers both
    // replies.
    EXPECT_FALSE(subscription.status(connected));
    auto sent = subscription.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Reply with OK."), std::string::npos);
    // The init event supplies the tool names that the status reply lacked. An apiKeySource of
    // "none" is accepted on a subscription, and "Read" is left out because it is not a Massive
    // tool.
    auto ended = subscription.check.line(json{{"type", "system"}, {"subtype", "init"}, {"apiKeySource", "none"},
                                              {"tools", json::array({"mcp__massive__q", "Read"})},
                                              {"mcp_servers", connected}}
                                             .dump());
    ASSERT_TRUE(ended);
    // The child is told to stop as soon as the init event has decided, without waiting for the
    // turn to end.
    EXPECT_TRUE(subscription.child.kill->is_set());
    EXPECT_EQ(ended->status, "connected");
    EXPECT_EQ(ended->tools, std::vector<std::string>{"mcp__massive__q"});
    EXPECT_EQ(ended->detail, "Connected through Claude Code (" + label + ") \u00b7 1 tools");

    // In API mode the same reply ends the check at once with a count of 0 and queues no turn, so
    // the tool names are given up rather than paid for.
    Conversation api(true);
    auto at_once = api.status(connected);
    ASSERT_TRUE(at_once);
    EXPECT_EQ(at_once->detail, "Connected through Claude Code (" + label + ") \u00b7 0 tools");
    EXPECT_TRUE(api.sent().empty());
    // An error reply to a status request is a result with status "error", not something to wait
    // out or ask again.
    auto refused = api.check.line(
        json{{"type", "control_response"}, {"response", {{"subtype", "error"}, {"request_id", "mcp-2"}}}}.dump());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, "error");
    EXPECT_TRUE(api.sent().empty());
}

TEST(MassiveCheck, TheInitEventDecidesAndStopsTheChild) {
    Conversation subscription(false);
    // The successful reply to "init-1" carries no server list and decides nothing.
    EXPECT_FALSE(subscription.check.line(
        json{{"type", "control_response"}, {"response", {{"subtype", "success"}, {"request_id", "init-1"}}}}.dump()));
    // A named key source ends the check, and the name is repeated in the detail.
    auto billed = subscription.check.line(json{{"type", "system"}, {"subtype", "init"}, {"apiKeySource", "ANTHROPIC_API_KEY"}}.dump());
    EXPECT_EQ(billed->detail, "Claude Code reported apiKeySource \"ANTHROPIC_API_KEY\" instead of your subscription; the "
                              "check was stopped before anything was billed.");
    // With no mcp_servers in the event the server counts as unlisted, which gives "failed"; the
    // one tool named is not a Massive tool, so the list is empty.
    auto unlisted = subscription.check.line(json{{"type", "system"}, {"subtype", "init"}, {"tools", json::array({"Read"})}}.dump());
    EXPECT_EQ(unlisted->status, "failed");
    EXPECT_TRUE(unlisted->tools.empty());
    EXPECT_FALSE(subscription.check.line(json{{"type", "control_request"}, {"request", json::object()}}.dump()));
    // Read once after four lines, so the size of 1 also shows that the init reply and both init
    // events queued nothing to the child.
    auto sent = subscription.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("This is a connection check; no tools run."), std::string::npos);
    // Earlier results do not close the conversation: a later line is still judged and gives its
    // own result.
    auto needs_auth = subscription.status(json::array({{{"name", "massive"}, {"status", "needs-auth"}}}));
    EXPECT_TRUE(needs_auth->detail.starts_with("Massive asks you to sign in"));
}

// The check against the fake Claude Code.
class MassiveCheckRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manage_lab_in(app(), dir_.path()));
        auto wrapper = dir_ / "bin" / "claude";
        // The scenario path is exported before exec so that the fake inherits it. With exec the
        // Python process takes the shell's place, so a signal sent to the child's process id
        // reaches the fake itself.
        write_text(wrapper, fmt::format("#!/bin/sh\nexport FAKE_CLAUDE_SCENARIO='{}'\nexec /usr/bin/python3 '{}' \"$@\"\n",
                                        (dir_ / "scenario.json").string(), ORVO_FAKE_CLAUDE));
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        program_ = wrapper;
        claude::ClaudeOptions options;
        // Reads program_ at each call instead of copying it, so a test can point it at another
        // file after SetUp.
        options.locate = [this]() -> std::optional<std::filesystem::path> { return program_; };
        app().state().manage(std::make_shared<claude::ClaudeState>(std::move(options)));
        // Short limits keep the runs quick. The deadline of 1500 ms is what the pending test
        // measures against, so the two must change together.
        RunnerTimings fast;
        fast.verify_deadline = 1500ms;
        fast.verify_poll = 200ms;
        fast.verify_exit_wait = 2s;
        fast.reader_grace = 300ms;
        fast.linger = 2s;
        app().state().manage(std::make_shared<RunnerTimings>(fast));
    }
    App& app() { return t_.app(); }
    void scenario(json const& value) { write_text(dir_ / "scenario.json", value.dump()); }
    Result<lookups::McpVerifyResult> check() { return orvo::test::await(app(), verify_massive_mcp(app())); }
    // is_empty returns false on an error, so a missing folder fails the test: the folder must be
    // there and hold nothing.
    bool verify_folder_empty() {
        std::error_code ec;
        return std::filesystem::is_empty(dir_ / "workspace" / "verify", ec);
    }

    // Declared before the app, so the app is destroyed while the folder is still there.
    orvo::test::TempDir dir_;
    orvo::test::TestApp t_{{.run_setup = false}};
    std::filesystem::path program_;
};

// The status reply already names the tools, so the scenario needs no turns. The two spellings
// count as one tool in both the list and the detail.
TEST_F(MassiveCheckRun, ConnectedWithOneToolGivenTwice) {
    scenario({{"start", json::array()},
              {"mcp_status", json::array({{{"name", "massive"}, {"status", "connected"},
                                           {"tools", json::array({"get_aggs", "mcp__massive__get_aggs"})}}})}});
    auto result = check();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->status, "connected");
    EXPECT_EQ(result->tools, std::vector<std::string>{"mcp__massive__get_aggs"});
    EXPECT_EQ(result->detail, "Connected through Claude Code (" + label + ") \u00b7 1 tools");
    EXPECT_TRUE(verify_folder_empty());
}

TEST_F(MassiveCheckRun, TheFallbackTurnsInitEventEndsIt) {
    // The status reply says "connected" without tools, which leads to the extra turn. Its init
    // event lists only the "lab" server, and that later word wins: the result is "failed", while
    // the Massive tool names in the same event are still returned, sorted.
    json init = {{"type", "system"}, {"subtype", "init"}, {"apiKeySource", "none"},
                 {"tools", json::array({"mcp__massive__b", "mcp__massive__a"})},
                 {"mcp_servers", json::array({{{"name", "lab"}, {"status", "connected"}}})}};
    scenario({{"start", json::array()},
              {"mcp_status", json::array({{{"name", "massive"}, {"status", "connected"}}})},
              {"turns", json::array({json::array({{{"emit", init}}, {{"hang", true}}})})}});
    auto result = check();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, "failed");
    EXPECT_EQ(result->detail, "Claude Code could not connect to the Massive MCP server (" + label +
                                  "): not listed by Claude Code");
    EXPECT_EQ(result->tools, (std::vector<std::string>{"mcp__massive__a", "mcp__massive__b"}));
}

TEST_F(MassiveCheckRun, StillPendingAtTheDeadline) {
    scenario({{"start", json::array()}, {"mcp_status", json::array({{{"name", "massive"}, {"status", "pending"}}})}});
    auto started = std::chrono::steady_clock::now();
    auto result = check();
    ASSERT_TRUE(result);
    // Leaves 100 ms of slack under the 1500 ms deadline. An earlier answer would mean that
    // "pending" was taken as final instead of being asked again.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    EXPECT_EQ(result->status, "pending");
    EXPECT_EQ(result->detail,
              "The Massive server did not finish connecting within the check (" + label + "); try again in a moment.");
    EXPECT_TRUE(result->tools.empty());
}

TEST_F(MassiveCheckRun, AFailedStartLeavesNoFile) {
    // Takes effect although SetUp has already run, because the locate function reads program_ when
    // it is called.
    program_ = dir_ / "not-a-program";
    write_text(program_, "plain text");
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "cli_failed");
    // The verify folder has to be left empty on the failure path too, not only after a finished
    // check.
    EXPECT_TRUE(verify_folder_empty());
}

TEST(LabLookupsInALab, StoredVerificationAndIndicatorState) {
    orvo::test::TempDir dir;
    orvo::test::TestApp t({.run_setup = false});
    auto lab = manage_lab_in(t.app(), dir.path());
    ASSERT_TRUE(lab);
    // The guard lives until the function returns, so the lookup runs with the store held.
    auto indicator_state = [&] {
        auto held = hold_store(t.app(), *lab);
        return lookups::indicator_import_state(t.app());
    };
    {
        // This guard ends with the block, before indicator_state takes its own.
        auto guard = hold_store(t.app(), *lab);
        auto none = lookups::load_mcp_verification(*guard);
        ASSERT_TRUE(none);
        // Nothing stored is a success with an empty value, which callers can tell apart from a
        // record that can't be read.
        EXPECT_FALSE(*none);
        // The record is valid JSON but lacks checkedAt. It must be reported as an error that names
        // the field, not passed off as "never checked".
        ASSERT_TRUE(store::meta_put(*guard, lookups::mcp_verify_key, R"({"status":"connected","detail":"d","tools":[]})"));
        auto broken = lookups::load_mcp_verification(*guard);
        ASSERT_FALSE(broken);
        EXPECT_NE(broken.error().fmt().find("checkedAt"), std::string::npos) << broken.error().fmt();
    }

    auto missing = indicator_state();
    ASSERT_TRUE(missing);
    // Compared as ordered text, so the order of the keys counts as well as their values. A missing
    // file still gives its name and expected path, with the other facts null.
    EXPECT_EQ(missing->to_value().dump(),
              nlohmann::ordered_json({{"name", "Institutional Order Blocks v3 (ZUV v3)"}, {"present", false},
                                      {"path", (dir / "indicators" / "zuv_v3.pine").string()}, {"sizeBytes", nullptr},
                                      {"importedAt", nullptr}, {"sha256", nullptr}})
                  .dump());

    // These 13 bytes are the size expected below; the digest is taken over the same text.
    write_text(dir / "indicators" / "zuv_v3.pine", "//@version=5\n");
    auto digest = sha256_hex("//@version=5\n");
    // Stores an import record whose time differs from the file's own, so the answer shows which of
    // the two was used.
    auto record = [&](std::string sha) {
        auto guard = hold_store(t.app(), *lab);
        ASSERT_TRUE(store::meta_put(*guard, lookups::indicator_key,
                                    json({{"sha256", sha}, {"sizeBytes", 13}, {"importedAt", "2025-01-01T00:00:00.000Z"},
                                          {"originalName", "zuv.pine"}})
                                        .dump()));
    };
    auto unrecorded = indicator_state();
    ASSERT_TRUE(unrecorded);
    EXPECT_TRUE(unrecorded->present);
    EXPECT_EQ(unrecorded->sizeBytes, 13u);
    EXPECT_EQ(unrecorded->sha256, digest);
    ASSERT_TRUE(unrecorded->importedAt);
    EXPECT_NE(*unrecorded->importedAt, "2025-01-01T00:00:00.000Z") << "the file's own time";

    // The recorded time is used only while the recorded digest equals that of the file on disk.
    record(digest);
    EXPECT_EQ(indicator_state()->importedAt, "2025-01-01T00:00:00.000Z");
    // As long as a real SHA-256 in hex, so this is a digest that differs rather than one that is
    // malformed.
    record(std::string(64, 'a'));
    EXPECT_EQ(indicator_state()->importedAt, unrecorded->importedAt) << "the file was replaced";
}

}  // namespace
}  // namespace orvo::lab::test
