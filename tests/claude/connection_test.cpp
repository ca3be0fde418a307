#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "claude/connection.h"
#include "claude/hooks.h"
#include "platform/environment.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "vault/services.h"

namespace orvo::test {
namespace {

using claude::ChildEnv;

std::optional<std::string> lookup(ChildEnv const& env, std::string_view name) {
    for (auto const& [n, v] : env)
        if (n == name) return v;
    return std::nullopt;
}

std::vector<std::string> names(ChildEnv const& env) {
    std::vector<std::string> out;
    for (auto const& pair : env) out.push_back(pair.first);
    return out;
}

std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ClaudeChildEnv, StripsAccountProviderAndModeVariables) {
    struct Case {
        std::string_view name;
        bool stripped;
    };
    Case const cases[] = {
        {"ANTHROPIC_API_KEY", true},
        {"anthropic_api_key", true},
        {"Claude_Code_Use_Bedrock", true},
        {"CLAUDECODE", true},
        {"CLAUDE_CODE_USE_ANTHROPIC_AWS", true},
        {"AWS_BEARER_TOKEN_BEDROCK", true},
        {"CLAUDE_CODE_OAUTH_TOKEN", true},
        {"CLAUDE_CODE_OAUTH_TOKEN_FILE", true},
        {"CLAUDE_CODE_MESSAGING_X", true},
        {"CLAUDE_CODE_BRIDGE_Y", true},
        {"ANTHROPIC_FEDERATION_Z", true},
        // Only exact names and the prefixes (with their final underscore) count.
        {"CLAUDE_CODE_BRIDGE", false},
        {"ANTHROPIC_API_KEY_2", false},
        {"XCLAUDECODE", false},
        {"MY_ANTHROPIC_BASE_URL", false},
        {"PATH", false},
        {"HOME", false},
        {"", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(claude::is_stripped_var(c.name), c.stripped);
    }
}

TEST(ClaudeChildEnv, BaseKeepsTheRestInOrderAndEndsWithOurVariables) {
    auto env = claude::base_child_env_from({
        "PATH=/usr/bin:/bin",
        "anthropic_api_key=sk-owner",
        "CLAUDE_CODE_BRIDGE=kept",
        "not a variable",
        "=C:=C:\\work",
        "EMPTY=",
        "mcp_timeout=5000",
        "DISABLE_AUTOUPDATER=0",
        "CLAUDE_CODE_SESSION_ID=parent",
        "VALUE_WITH_EQUALS=a=b",
    });
    EXPECT_EQ(names(env), (std::vector<std::string>{"PATH", "CLAUDE_CODE_BRIDGE", "=C:", "EMPTY", "VALUE_WITH_EQUALS",
                                                    "MCP_TIMEOUT", "DISABLE_AUTOUPDATER"}));
    EXPECT_EQ(lookup(env, "=C:"), "C:\\work");
    EXPECT_EQ(lookup(env, "EMPTY"), "");
    EXPECT_EQ(lookup(env, "VALUE_WITH_EQUALS"), "a=b");
    EXPECT_EQ(lookup(env, "MCP_TIMEOUT"), "30000");
    EXPECT_EQ(lookup(env, "DISABLE_AUTOUPDATER"), "1");
}

TEST(ClaudeChildEnv, BaseLeavesOutTheOwnersSecrets) {
    auto env = claude::base_child_env_from({
        "PATH=/usr/bin",
        "MASSIVE_API_KEY=mk-1",
        "fred_api_key=fk-2",
        "SEC_USER_AGENT=me@example.com",
        "GITHUB_TOKEN=gh-3",
        "DB_PASSWORD=pw",
        "S3_ACCESS_KEY=ak",
        "AWS_SECRET=s",
        "OPENAI_API_KEY=ok",
        "TOKEN=kept",
        "SECRETS_DIR=/kept",
        "CLAUDE_CONFIG_DIR=/kept",
        "ANTHROPIC_MODEL=kept",
    });
    EXPECT_EQ(names(env), (std::vector<std::string>{"PATH", "TOKEN", "SECRETS_DIR", "CLAUDE_CONFIG_DIR",
                                                    "ANTHROPIC_MODEL", "MCP_TIMEOUT", "DISABLE_AUTOUPDATER"}));
}

TEST(ClaudeChildEnv, BaseReadsTheProcessEnvironment) {
    auto env = claude::base_child_env();
    ASSERT_GE(env.size(), 2u);
    EXPECT_EQ(env[env.size() - 2], (std::pair<std::string, std::string>{"MCP_TIMEOUT", "30000"}));
    EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"DISABLE_AUTOUPDATER", "1"}));
    for (auto const& [name, value] : env) EXPECT_TRUE(name == "MCP_TIMEOUT" || name == "DISABLE_AUTOUPDATER" || !claude::is_stripped_var(name)) << name;
}

