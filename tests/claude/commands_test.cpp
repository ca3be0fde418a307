#include <gtest/gtest.h>

#include "claude_fixture.h"
#include "claude/account.h"
#include "claude/connection.h"
#include "claude/hooks.h"
#include "claude/install_manifest.h"
#include "claude/mode.h"
#include "common/log.h"
#include "platform/process.h"
#include "vault/services.h"
#include "support/processes.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

// The loopback stand-in of the key-check endpoint, started for one test.
class KeyCheckServer : public LoopbackServer {
public:
    // The base class is initialised before the member, so log.string() is read before log is moved
    // into log_.
    explicit KeyCheckServer(std::filesystem::path log)
        : LoopbackServer(ORVO_KEY_CHECK_SERVER, {"--log", log.string()}), log_(std::move(log)) {}
    // Reads the log file anew at each call, so the result covers the requests logged up to that
    // moment.
    std::vector<json> requests() const { return read_json_lines(log_); }

private:
    std::filesystem::path log_;
};

class ClaudeCommands : public ClaudeFixture {
protected:
    // The server comes first because its address goes into the options. start() then waits for the
    // first status check, so the hook, the event list and the log observer set up after it see
    // only what the test itself causes.
    void SetUp() override {
        server_ = std::make_unique<KeyCheckServer>(dir_ / "requests.jsonl");
        claude::ClaudeOptions options;
        options.anthropic_base = server_->base();
        // A short limit lets the test with an unanswered request finish in about a second.
        options.key_check_limit = 1s;
        start(std::move(options));
        // Replaces the real stop with a counter, so a test can tell whether a command would have
        // ended the running sessions.
        app().state().try_get<claude::ConnectionHooks>()->set_stop_all_sessions(
            [this](App&) -> boost::asio::awaitable<void> {
                ++stops_;
                co_return;
            });
        t().events().clear();
        // Log lines may come from another thread, hence the lock. The message is only a view, and
        // emplace_back makes an owned string of it.
        log::set_observer([this](log::Level, std::string_view target, std::string_view message) {
            std::lock_guard lock(log_mutex_);
            if (target == "mivor_lib::claude") log_lines_.emplace_back(message);
        });
    }
    // The observer holds a pointer to this fixture. It is removed here because log_mutex_ and
    // log_lines_ are destroyed before the app in the base class, which could still log.
    void TearDown() override { log::set_observer({}); }
    // Returns a copy made under the lock, so callers can loop over it while new lines arrive.
    std::vector<std::string> log_lines() {
        std::lock_guard lock(log_mutex_);
        return log_lines_;
    }
    // Written when a mode has been chosen. Its absence after a refused command shows that the
    // refusal left no trace on disk.
    std::filesystem::path marker() { return t().data_dir() / "claude-connection.json"; }
    bool key_stored() { return claude::anthropic_key_stored(app()); }

    std::unique_ptr<KeyCheckServer> server_;
    // Atomic, so that the hook can count on one thread while the test reads on another.
    std::atomic<int> stops_{0};
    std::mutex log_mutex_;
    std::vector<std::string> log_lines_;
};

