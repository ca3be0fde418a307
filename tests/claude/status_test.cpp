#include <gtest/gtest.h>

#include <cstdlib>

#include "claude_fixture.h"
#include "claude/hooks.h"
#include "claude/connection.h"
#include "common/time_text.h"
#include "vault/services.h"
#include "support/await.h"
#include "support/processes.h"

namespace orvo::test {
namespace {

using claude::CliOutput;
using claude::ClaudeProbe;

Result<CliOutput> answer(std::string out, std::optional<int> code, std::string err = "") {
    return CliOutput{std::move(out), std::move(err), code};
}
Result<CliOutput> failed(std::string text) { return AppError::coded("cli_timeout", std::move(text)); }

TEST(ClaudeProbeFrom, ReadsVersionAndSignIn) {
    struct Case {
        std::string_view name;
        Result<CliOutput> version;
        Result<CliOutput> auth;
        std::optional<std::string> expect_version;
        std::string method;
        bool logged_in;
        std::optional<std::string> auth_method, auth_error, subscription, email;
    };
    auto const signed_in = answer(R"({"loggedIn":true,"authMethod":"claude.ai","subscriptionType":"max","email":"a@b.c"})", 0);
    Case const cases[] = {
        {"version is the first word", answer("2.1.3 (Claude Code)\n", 0), signed_in, "2.1.3", "subscription", true,
         "claude.ai", {}, "max", "a@b.c"},
        {"no output gives no version", answer("", 0), signed_in, {}, "subscription", true, "claude.ai", {}, "max", "a@b.c"},
        {"a failing version run gives none", answer("2.0.0\n", 1), signed_in, {}, "subscription", true, "claude.ai", {},
         "max", "a@b.c"},
        {"not JSON with exit 1 is signed out", answer("2.1.3\n", 0), answer("", 1), "2.1.3", "none", false, "none", {}, {}, {}},
        {"not JSON with exit 2 and no stderr", answer("2.1.3\n", 0), answer("", 2), "2.1.3", "unknown", false, {},
         "unexpected output (exit code Some(2))", {}, {}},
        {"not JSON without a code", answer("2.1.3\n", 0), answer("oops", std::nullopt), "2.1.3", "unknown", false, {},
         "unexpected output (exit code None)", {}, {}},
        {"stderr is the error, trimmed and cut", answer("2.1.3\n", 0), answer("", 3, "  " + std::string(500, 'e') + "\n"),
         "2.1.3", "unknown", false, {}, std::string(300, 'e') + "…", {}, {}},
        {"a failed run is the error", failed("boom"), failed("Claude Code did not answer within 25 seconds."), {},
         "unknown", false, {}, "Claude Code did not answer within 25 seconds.", {}, {}},
        {"loggedIn true with method none", answer("1\n", 0), answer(R"({"loggedIn":true,"authMethod":"none"})", 0), "1",
         "none", false, "none", {}, {}, {}},
        {"no loggedIn: the exit code decides", answer("1\n", 0), answer(R"({"authMethod":"api_key"})", 0), "1", "apiKey",
         true, "api_key", {}, {}, {}},
        {"api_key_helper", answer("1\n", 0), answer(R"({"loggedIn":true,"authMethod":"api_key_helper","email":"x"})", 0),
         "1", "apiKey", true, "api_key_helper", {}, {}, {}},
        {"another method is unknown", answer("1\n", 0), answer(R"({"loggedIn":true,"authMethod":"oauth_token"})", 0), "1",
         "unknown", true, "oauth_token", {}, {}, {}},
        {"the real program's signed-out object", answer("2.1.348 (Claude Code)\n", 0),
         answer(R"({"loggedIn": false, "authMethod": "none", "apiProvider": "firstParty"})", 1), "2.1.348", "none", false,
         "none", {}, {}, {}},
        {"signed out subscription keeps its plan", answer("1\n", 0),
         answer(R"({"loggedIn":false,"authMethod":"claude.ai","subscriptionType":"pro","email":"o@p.q"})", 1), "1",
         "none", false, "claude.ai", {}, "pro", "o@p.q"},
        {"a JSON value that is not an object", answer("1\n", 0), answer("[1, 2]", 0), "1", "none", false, "none", {}, {}, {}},
        {"mistyped members", answer("1\n", 0), answer(R"({"loggedIn":"yes","authMethod":7,"subscriptionType":1})", 0),
         "1", "none", false, "none", {}, {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = claude::probe_from("/opt/claude", c.version, c.auth);
        EXPECT_TRUE(p.installed);
        EXPECT_EQ(p.pathText, "/opt/claude");
        EXPECT_EQ(p.version, c.expect_version);
        EXPECT_EQ(p.method, c.method);
        EXPECT_EQ(p.loggedIn, c.logged_in);
        EXPECT_EQ(p.authMethod, c.auth_method);
        EXPECT_EQ(p.authError, c.auth_error);
        EXPECT_EQ(p.subscriptionType, c.subscription);
        EXPECT_EQ(p.email, c.email);
    }
}

TEST(ClaudeStatusRecord, KeepsItsMemberOrderAndWritesAbsentValuesAsNull) {
    claude::ClaudeStatus s;
    s.installed = true;
    s.path = "/usr/bin/claude";
    s.mode = ClaudeMode::ApiKey;
    s.message = "Anthropic API key · billed per token";
    s.checkedAt = "2025-03-04T05:06:07.089Z";
    EXPECT_EQ(claude::ClaudeStatus::to_value(s).dump(),
              R"({"cli":{"installed":true,"path":"/usr/bin/claude","version":null},)"
              R"("auth":{"loggedIn":false,"method":"none","subscriptionType":null,"account":null},)"
              R"("apiKeyStored":false,"mode":"apiKey","usageSource":"none","ready":false,)"
              R"("message":"Anthropic API key · billed per token","checkedAt":"2025-03-04T05:06:07.089Z"})");
    auto later = s;
    later.checkedAt = "2026-01-01T00:00:00.000Z";
    EXPECT_EQ(claude::ClaudeStatus::comparable_value(s), claude::ClaudeStatus::comparable_value(later));
    EXPECT_FALSE(claude::ClaudeStatus::comparable_value(s).contains("checkedAt"));
}

// build_status over probes, modes, a stored key and a cloud account.
class ClaudeBuildStatus : public ClaudeFixture {
protected:
    void SetUp() override {
        claude::ClaudeOptions options;
        options.own_env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "ANTHROPIC_API_KEY") return own_key_;
            return std::nullopt;
        };
        start(std::move(options));
    }
    void store_key() { ASSERT_TRUE(vault::save_service_key(app(), "anthropic", "Anthropic API key", "sk-1")); }
    void cloud_account() {
        app().state().try_get<claude::ConnectionHooks>()->set_cloud(
            [](App&) { return std::optional<std::string>("tok"); }, [](App&) { return std::string("http://127.0.0.1:9"); },
            [](App&) -> Result<std::string> { return std::string("tok"); });
    }
    static ClaudeProbe subscription(std::optional<std::string> plan, std::optional<std::string> email = "me@example.com") {
        ClaudeProbe p;
        p.installed = true;
        p.pathText = "/bin/claude";
        p.loggedIn = true;
        p.method = "subscription";
        p.authMethod = "claude.ai";
        p.subscriptionType = std::move(plan);
        p.email = std::move(email);
        return p;
    }
    static ClaudeProbe signed_in_as(std::string method, std::string auth_method) {
        auto p = subscription({}, {});
        p.method = std::move(method);
        p.authMethod = std::move(auth_method);
        p.loggedIn = p.method != "none";
        return p;
    }
    std::optional<std::string> own_key_;
};

TEST_F(ClaudeBuildStatus, MessagesByModeAndSignIn) {
    ClaudeProbe missing;
    auto unreadable = signed_in_as("unknown", "x");
    unreadable.loggedIn = false;
    unreadable.authMethod.reset();
    unreadable.authError = "unexpected output (exit code Some(2))";
    struct Case {
        std::string_view name;
        ClaudeMode mode;
        ClaudeProbe probe;
        bool key, cloud;
        bool ready;
        std::string usage, message;
    };
    Case const cases[] = {
        {"not installed", ClaudeMode::ApiKey, missing, true, false, false, "none",
         "Orvo's Claude engine isn't installed yet — click Install and Orvo sets it up."},
        {"auth error in mode none", ClaudeMode::None, unreadable, true, false, false, "none",
         "Couldn't read Claude Code's sign-in status: unexpected output (exit code Some(2))"},
        {"auth error does not matter in api mode", ClaudeMode::ApiKey, unreadable, true, false, true, "api",
         "Anthropic API key · billed per token"},
        {"mode none, subscription", ClaudeMode::None, subscription(" MAX "), false, false, false, "none",
         "Signed in to Claude Code with Claude Max (me@example.com) — choose “Use my subscription” to connect."},
        {"mode none, key stored", ClaudeMode::None, signed_in_as("none", "none"), true, false, false, "none",
         "An Anthropic API key is stored — choose API mode to use it (billed per token), or sign in with your Claude "
         "subscription."},
        {"mode none, nothing", ClaudeMode::None, signed_in_as("none", "none"), false, false, false, "none",
         "Claude Code is not signed in — click Sign in (or add an Anthropic API key)."},
        {"subscription usable", ClaudeMode::Subscription, subscription("free", {}), false, false, true, "subscription",
         "Claude Free subscription via Claude Code · signed in as your Claude account"},
        {"empty plan", ClaudeMode::Subscription, subscription("  "), false, false, true, "subscription",
         "Claude subscription via Claude Code · signed in as me@example.com"},
        {"unusual plan", ClaudeMode::Subscription, subscription("ÉQUIPE"), false, false, true, "subscription",
         "Claude Équipe subscription via Claude Code · signed in as me@example.com"},
        {"subscription, signed out", ClaudeMode::Subscription, signed_in_as("none", "none"), false, false, false, "none",
         "Claude Code is not signed in — click Sign in."},
        {"subscription, api key sign-in", ClaudeMode::Subscription, signed_in_as("apiKey", "api_key"), false, false, false,
         "none",
         "Claude Code reports an API key instead of a Claude subscription login — click Sign in to use your subscription."},
        {"subscription, other method", ClaudeMode::Subscription, signed_in_as("unknown", "oauth_token"), false, false,
         false, "none",
         "Claude Code is signed in with a method Orvo can't use as a subscription (oauth_token) — click Sign in to use "
         "your Claude account."},
        {"api key missing", ClaudeMode::ApiKey, subscription("pro"), false, false, false, "none",
         "No Anthropic API key is stored — add one in Settings → Claude."},
        {"credits", ClaudeMode::Credits, signed_in_as("none", "none"), false, true, true, "credits",
         "Orvo credits · Claude paid from your balance"},
        {"credits not set up", ClaudeMode::Credits, signed_in_as("none", "none"), false, false, false, "none",
         "Orvo credits aren't set up yet — choose Orvo credits again to finish."},
    };
    bool key_stored = false, cloud = false;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(c.mode);
        if (c.key != key_stored) {
            if (c.key) store_key();
            else ASSERT_TRUE(vault::delete_service_keys(app(), "anthropic"));
            key_stored = c.key;
        }
        if (c.cloud != cloud) {
            if (c.cloud) cloud_account();
            else app().state().try_get<claude::ConnectionHooks>()->set_cloud({}, {}, {});
            cloud = c.cloud;
        }
        auto s = claude::build_status(app(), c.probe);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.apiKeyStored, c.key);
        EXPECT_EQ(s.ready, c.ready);
        EXPECT_EQ(s.usageSource, c.usage);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.checkedAt.size(), 24u);
        EXPECT_TRUE(s.checkedAt.ends_with("Z"));
    }
}