TEST(ClaudeChildEnv, BaseLeavesOutTheSwitchesOrvoSetForItself) {
    ::unsetenv("GDK_GL");
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);  // the owner's own
    platform::set_own_switches();
    auto env = claude::base_child_env();
    EXPECT_EQ(lookup(env, "GDK_GL"), std::nullopt);
    EXPECT_EQ(lookup(env, "WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
}

class ClaudeModeEnv : public ::testing::Test {
protected:
    ChildEnv base() const { return claude::base_child_env_from({"PATH=/bin", "ANTHROPIC_API_KEY=sk-owner"}); }
    TestApp t;
};

TEST_F(ClaudeModeEnv, NoneAndSubscriptionAddNothing) {
    for (auto mode : {ClaudeMode::None, ClaudeMode::Subscription}) {
        auto env = claude::child_env_over(t.app(), mode, base());
        ASSERT_TRUE(env) << env.error().text();
        EXPECT_EQ(*env, base());
        EXPECT_FALSE(lookup(*env, "ANTHROPIC_API_KEY"));
    }
}

TEST_F(ClaudeModeEnv, ApiKeyTakesTheVaultsKeyTrimmed) {
    auto missing = claude::child_env_over(t.app(), ClaudeMode::ApiKey, base());
    EXPECT_EQ(missing.error().code(), "no_api_key");
    EXPECT_EQ(missing.error().text(), "No Anthropic API key is stored — add one in Settings → Claude.");

    auto created = t.call("vault_create", {{"input", {{"kind", "apiKey"}, {"title", "Anthropic"}, {"service", "Anthropic"},
                                                       {"secret", "  sk-ant-123\n"}}}});
    ASSERT_TRUE(created.ok()) << created.message();
    auto env = claude::child_env_over(t.app(), ClaudeMode::ApiKey, base());
    ASSERT_TRUE(env) << env.error().text();
    EXPECT_EQ(names(*env), (std::vector<std::string>{"PATH", "MCP_TIMEOUT", "DISABLE_AUTOUPDATER", "ANTHROPIC_API_KEY"}));
    EXPECT_EQ(lookup(*env, "ANTHROPIC_API_KEY"), "sk-ant-123");
}

TEST_F(ClaudeModeEnv, ApiKeyOfOnlyWhiteSpaceIsEmpty) {
    auto created = t.call("vault_create", {{"input", {{"kind", "apiKey"}, {"title", "Anthropic"}, {"service", "anthropic"},
                                                       {"secret", " \n "}}}});
    ASSERT_TRUE(created.ok()) << created.message();
    auto env = claude::child_env_over(t.app(), ClaudeMode::ApiKey, base());
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().code(), "no_api_key");
    EXPECT_EQ(env.error().text(), "The stored Anthropic API key is empty — add it again in Settings → Claude.");
}

TEST_F(ClaudeModeEnv, CreditsNeedAStoredCloudAccount) {
    auto none = claude::child_env_over(t.app(), ClaudeMode::Credits, base());
    EXPECT_EQ(none.error().code(), "no_cloud_account");
    EXPECT_EQ(none.error().text(), "Orvo credits aren't set up yet. Open Settings → General and choose Orvo credits.");

    auto hooks = t.app().state().try_get<claude::ConnectionHooks>();
    ASSERT_TRUE(hooks);
    bool registered = false;
    hooks->set_cloud([](App&) { return std::optional<std::string>("cloud-token"); },
                     [](App&) { return std::string("http://127.0.0.1:9/fn/"); },
                     [&](App&) -> Result<std::string> {
                         registered = true;
                         return std::string("cloud-token");
                     });
    auto env = claude::child_env_over(t.app(), ClaudeMode::Credits, base());
    ASSERT_TRUE(env) << env.error().text();
    EXPECT_FALSE(registered);
    ChildEnv const tail(env->end() - 6, env->end());
    EXPECT_EQ(tail, (ChildEnv{{"MCP_TIMEOUT", "30000"},
                              {"DISABLE_AUTOUPDATER", "1"},
                              {"ANTHROPIC_BASE_URL", "http://127.0.0.1:9/fn/anthropic"},
                              {"ANTHROPIC_AUTH_TOKEN", "cloud-token"},
                              {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "claude-sonnet-5-5"},
                              {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}}));
}

TEST_F(ClaudeModeEnv, MarkerIsThreeLinesAndOnlyTrueCounts) {
    auto path = t.data_dir() / "claude-connection.json";
    EXPECT_FALSE(claude::connection_marker_chosen(t.app()));
    claude::write_connection_marker(t.app());
    claude::write_connection_marker(t.app());
    EXPECT_EQ(read_file(path), "{\n  \"modeChosen\": true\n}");
    EXPECT_TRUE(claude::connection_marker_chosen(t.app()));

    struct Case {
        std::string_view name, body;
    };
    Case const cases[] = {
        {"empty", ""},
        {"not json", "{modeChosen: true}"},
        {"false", R"({"modeChosen": false})"},
        {"absent", R"({"other": true})"},
        {"not a boolean", R"({"modeChosen": "true"})"},
        {"not an object", "[true]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.body;
        EXPECT_FALSE(claude::connection_marker_chosen(t.app()));
    }
}

// A marker that is not a JSON object counts as no choice, and the log says once which file was ignored: the
// check comes round at every status while no mode is chosen.
TEST_F(ClaudeModeEnv, ADamagedMarkerIsReportedOnceByName) {
    auto path = t.data_dir() / "claude-connection.json";
    LogCapture logs;
    for (auto body : {"{modeChosen: true}", "[true]", "{modeChosen: true}"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
        EXPECT_FALSE(claude::connection_marker_chosen(t.app()));
    }
    auto warnings = logs.messages(log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_TRUE(warnings[0].starts_with(path.string() + " is damaged (")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("; it is ignored and no connection mode counts as chosen")) << warnings[0];
}

}  // namespace
}  // namespace orvo::test