// The server picks its status from the key text, so "sk-test-401" is answered with 401. A 429
// concerns the request rate and not the key, so that key is stored like one answered with 200.
TEST_F(ClaudeCommands, KeyCheckAnswersDecide) {
    struct Case {
        std::string_view name;
        std::string key;
        std::string code;  // empty: stored
        std::string message;
    };
    // The refused rows must stay ahead of the two stored ones, because the loop expects no stored
    // key after each refusal. The last row carries white space around the key to show that it is
    // trimmed.
    Case const cases[] = {
        {"401", "sk-test-401", "invalid_key",
         "Anthropic rejected this API key (401) — check that you copied the whole key and that it hasn't been revoked."},
        {"403", "sk-test-403", "key_forbidden",
         "This API key isn't allowed to use the Claude API (403) — check its workspace and permissions in the Anthropic "
         "Console."},
        {"503", "sk-test-503", "anthropic_unavailable",
         "Anthropic's API is temporarily unavailable (503) — try again in a minute."},
        {"404", "sk-test-404", "key_check_failed", "Anthropic answered with HTTP 404 while checking the key."},
        {"429 counts as valid", "sk-test-429", "", ""},
        {"200", "  sk-test-ok \n", "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = t().call("claude_save_api_key", {{"key", c.key}});
        if (c.code.empty()) {
            ASSERT_TRUE(answer.ok()) << answer.message();
            EXPECT_TRUE(answer.value["apiKeyStored"].get<bool>());
        } else {
            EXPECT_EQ(answer.code(), c.code);
            EXPECT_EQ(answer.message(), c.message);
            EXPECT_FALSE(key_stored());
        }
    }
    auto requests = server_->requests();
    // One request for each of the six rows: no answer leads to a retry.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests.back()["path"], "/v1/models?limit=1");
    // The header carries the trimmed form of "  sk-test-ok \n".
    EXPECT_EQ(requests.back()["headers"]["x-api-key"], "sk-test-ok");
    EXPECT_EQ(requests.back()["headers"]["anthropic-version"], "2023-06-01");
    auto entry = vault::find_by_service(app(), "anthropic");
    // Two checks in one: the lookup itself succeeded, and it found an entry.
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->title, "Anthropic API key");
    // Two keys were stored in turn, sk-test-429 and then sk-test-ok. The entry found for the
    // service holds the later one.
    EXPECT_EQ(vault::read_secret(app(), (*entry)->id, "test", "check")->secret->str(), "sk-test-ok");
    // Storing a key neither changes the mode nor stops sessions, and the key never reaches the log.
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::None);
    EXPECT_EQ(stops_, 0);
    for (auto const& line : log_lines()) EXPECT_EQ(line.find("sk-test"), std::string::npos) << line;
}

// White space around a key is trimmed, but inside it is refused, as are control characters. Such
// text can't be sent as a header value as it stands, so the check comes before the network.
TEST_F(ClaudeCommands, KeysWithSpacesOrControlsInsideAreRefusedBeforeAnyRequest) {
    struct Case {
        std::string_view name;
        std::string key;
        std::string message;
    };
    std::string const spaces = "The API key contains spaces or line breaks — copy it again from the Anthropic Console.";
    // The NUL row gives the length 11 (6 + 1 + 4), since a plain literal would end at the NUL and
    // test only "sk-ant". The no-break space and the C1 control take two bytes each in UTF-8, so a
    // check for ASCII characters alone would miss them.
    Case const cases[] = {
        {"empty", "", "Paste your Anthropic API key first."},
        {"only white space", " \n\t", "Paste your Anthropic API key first."},
        {"line break inside", "sk-ant\n-rest", spaces},
        {"carriage return inside", "sk-ant\r-rest", spaces},
        {"space inside", "sk-ant rest", spaces},
        {"no-break space inside", "sk-ant\u00A0rest", spaces},
        {"NUL inside", std::string("sk-ant\0rest", 11), spaces},
        {"escape inside", "sk-ant\x1B[0m", spaces},
        {"DEL inside", "sk-ant\x7Frest", spaces},
        {"C1 control inside", "sk-ant\u0085rest", spaces},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = t().call("claude_save_api_key", {{"key", c.key}});
        EXPECT_EQ(answer.code(), "invalid_key");
        EXPECT_EQ(answer.message(), c.message);
    }
    // Proves that none of the rows above reached the server.
    EXPECT_TRUE(server_->requests().empty());
    // A number fails while the arguments are decoded, before the command's own checks, so the
    // answer is a rejection and not a coded error.
    EXPECT_EQ(t().call("claude_save_api_key", {{"key", 5}}).kind, Answer::Kind::Rejected);
}

// The command empties the caller's argument object, so the key doesn't live on there. This holds
// for a refused key as well as for a saved one.
TEST_F(ClaudeCommands, SavingAKeyTakesItOutOfTheArguments) {
    // Shared ownership lets the test look at the very object the command worked on after the call
    // has returned.
    auto refused = std::make_shared<nlohmann::json>(nlohmann::json{{"key", "sk-ant bad"}});
    EXPECT_EQ(t().call_with("claude_save_api_key", refused).code(), "invalid_key");
    EXPECT_EQ(*refused, nlohmann::json::object());
    auto saved = std::make_shared<nlohmann::json>(nlohmann::json{{"key", "sk-test-ok"}});
    ASSERT_TRUE(t().call_with("claude_save_api_key", saved).ok());
    EXPECT_EQ(*saved, nlohmann::json::object());
}