TEST_F(ClaudeBuildStatus, AnIgnoredEnvironmentKeyIsMentionedOnlyWhenSet) {
    set_mode(ClaudeMode::Subscription);
    own_key_ = "";
    EXPECT_EQ(claude::build_status(app(), subscription("pro")).message,
              "Claude Pro subscription via Claude Code · signed in as me@example.com");
    own_key_ = "sk-env";
    EXPECT_EQ(claude::build_status(app(), subscription("pro")).message,
              "Claude Pro subscription via Claude Code · signed in as me@example.com · the ANTHROPIC_API_KEY in your "
              "environment is ignored");
}

class ClaudeRefresh : public ClaudeFixture {};

TEST_F(ClaudeRefresh, FirstCheckRunsBothQueriesWithTheBaseEnvironment) {
    // Set before the core's threads start and removed after they stopped: the environment is not thread-safe.
    setenv("ANTHROPIC_API_KEY", "sk-from-the-shell", 1);
    setenv("MASSIVE_API_KEY", "mk-from-the-shell", 1);
    start();
    auto runs = fake_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["argv"], json::array({"--version"}));
    EXPECT_EQ(runs[1]["argv"], json::array({"auth", "status", "--json"}));
    EXPECT_EQ(runs[0]["cwd"], claude::cli_workdir(app()).string());
    for (auto const& run : runs) {
        EXPECT_FALSE(run["env"].contains("ANTHROPIC_API_KEY"));
        EXPECT_FALSE(run["env"].contains("MASSIVE_API_KEY"));
        EXPECT_EQ(run["env"]["MCP_TIMEOUT"], "30000");
        EXPECT_EQ(run["env"]["DISABLE_AUTOUPDATER"], "1");
    }
    auto status = state_->last_status();
    EXPECT_TRUE(status->installed);
    EXPECT_EQ(status->version, "2.1.3");
    EXPECT_EQ(status->method, "none");
    EXPECT_EQ(status->message, "Claude Code is not signed in — click Sign in (or add an Anthropic API key).");
    auto events = t().events().named("claude://status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["cli"]["version"], "2.1.3");
    EXPECT_EQ(events[0].window, "");
    // The members come in the record's order, the nested ones too.
    EXPECT_TRUE(events[0].text.starts_with(R"({"cli":{"installed":true,"path":)")) << events[0].text;
    EXPECT_NE(events[0].text.find(R"("auth":{"loggedIn":false,"method":"none","subscriptionType":null,"account":null},"apiKeyStored":false,"mode":)"),
              std::string::npos)
        << events[0].text;
    EXPECT_NE(events[0].text.find(R"(,"ready":false,"message":"Claude Code is not signed in)"), std::string::npos)
        << events[0].text;
    t_.reset();
    unsetenv("ANTHROPIC_API_KEY");
    unsetenv("MASSIVE_API_KEY");
}

TEST_F(ClaudeRefresh, TenRefreshesAtOnceShareOneCheckAndOneEvent) {
    start();
    clear_fake_log();
    t().events().clear();
    scenario(json::object());  // now signed in with a subscription
    set_mode(ClaudeMode::Subscription);

    std::vector<std::future<std::optional<Result<claude::ClaudeStatus>>>> calls;
    for (int i = 0; i < 10; ++i) calls.push_back(spawn(app(), claude::refresh_status(app(), true)));
    for (auto& call : calls) {
        auto status = *call.get();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->ready);
    }
    EXPECT_LE(fake_runs().size(), 2u);
    EXPECT_EQ(t().events().named("claude://status").size(), 1u);

    // The same result again stores the new time but sends nothing.
    auto before = state_->last_status()->checkedAt;
    ASSERT_TRUE(orvo::test::eventually([&] { return time_text::now_rfc3339() != before; }, std::chrono::seconds(1),
                                       std::chrono::milliseconds(1)));
    ASSERT_TRUE(refresh(true));
    EXPECT_NE(state_->last_status()->checkedAt, before);
    EXPECT_EQ(t().events().named("claude://status").size(), 1u);
}

