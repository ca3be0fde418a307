#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "claude/run.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace orvo::claude {
namespace {

using nlohmann::json;

CliRequest python(std::string script, std::optional<std::string> input = std::nullopt) {
    return CliRequest{std::chrono::seconds(30), "/usr/bin/python3", {"-c", std::move(script)},
                      {{"PATH", "/usr/bin:/bin"}}, "/", std::move(input)};
}

using orvo::test::process_gone;

TEST(ClaudeRunCli, PassesArgvEnvironmentAndFolderAndCollectsTheAnswer) {
    test::TempDir dir;
    auto log = dir / "log.jsonl";
    CliRequest request{std::chrono::seconds(30), ORVO_FAKE_CLAUDE, {"--version"},
                       {{"PATH", "/usr/bin:/bin"}, {"FAKE_CLAUDE_LOG", log.string()}, {"MCP_TIMEOUT", "30000"}},
                       dir.path(), std::nullopt};
    auto out = run_cli_blocking(request);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_text, "2.1.3 (Claude Code)\n");
    EXPECT_EQ(out->stderr_text, "");
    EXPECT_EQ(out->code, 0);

    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    auto record = json::parse(first);
    EXPECT_EQ(record["argv"], json::array({"--version"}));
    EXPECT_EQ(record["cwd"], dir.path().string());
    EXPECT_EQ(record["env"], (json{{"PATH", "/usr/bin:/bin"}, {"FAKE_CLAUDE_LOG", log.string()}, {"MCP_TIMEOUT", "30000"}}));
}

TEST(ClaudeRunCli, LargeOutputOnBothStreamsDoesNotBlock) {
    auto out = run_cli_blocking(python(
        "import sys\n"
        "for i in range(16):\n"
        "    sys.stderr.write('e' * 65536); sys.stderr.flush()\n"
        "    sys.stdout.write('o' * 65536); sys.stdout.flush()\n"));
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->stdout_text, std::string(1 << 20, 'o'));
    EXPECT_EQ(out->stderr_text, std::string(1 << 20, 'e'));
}

TEST(ClaudeRunCli, InputIsFedAndItsAbsenceIsAnEmptyStream) {
    auto fed = run_cli_blocking(python("import sys; print(sys.stdin.read().upper(), end='')", "hello"));
    ASSERT_TRUE(fed) << fed.error().text();
    EXPECT_EQ(fed->stdout_text, "HELLO");

    auto none = run_cli_blocking(python("import sys; print(repr(sys.stdin.read()))"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->stdout_text, "''\n");

    // A child that ends without reading a large input still ends the run normally.
    auto ignored = run_cli_blocking(python("import sys; sys.exit(3)", std::string(4 << 20, 'x')));
    ASSERT_TRUE(ignored) << ignored.error().text();
    EXPECT_EQ(ignored->code, 3);
}

TEST(ClaudeRunCli, ExitsAndBytesAsTheyCame) {
    auto killed = run_cli_blocking(python("import os, signal; os.kill(os.getpid(), signal.SIGKILL)"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->code, std::nullopt);

    auto bad = run_cli_blocking(python("import sys; sys.stdout.buffer.write(b'a\\xffb')"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->stdout_text, "a\xEF\xBF\xBD" "b");
}

TEST(ClaudeRunCli, StartFailuresNameTheProgram) {
    auto missing = run_cli_blocking(CliRequest{std::chrono::seconds(5), "/nonexistent/claude", {"--version"}, {}, "/", {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "cli_failed");
    EXPECT_EQ(missing.error().text(), "Could not start Claude Code (/nonexistent/claude): No such file or directory");

    auto no_folder = run_cli_blocking(CliRequest{std::chrono::seconds(5), "/usr/bin/true", {}, {}, "/nonexistent-folder", {}});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().code(), "cli_failed");
    EXPECT_TRUE(no_folder.error().text().starts_with("Could not start Claude Code (/usr/bin/true): ")) << no_folder.error().text();
}

TEST(ClaudeRunCli, TimeOutKillsTheChildWithItsGrandchild) {
    test::TempDir dir;
    auto pid_file = dir / "grandchild.pid";
    auto request = python("import os, subprocess, time\n"
                          "p = subprocess.Popen(['sleep', '3600'])\n"
                          "open('" + pid_file.string() + ".writing', 'w').write(str(p.pid))\n"
                          "os.replace('" + pid_file.string() + ".writing', '" + pid_file.string() + "')\n"
                          "time.sleep(3600)\n");
    request.time_limit = std::chrono::seconds(1);
    auto out = run_cli_blocking(request);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), "cli_timeout");
    EXPECT_EQ(out.error().text(), "Claude Code did not answer within 1 seconds.");

    std::ifstream in(pid_file);
    int pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(orvo::test::process_goes(pid));
}

TEST(ClaudeExplainFailure, FirstMatchingRowDecides) {
    struct Case {
        std::string_view name;
        std::string text;
        std::optional<std::string_view> code;
        std::string expected;
    };
    Case const cases[] = {
        {"usage limit keeps the trimmed text in its own case", "  Claude AI Session LIMIT reached ∙ resets 5pm \n", {},
         "You've reached your Claude plan's usage limit (Claude AI Session LIMIT reached ∙ resets 5pm). It resets "
         "automatically — or switch to an API key in Settings → Claude."},
        {"row order: signed out before the invalid key", "Invalid API key · Please run /login", {},
         "Claude Code is not signed in — open Settings → Claude and click Sign in."},
        {"expired OAuth token", "OAuth token has expired. Please obtain a new token", {},
         "Your Claude sign-in has expired — sign in again in Settings → Claude."},
        {"an expired token without OAuth is shown as it is", "The token has expired", {}, "The token has expired"},
        {"invalid x-api-key", "authentication_error: invalid x-api-key", {},
         "Anthropic rejected the API key — update it in Settings → Claude."},
        {"billing code", "", "billing_error",
         "Your Anthropic account has no remaining credit — top it up in the Anthropic Console or switch to your "
         "subscription."},
        {"overloaded wins over rate limit", "Overloaded; rate limit", {},
         "Claude is overloaded right now — please try again in a moment."},
        {"overloaded code with an empty text", "", "overloaded", "Claude is overloaded right now — please try again in a moment."},
        {"codes compare exactly", "", "Overloaded", "Claude Code reported an error without details."},
        {"rate limit code", "", "rate_limit", "Claude is rate-limiting requests right now — wait a moment and try again."},
        {"context window", "input exceeds the context window", {},
         "This conversation has grown too long for the model — start a new conversation."},
        {"model code", "", "model_not_found",
         "The selected model isn't available on your account — pick another model in Settings → Claude."},
        {"an unused code falls through", "Request failed", "authentication_failed", "Request failed"},
        {"long text is cut at 600 characters", std::string(700, 'z'), {}, std::string(600, 'z') + "…"},
        {"600 characters stay whole", std::string(600, 'z'), {}, std::string(600, 'z')},
        {"white space only", " \n\t ", {}, "Claude Code reported an error without details."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(explain_failure(c.text, c.code), c.expected);
    }
    // Characters, not bytes, are counted.
    std::string accented;
    for (int i = 0; i < 601; ++i) accented += "é";
    EXPECT_EQ(explain_failure(accented, {}), accented.substr(0, 1200) + "…");
}

}  // namespace
}  // namespace orvo::claude