// The server keeps this request open, so the one-second limit from SetUp ends it. The text in the
// brackets depends on the system, so only the part before it is compared.
TEST_F(ClaudeCommands, NoAnswerInTimeIsANetworkError) {
    auto answer = t().call("claude_save_api_key", {{"key", "sk-test-hang"}});
    EXPECT_EQ(answer.code(), "network");
    EXPECT_TRUE(answer.message().starts_with("Couldn't reach Anthropic to check the key — are you online? (")) << answer.message();
    EXPECT_FALSE(key_stored());
}

// The fixture starts in mode none. Choosing it again is still a choice by the user, so the marker
// is written, while the settings event, the session stop and the log line belong to a real change.
TEST_F(ClaudeCommands, SetModeToTheStoredModeOnlyWritesTheMarker) {
    auto answer = t().call("claude_set_mode", {{"mode", "none"}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value["mode"], "none");
    EXPECT_TRUE(t().events().named("settings://changed").empty());
    EXPECT_EQ(stops_, 0);
    EXPECT_TRUE(claude::connection_marker_chosen(app()));
    for (auto const& line : log_lines()) EXPECT_FALSE(line.starts_with("Claude mode changed")) << line;
}

TEST_F(ClaudeCommands, ApiModeNeedsAStoredKey) {
    auto refused = t().call("claude_set_mode", {{"mode", "apiKey"}});
    EXPECT_EQ(refused.code(), "no_api_key");
    EXPECT_EQ(refused.message(), "Add an Anthropic API key first — API mode is billed per token to that key.");
    // The key is checked before anything is written, so a refusal leaves both the marker and the
    // mode untouched.
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::None);

    ASSERT_TRUE(t().call("claude_save_api_key", {{"key", "sk-test-ok"}}).ok());
    // Drops the runs of the first status check, so the count below covers only the mode change.
    clear_fake_log();
    auto answer = t().call("claude_set_mode", {{"mode", "apiKey"}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_TRUE(answer.value["ready"].get<bool>());
    EXPECT_EQ(answer.value["usageSource"], "api");
    EXPECT_EQ(answer.value["message"], "Anthropic API key · billed per token");
    EXPECT_EQ(fake_runs().size(), 0u);  // re-derived from the last probe
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(t().events().named("settings://changed").size(), 1u);
    EXPECT_EQ(t().events().named("claude://status").size(), 2u);  // key stored, then mode changed
    // Compares the last line, so nothing else may be logged for this target after the mode change.
    EXPECT_EQ(log_lines().back(), "Claude mode changed: None -> ApiKey");

    // Removing the key in API mode falls back to none and stops the sessions again.
    auto removed = t().call("claude_remove_api_key");
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_EQ(removed.value["mode"], "none");
    EXPECT_FALSE(removed.value["ready"].get<bool>());
    EXPECT_FALSE(removed.value["apiKeyStored"].get<bool>());
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::None);
    // One stop for entering API mode and one for falling back to none.
    EXPECT_EQ(stops_, 2);
}

// Unlike API mode, this one depends on the sign-in of Claude Code itself, so the program is run
// again instead of reusing the last result.
TEST_F(ClaudeCommands, SubscriptionModeRunsAFullCheck) {
    // With an empty scenario the fake gives its built-in answers, which amount to a signed-in
    // subscription. It replaces the signed-out scenario that start() wrote.
    scenario(json::object());
    clear_fake_log();
    auto answer = t().call("claude_set_mode", {{"mode", "subscription"}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_TRUE(answer.value["ready"].get<bool>());
    // A full check starts the program twice.
    EXPECT_EQ(fake_runs().size(), 2u);
    EXPECT_EQ(stops_, 1);
    EXPECT_TRUE(claude::connection_marker_chosen(app()));
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::Subscription);
    auto lines = log_lines();
    // Searches all lines, so the test doesn't depend on what is logged after the change.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Claude mode changed: None -> Subscription"), lines.end());
}

TEST_F(ClaudeCommands, CreditsNeedTheCloudAccount) {
    // The cloud service of the tests is a closed port.
    auto unreachable = t().call("claude_set_mode", {{"mode", "credits"}});
    EXPECT_EQ(unreachable.code(), "cloud_network");

    // The first function finds no token, so the third is asked for one, and its error becomes the
    // answer of the command. The mode, the marker and the sessions stay as they were.
    app().state().try_get<claude::ConnectionHooks>()->set_cloud(
        [](App&) { return std::optional<std::string>(); }, [](App&) { return std::string("http://127.0.0.1:9"); },
        [](App&) -> Result<std::string> {
            return AppError::coded("cloud_network", "Couldn't reach Orvo Cloud.");
        });
    auto offline = t().call("claude_set_mode", {{"mode", "credits"}});
    EXPECT_EQ(offline.code(), "cloud_network");
    EXPECT_EQ(settings::get(app()).claude.mode, ClaudeMode::None);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_EQ(stops_, 0);

    // In credits mode removing the key changes nothing else.
    app().state().try_get<claude::ConnectionHooks>()->set_cloud(
        [](App&) { return std::optional<std::string>("tok"); }, [](App&) { return std::string("http://127.0.0.1:9"); },
        [](App&) -> Result<std::string> { return std::string("tok"); });
    // Now the first function already has a token, so the mode can be saved.
    auto credits = t().call("claude_set_mode", {{"mode", "credits"}});
    ASSERT_TRUE(credits.ok()) << credits.message();
    EXPECT_EQ(credits.value["usageSource"], "credits");
    auto removed = t().call("claude_remove_api_key");
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(removed.value["mode"], "credits");
    // The single stop comes from entering credits mode. No key was stored in this test, and
    // removing one succeeds all the same.
    EXPECT_EQ(stops_, 1);
}

// Credits mode with the cloud account client against the loopback cloud service.
class ClaudeCredits : public ClaudeFixture {
protected:
    // Proxy variables are cleared first, as they could send the loopback requests elsewhere.
    // cloud_options_ has to be filled before start(), which passes it to the app.
    void SetUp() override {
        for (auto name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            ::unsetenv(name);
        cloud_ = std::make_unique<LoopbackServer>(ORVO_CLOUD_SERVICE,
                                                  std::vector<std::string>{"--log", (dir_ / "cloud.jsonl").string()});
        cloud_options_.base_url = cloud_->base();
        start();
        app().state().try_get<claude::ConnectionHooks>()->set_stop_all_sessions(
            [](App&) -> boost::asio::awaitable<void> { co_return; });
    }
    std::unique_ptr<LoopbackServer> cloud_;
};

// The first choice registers and keeps the token, and the second finds it, so the service logs one
// request for two commands.
TEST_F(ClaudeCredits, ChoosingCreditsRegistersOnceAndHandsTheTokenToClaudeCode) {
    auto credits = t().call("claude_set_mode", {{"mode", "credits"}});
    ASSERT_TRUE(credits.ok()) << credits.message();
    EXPECT_EQ(credits.value["mode"], "credits");
    EXPECT_EQ(credits.value["usageSource"], "credits");
    auto again = t().call("claude_set_mode", {{"mode", "credits"}});
    ASSERT_TRUE(again.ok()) << again.message();
    auto requests = read_json_lines(dir_ / "cloud.jsonl");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/v1/register");
    auto env = claude::child_env_over(app(), ClaudeMode::Credits, {});
    ASSERT_TRUE(env) << env.error().text();
    // A map makes the lookup by name simple. A variable that is missing reads as an empty string
    // and fails the comparison.
    std::map<std::string, std::string> vars(env->begin(), env->end());
    EXPECT_EQ(vars["ANTHROPIC_AUTH_TOKEN"], "orvo_test_1");
    // Claude Code is pointed at the cloud service's own path for Anthropic requests, not at the
    // bare base address.
    EXPECT_EQ(vars["ANTHROPIC_BASE_URL"], cloud_->base() + "/anthropic");
}

// Mode names are matched exactly: "apikey" is refused although "apiKey" is valid. Decoding fails
// before the command runs, so no marker appears.
TEST_F(ClaudeCommands, UnknownModeTextsAreRefusedByTheCommandLayer) {
    for (auto mode : {json("apikey"), json("API"), json(1), json(nullptr)}) {
        SCOPED_TRACE(mode.dump());
        auto answer = t().call("claude_set_mode", {{"mode", mode}});
        EXPECT_EQ(answer.kind, Answer::Kind::Rejected);
        EXPECT_TRUE(answer.message().starts_with("invalid args `mode` for command `claude_set_mode`: ")) << answer.message();
    }
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

class ClaudeCommandsLockedVault : public ClaudeFixture {
    // Runs after the app object exists and before its setup, so the key store is already
    // unavailable when setup first needs it.
    void before_setup() override { t().key_store().make_unavailable("no keyring"); }
};

// The two paths report the same state differently. Choosing the mode sees no stored key and says
// no_api_key, while building the environment needs the secret itself and says vault_locked.
TEST_F(ClaudeCommandsLockedVault, ALockedVaultHidesTheKey) {
    start();
    EXPECT_FALSE(claude::anthropic_key_stored(app()));
    EXPECT_EQ(t().call("claude_set_mode", {{"mode", "apiKey"}}).code(), "no_api_key");
    auto env = claude::child_env(app(), ClaudeMode::ApiKey);
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().code(), "vault_locked");
}

// Install, sign-in and sign-out with a fake npm and a fake terminal.
class ClaudeAccount : public ClaudeFixture {
protected:
    // Each test calls this itself, because the fake npm's behaviour and the members installed_ and
    // npm_ must be set before the core starts.
    void start_with(std::map<std::string, std::string> npm_env = {}) {
        prefix_ = dir_ / "prefix";
        auto npm = dir_ / "npm-bin" / "npm";
        std::string exports;
        // emplace leaves an entry the caller has already given, so a test can override these
        // defaults.
        npm_env.emplace("FAKE_NPM_LOG", (dir_ / "npm.log").string());
        npm_env.emplace("FAKE_NPM_PROGRAM", (dir_ / "bin" / "claude").string());
        // Values stand in single quotes, which keeps line breaks in a scripted error text intact.
        // A value must therefore not contain a single quote.
        for (auto const& [k, v] : npm_env) exports += "export " + k + "='" + v + "'\n";
        write_text(npm, "#!/bin/sh\n" + exports + "exec /usr/bin/python3 '" + ORVO_FAKE_NPM + "' \"$@\"\n");
        std::filesystem::permissions(npm, std::filesystem::perms::owner_all);
        auto terminal = dir_ / "term-bin" / "terminal";
        write_text(terminal, "#!/bin/sh\nexport FAKE_TERMINAL_LOG='" + (dir_ / "terminal.log").string() +
                                 "'\nexec /usr/bin/python3 '" + ORVO_FAKE_TERMINAL + "' \"$@\"\n");
        std::filesystem::permissions(terminal, std::filesystem::perms::owner_all);

        claude::ClaudeOptions options;
        // A path set in npm_ replaces the wrapper, for the installer that can't be started.
        options.npm = npm_.empty() ? npm : npm_;
        options.install_prefix = prefix_;
        // Keeps the test with a hanging npm short.
        options.install_limit = 2s;
        options.terminal = {terminal.string()};
        // Evaluated at each lookup, so a test can change installed_ or override_ after the start.
        // The order matters: an override wins, then the ready-made fake, then the link an install
        // leaves under the prefix. Setting this also keeps start() from adding its own locator.
        options.locate = [this]() -> std::optional<std::filesystem::path> {
            if (!override_.empty()) return override_;
            if (installed_) return dir_ / "bin" / "claude";
            auto linked = prefix_ / "bin" / "claude";
            if (std::filesystem::exists(linked)) return linked;
            return std::nullopt;
        };
        start(std::move(options));
        app().state().try_get<claude::ConnectionHooks>()->set_stop_all_sessions(
            [this](App&) -> boost::asio::awaitable<void> {
                ++stops_;
                co_return;
            });
    }
    std::filesystem::path prefix_, npm_, override_;
    std::atomic<int> stops_{0};
};

TEST_F(ClaudeAccount, InstallWithClaudeCodePresentInstallsNothing) {
    start_with();
    auto answer = t().call("claude_install");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_TRUE(answer.value["cli"]["installed"].get<bool>());
    // The fake npm writes its log when it runs, so a missing file means it was not started.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "npm.log"));
}

// installed_ is false, so the program can be found only through the link under the prefix. The
// path in the answer therefore shows that the status was taken again after the install.
TEST_F(ClaudeAccount, InstallRunsNpmOverThePinnedLockAndLinksTheProgram) {
    installed_ = false;
    start_with();
    auto answer = t().call("claude_install");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_TRUE(answer.value["cli"]["installed"].get<bool>());
    EXPECT_EQ(answer.value["cli"]["version"], "2.1.3");
    EXPECT_EQ(answer.value["cli"]["path"], (prefix_ / "bin" / "claude").string());

    auto runs = read_json_lines(dir_ / "npm.log");
    ASSERT_EQ(runs.size(), 1u);
    // npm ci installs exactly what the lock names, and --ignore-scripts keeps package scripts from
    // running. The retry settings bound how long a poor connection is tried.
    EXPECT_EQ(runs[0]["argv"], json::array({"ci", "--ignore-scripts", "--no-audit", "--no-fund", "--fetch-retries=1",
                                            "--fetch-retry-mintimeout=2000", "--fetch-retry-maxtimeout=4000"}));
    EXPECT_EQ(runs[0]["cwd"], (prefix_ / "lib" / "orvo-claude-code").string());
    auto package = claude::install_manifest::for_this_machine();
    ASSERT_TRUE(package);
    // The fake records the lock file as it found it, so this compares what npm was really given
    // with the manifest for this machine.
    auto const& locked = runs[0]["lock"]["packages"]["node_modules/" + std::string(package->name)];
    EXPECT_EQ(locked["version"], claude::install_manifest::version);
    EXPECT_EQ(locked["integrity"], package->integrity);
    EXPECT_TRUE(std::filesystem::is_symlink(prefix_ / "bin" / "claude"));
}

// The 400 characters of npm's text are cut to 300, with no ellipsis, unlike the message of a
// failed sign-out.
TEST_F(ClaudeAccount, InstallFailuresSayWhy) {
    installed_ = false;
    start_with({{"FAKE_NPM_MODE", "fail"}, {"FAKE_NPM_STDERR", std::string(400, 'n')}});
    auto failed = t().call("claude_install");
    EXPECT_EQ(failed.code(), "install_failed");
    EXPECT_EQ(failed.message(), "Claude Code couldn't be installed. " + std::string(300, 'n'));
}

// A network code that is recognised gives a sentence of its own, so npm's raw lines don't reach
// the user.
TEST_F(ClaudeAccount, InstallFailureLeadsWithWhatNpmSaysWentWrong) {
    installed_ = false;
    start_with({{"FAKE_NPM_MODE", "fail"},
                {"FAKE_NPM_STDERR", "npm error code EAI_AGAIN\nnpm error syscall getaddrinfo\nnpm error errno EAI_AGAIN\n"
                                    "npm error request to https://registry.npmjs.org/x failed\n"}});
    auto failed = t().call("claude_install");
    EXPECT_EQ(failed.code(), "install_failed");
    EXPECT_EQ(failed.message(), "Claude Code couldn't be installed. There is no network: the npm registry could not be "
                                "reached (EAI_AGAIN). Connect to the internet and try again.");
}

// Calls the function directly, without npm, to cover both prefixes npm uses, "npm error" and "npm
// ERR!".
TEST(ClaudeInstallFailure, ReasonIsTheFirstLineThatSaysWhy) {
    struct Case {
        std::string_view name, npm_stderr;
        std::string reason;
    };
    // Taken from the manifest, so a new pinned version needs no change in the expected texts.
    std::string const pinned(claude::install_manifest::version);
    // In the EACCES row the warning, the code line and the syscall line are passed over, and the
    // next line is used without its prefix. Text in no npm form gives its first line that isn't
    // blank, with the indentation kept.
    Case const cases[] = {
        {"no name service", "npm error code EAI_AGAIN\nnpm error syscall getaddrinfo\nnpm error errno EAI_AGAIN\n",
         "There is no network: the npm registry could not be reached (EAI_AGAIN). Connect to the internet and try "
         "again."},
        {"npm 9's prefix, a refused connection",
         "npm WARN config something\nnpm ERR! code ECONNREFUSED\nnpm ERR! errno ECONNREFUSED\n",
         "There is no network: the npm registry could not be reached (ECONNREFUSED). Connect to the internet and try "
         "again."},
        {"an archive that is not the pinned one",
         "npm error code EINTEGRITY\nnpm error sha512-abc integrity checksum failed when using sha512\n",
         "The package the npm registry sent is not the Claude Code " + pinned +
             " that Orvo pins (EINTEGRITY), so nothing was installed."},
        {"a release the registry lacks", "npm error code E404\nnpm error 404 Not Found - GET http://x\n",
         "The npm registry does not have Claude Code " + pinned + " (E404)."},
        {"another code: its first line of text",
         "npm warn deprecated x\nnpm error code EACCES\nnpm error syscall mkdir\nnpm error Error: EACCES: permission "
         "denied, mkdir '/x'\nnpm error A complete log of this run can be found in: /tmp/log\n",
         "Error: EACCES: permission denied, mkdir '/x'"},
        {"text of no npm form", "\n  something broke\nmore\n", "  something broke"},
        {"nothing", "", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(claude::install_failure_reason(c.npm_stderr), c.reason) << c.name;
}

// With nothing on the error output there is no reason to add, and the fixed first part stands
// alone, trailing space included.
TEST_F(ClaudeAccount, InstallWithAnEmptyErrorEndsInASpace) {
    installed_ = false;
    start_with({{"FAKE_NPM_MODE", "fail"}});
    EXPECT_EQ(t().call("claude_install").message(), "Claude Code couldn't be installed. ");
}

// Whether the program can be found afterwards decides the outcome, not npm's exit code.
TEST_F(ClaudeAccount, InstallThatFailsButLeavesTheProgramCountsAsDone) {
    installed_ = false;
    start_with({{"FAKE_NPM_MODE", "fail-but-installed"}});
    auto answer = t().call("claude_install");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_TRUE(answer.value["cli"]["installed"].get<bool>());
}

// The two-second limit set in start_with ends the run, and the message names the time rather than
// npm's output.
TEST_F(ClaudeAccount, InstallThatHangsIsEnded) {
    installed_ = false;
    start_with({{"FAKE_NPM_MODE", "hang"}});
    auto answer = t().call("claude_install");
    EXPECT_EQ(answer.code(), "install_failed");
    EXPECT_EQ(answer.message(), "Installing Claude Code took too long. Check your connection and try again.");
}

// Here no process ever starts, so the system's own error text takes the place of npm's output.
TEST_F(ClaudeAccount, InstallerThatCannotStartSaysSo) {
    installed_ = false;
    npm_ = "/nonexistent/npm";
    start_with();
    auto failed = t().call("claude_install");
    EXPECT_EQ(failed.code(), "install_failed");
    EXPECT_EQ(failed.message(), "Couldn't start the Claude Code installer: No such file or directory");
}

// The command answers with null and doesn't wait for the sign-in. The new status arrives later as
// an event, once the terminal has closed, which is why the test waits for it.
TEST_F(ClaudeAccount, SignInOpensATerminalFromAnArgvAndRefreshesWhenItCloses) {
    start_with();
    // Switches the fake to signed in after the first check. The log and the events are cleared
    // next, so the first recorded run below is the sign-in.
    scenario(json::object());
    clear_fake_log();
    t().events().clear();
    auto answer = t().call("claude_login");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_TRUE(answer.value.is_null());
    ASSERT_TRUE(orvo::test::eventually([&] { return !t().events().named("claude://status").empty(); }));
    auto terminal = read_json_lines(dir_ / "terminal.log");
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0]["argv"], json::array({"-T", "Claude sign-in", "-e", (dir_ / "bin" / "claude").string(), "auth",
                                                "login", "--claudeai"}));
    auto runs = fake_runs();
    // At least three runs: the sign-in itself and the two of a full status check.
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[0]["argv"], json::array({"auth", "login", "--claudeai"}));
    // A sign-in for the subscription must not see an API key in its environment.
    EXPECT_FALSE(runs[0]["env"].contains("ANTHROPIC_API_KEY"));
    ASSERT_EQ(t().events().named("claude://status").size(), 1u);
    EXPECT_EQ(t().events().named("claude://status")[0].payload["auth"]["method"], "subscription");
}

TEST_F(ClaudeAccount, SignInNeedsTheProgramAndAPathWithoutQuotes) {
    installed_ = false;
    start_with();
    auto missing = t().call("claude_login");
    EXPECT_EQ(missing.code(), "not_installed");
    EXPECT_TRUE(missing.message().starts_with("Claude Code is not installed — install it from https://")) << missing.message();

    // The file exists and is executable, so the refusal can only come from the quote in its folder
    // name.
    override_ = dir_ / "odd\"dir" / "claude";
    write_text(override_, "#!/bin/sh\n");
    std::filesystem::permissions(override_, std::filesystem::perms::owner_all);
    auto refused = t().call("claude_login");
    EXPECT_EQ(refused.code(), "cli_failed");
    EXPECT_EQ(refused.message(), "The Claude Code path contains a quote character and can't be launched.");
    // Neither refusal got as far as opening a terminal.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "terminal.log"));
}

TEST_F(ClaudeAccount, SignOutStopsSessionsAndReportsErrors) {
    start_with();
    // 500 characters of error text are cut to 300 and followed by an ellipsis.
    scenario({{"auth_logout", {{"stderr", std::string(500, 'x')}, {"exit", 1}}}});
    auto failed = t().call("claude_logout");
    EXPECT_EQ(failed.code(), "logout_failed");
    EXPECT_EQ(failed.message(), "Claude Code couldn't sign out: " + std::string(300, 'x') + "…");
    // Sessions are stopped even though the sign-out then fails.
    EXPECT_EQ(stops_, 1);

    // The same exit code without error text passes as a success, and the status taken afterwards
    // shows the account signed out.
    scenario({{"auth_logout", {{"exit", 1}}}, {"auth_status", signed_out_scenario["auth_status"]}});
    auto quiet = t().call("claude_logout");
    ASSERT_TRUE(quiet.ok()) << quiet.message();
    EXPECT_EQ(quiet.value["auth"]["loggedIn"], false);
    EXPECT_EQ(stops_, 2);

    installed_ = false;
    std::filesystem::remove(dir_ / "bin" / "claude");
    auto none = t().call("claude_logout");
    EXPECT_EQ(none.code(), "not_installed");
    EXPECT_EQ(none.message(), "Claude Code is not installed.");
}

TEST(ClaudeInstallFiles, LockPinsVersionAndIntegrity) {
    // Names one platform instead of asking for this machine's, so the test gives the same result
    // everywhere.
    auto files = claude::install_files(claude::install_manifest::linux_x64);
    auto manifest = json::parse(files.package_json);
    auto lock = json::parse(files.package_lock);
    std::string const pinned(claude::install_manifest::version);
    EXPECT_EQ(manifest["dependencies"], (json{{"@anthropic-ai/claude-code-linux-x64", pinned}}));
    EXPECT_EQ(lock["lockfileVersion"], 3);
    // npm ci refuses to run when the lock's root entry and package.json disagree, so both must
    // name the same dependency.
    EXPECT_EQ(lock["packages"][""]["dependencies"], manifest["dependencies"]);
    auto const& entry = lock["packages"]["node_modules/@anthropic-ai/claude-code-linux-x64"];
    EXPECT_EQ(entry["version"], pinned);
    EXPECT_TRUE(entry["integrity"].get<std::string>().starts_with("sha512-"));
}

}  // namespace
}  // namespace orvo::test