TEST_F(ClaudeRefresh, AStartChecksOnceThoughTheWindowAsksForAFreshStatus) {
    start();
    ASSERT_EQ(fake_runs().size(), 2u);
    // The window's first forced request as it boots is answered by the start-up check.
    auto first = t().call("claude_status", {{"refresh", true}});
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(fake_runs().size(), 2u);
    auto later = t().call("claude_status", {{"refresh", true}});
    ASSERT_TRUE(later.ok()) << later.message();
    EXPECT_EQ(fake_runs().size(), 4u);
}

boost::asio::awaitable<bool> hold_refresh(claude::ClaudeState& state, std::atomic<bool>& held, std::atomic<bool>& release) {
    auto guard = co_await state.refresh_lock().lock();
    held = true;
    auto holding = await_eventually([&release] { return release.load(); }, std::chrono::seconds(60));
    co_await std::move(holding);
    co_return true;
}

TEST_F(ClaudeRefresh, VaultChangesOfTheAnthropicKeyRebuildTheStatusOncePerBurst) {
    start();
    ASSERT_FALSE(state_->last_status()->apiKeyStored);
    clear_fake_log();
    t().events().clear();
    auto settled = [&] {
        orvo::test::eventually([&] { return !state_->vault_rebuild_pending() && !state_->refresh_lock().held(); });
    };
    auto create = [&](std::string const& title, std::string const& service) {
        auto made = t().call("vault_create", {{"input", {{"kind", "apiKey"}, {"title", title}, {"service", service},
                                                         {"secret", "sk-" + title}}}});
        EXPECT_TRUE(made.ok()) << made.message();
        return made.value.value("id", "");
    };
    // Held lock: the burst of changes lands before the rebuild may run.
    std::atomic<bool> held{false}, release{false};
    auto holder = spawn(app(), hold_refresh(*state_, held, release));
    ASSERT_TRUE(orvo::test::eventually([&] { return held.load(); }));
    create("Weather", "openweather");
    EXPECT_FALSE(state_->vault_rebuild_pending()) << "a change that leaves the key alone";
    auto key = create("Anthropic", "anthropic");
    EXPECT_TRUE(state_->vault_rebuild_pending());
    auto renamed = t().call("vault_update", {{"id", key}, {"input", {{"kind", "apiKey"}, {"title", "Claude key"},
                                                                     {"service", "anthropic"}, {"secret", nullptr}}}});
    ASSERT_TRUE(renamed.ok()) << renamed.message();
    create("Mail", "smtp");
    release = true;
    holder.get();
    settled();
    auto events = t().events().named("claude://status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["apiKeyStored"], true);
    EXPECT_TRUE(state_->last_status()->apiKeyStored);
    EXPECT_EQ(fake_runs().size(), 0u) << "the status is rebuilt from the last check";

    // Changes that leave the key as it is send nothing; deleting it sends the status once more.
    t().events().clear();
    create("Other", "github");
    settled();
    EXPECT_TRUE(t().events().named("claude://status").empty());
    ASSERT_TRUE(t().call("vault_delete", {{"id", key}}).ok());
    settled();
    events = t().events().named("claude://status");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["apiKeyStored"], false);
    EXPECT_EQ(fake_runs().size(), 0u);
}

TEST_F(ClaudeRefresh, CachedAnswersRunNothing) {
    start();
    clear_fake_log();
    auto cached = refresh(false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(fake_runs().size(), 0u);

    auto answer = t().call("claude_status", {{"refresh", false}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value, json::parse(claude::ClaudeStatus::to_value(*cached).dump()));
    auto refused = t().call("claude_status", json::object());
    EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
    EXPECT_TRUE(refused.message().starts_with("invalid args `refresh` for command `claude_status`: ")) << refused.message();
    EXPECT_EQ(t().call("claude_status", {{"refresh", "yes"}}).kind, Answer::Kind::Rejected);
    EXPECT_EQ(fake_runs().size(), 0u);
}

TEST_F(ClaudeRefresh, MissingProgramIsAStatusNotAnError) {
    installed_ = false;
    start();
    auto s = state_->last_status();
    EXPECT_FALSE(s->installed);
    EXPECT_EQ(s->path, std::nullopt);
    EXPECT_FALSE(s->ready);
    EXPECT_EQ(fake_runs().size(), 0u);
    EXPECT_EQ(claude::cli_path(app()), std::nullopt);
}

TEST_F(ClaudeRefresh, FirstRunSwitchesToTheSubscriptionOnce) {
    scenario(json::object());  // the fake's default: signed in with claude.ai, plan pro
    start();
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::Subscription);
    EXPECT_TRUE(claude::connection_marker_chosen(app()));
    EXPECT_EQ(t().events().named("settings://changed").size(), 1u);
    auto s = state_->last_status();
    EXPECT_TRUE(s->ready);
    EXPECT_EQ(s->mode, ClaudeMode::Subscription);
    EXPECT_EQ(s->message, "Claude Pro subscription via Claude Code · signed in as owner@example.com");

    // Once chosen, never again: back at none, a later check leaves the mode alone.
    set_mode(ClaudeMode::None);
    ASSERT_TRUE(refresh(true));
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::None);
}

class ClaudeFirstRunWithMarker : public ClaudeFixture {
    void before_setup() override { write_text(t().data_dir() / "claude-connection.json", R"({"modeChosen": true})"); }
};

TEST_F(ClaudeFirstRunWithMarker, ARecordedChoiceIsKept) {
    scenario(json::object());
    start();
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::None);
    EXPECT_EQ(t().events().named("settings://changed").size(), 0u);
}

TEST_F(ClaudeRefresh, EnsureReadyChecksAgainWhenTheCacheIsNotReady) {
    start();
    set_mode(ClaudeMode::Subscription);
    auto not_ready = await(app(), claude::ensure_ready(app()));
    ASSERT_FALSE(not_ready);
    EXPECT_EQ(not_ready.error().code(), "not_connected");
    EXPECT_EQ(not_ready.error().text(), "Claude Code is not signed in — click Sign in.");

    scenario(json::object());
    auto ready = await(app(), claude::ensure_ready(app()));
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_TRUE(ready->ready);
    clear_fake_log();
    ASSERT_TRUE(await(app(), claude::ensure_ready(app())));
    EXPECT_EQ(fake_runs().size(), 0u);
}

TEST_F(ClaudeRefresh, CliPathFollowsTheProgramAndTheWorkspace) {
    start();
    EXPECT_EQ(claude::cli_path(app()), dir_ / "bin" / "claude");
    std::filesystem::remove(dir_ / "bin" / "claude");
    installed_ = false;
    EXPECT_EQ(claude::cli_path(app()), std::nullopt);

    auto paths = app().state().try_get<storage::AppPaths>();
    std::filesystem::remove_all(paths->workspace_dir);
    EXPECT_EQ(claude::cli_workdir(app()), paths->data_dir);
    std::filesystem::create_directories(paths->workspace_dir);
    EXPECT_EQ(claude::cli_workdir(app()), paths->workspace_dir);
}

TEST(ClaudeNotStarted, EveryOperationSaysStillStartingUp) {
    TestApp t(TestApp::Options{.run_setup = false});
    auto status = await(t.app(), claude::refresh_status(t.app(), true));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), "not_ready");
    EXPECT_EQ(status.error().text(), "The Claude connection is still starting up — try again in a moment.");
    EXPECT_EQ(await(t.app(), claude::ensure_ready(t.app())).error().code(), "not_ready");
    EXPECT_EQ(t.call("claude_status", {{"refresh", true}}).code(), "not_ready");
    claude::publish_status(t.app(), claude::ClaudeStatus{});
    EXPECT_TRUE(t.events().named("claude://status").empty());
}

}  // namespace
}  // namespace orvo::test
