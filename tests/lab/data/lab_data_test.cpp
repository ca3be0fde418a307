// The lab's data commands over the stand-in worker: the data status and its merge with the worker's connectors,
// the sync start and its checks, the detached sync task with its end, progress and holdout freeze, and the
// data providers' API keys in the vault on the in-memory key store.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "lab/data/commands.h"
#include "lab/data/status.h"
#include "lab/data/sync.h"
#include "lab/research/runtime/status.h"
#include "../lab_worker_tools_fixture.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"
#include "support/manual_clock.h"
#include "vault/services.h"
#include "vault/state.h"
#include "support/processes.h"
#include "../fixtures/reads.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keeps the order of the rows, because the tests check the places of the connectors and not just
// which ones are there.
std::vector<std::string> ids(json const& connectors) {
    std::vector<std::string> out;
    for (auto const& c : connectors) out.push_back(c["id"].get<std::string>());
    return out;
}

class LabData : public LabWorkerToolsTest {
protected:
    void SetUp() override {
        LabWorkerToolsTest::SetUp();
        auto paths = std::make_shared<storage::AppPaths>();
        // The vault file lies in this folder as vault.bin; the locked-vault test damages it there.
        paths->data_dir = home() / "app";
        std::filesystem::create_directories(paths->data_dir);
        // The paths must be in the app's state before the vault starts, and the vault before the
        // connectors that look up keys in it.
        lab_.app().state().manage(paths);
        vault::init(lab_.app());
        data::install_data_connectors(lab_.app());
        channel_ = orchestrator();
    }
    orvo::test::Answer command(std::string_view name, json args = json::object()) {
        return lab_.test_app().call(name, std::move(args), "main", 30s);
    }
    // Goes straight to the vault instead of through lab_set_api_key, so the test begins with a
    // stored key but without what that command does besides. A failed ASSERT leaves this helper
    // only; the calling test runs on.
    void save_key(std::string_view service, std::string_view key) {
        auto saved = vault::save_service_key(lab_.app(), service, "key", key);
        ASSERT_TRUE(saved) << saved.error().text();
    }
    // Waits for the orchestrator's Wake that ends a sync (at most 30 s).
    bool woken() {
        std::optional<inbox::OrchestratorMsg> message;
        // Takes the first message that arrives, whatever it is. If that isn't a Wake the method
        // returns false, and each call uses up one message, so a test with two syncs calls it once
        // per sync.
        if (!orvo::test::eventually([&] { return (message = channel_->try_pop()).has_value(); }, 30s)) return false;
        auto const* signal = std::get_if<inbox::Signal>(&*message);
        return signal != nullptr && std::holds_alternative<inbox::Wake>(*signal);
    }
    // Returns the payloads of one kind in the order they were sent, counted from the start of the
    // test and not from the previous call.
    std::vector<json> lab_events(std::string const& kind) {
        std::vector<json> out;
        for (auto const& e : lab_.test_app().events().named("lab://event"))
            if (e.payload["kind"] == kind) out.push_back(e.payload);
        return out;
    }
    // Writes the row directly with no holdout date, the state in which a mission can still be
    // frozen. A definition may carry its own holdout fraction.
    void insert_mission(std::string const& id, json markets, json definition = json::object()) {
        lab_.plant("missions", {{"id", id}, {"name", "Mission " + id}, {"objective", "obj"}, {"markets", markets.dump()},
                                {"objectives", "[]"}, {"holdout_start", nullptr}, {"definition", definition.dump()},
                                {"created_at", "2025-01-02T00:00:00.000Z"}, {"updated_at", "2025-01-02T00:00:00.000Z"}});
    }
    // Only a row: no task stands behind it, so it stays running for the whole test.
    void running_sync(std::string const& id, std::string const& source) {
        lab_.plant("data_syncs", {{"id", id}, {"source", source}, {"status", "running"},
                                  {"started_at", "2025-01-01T00:00:00.000Z"}, {"triggered_by", "user"}});
    }

    // The base class, and lab_ with it, is built before these members, but SetUp runs after them,
    // so the vault and the connectors start without provider keys from outside.
    ScopedEnv massive_env_{"MASSIVE_API_KEY", std::nullopt};
    ScopedEnv fred_env_{"FRED_API_KEY", std::nullopt};
    std::shared_ptr<inbox::OrchestratorQueue> channel_;
};

// ---- Status ----

TEST_F(LabData, AnEmptyWorkerResultGivesTheMcpRowFirstThenTheLocalTable) {
    // The worker names no connector at all, so the seven rows and their order come from the lab's
    // own table.
    reply("data.status", {{"result", json::object()}});
    auto answer = command("lab_data_status");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(ids(answer.value["connectors"]), (std::vector<std::string>{"massive_mcp", "massive_rest", "cftc", "fred", "sec",
                                                                         "options_gex", "dark_pool"}));
    EXPECT_EQ(answer.value["datasets"], json::array());
    // The worker answered, if only with an empty object, and that is enough for a ready runtime.
    EXPECT_EQ(answer.value["runtimeReady"], true);
    EXPECT_EQ(answer.value["message"], nullptr);
    EXPECT_EQ(*asked("data.status"), json::object());
}

TEST_F(LabData, WorkerRowsKeepTheirPlacesAroundTheLocalMcpRowAndTheirTextsAreRedacted) {
    // The lab knows this key while the worker below still reports needs_key, as a worker started
    // before the key was saved would.
    save_key("massive", "vault-massive-key-123456");
    lab_.plant("data_syncs", {{"id", "SYN-0001"}, {"source", "cftc"}, {"status", "done"},
                              {"started_at", "2025-01-01T00:00:00.000Z"}, {"finished_at", "2025-01-01T00:05:00.000Z"},
                              {"triggered_by", "user"}});
    json worker_rows = json::array(
        {{{"id", "massive_rest"}, {"name", "Massive"}, {"state", "needs_key"}, {"configured", false}, {"detail", "no key"}},
         {{"id", "massive_mcp"}, {"name", "theirs"}, {"state", "ok"}, {"configured", true}, {"detail", "dropped"}},
         // A record may come as its values in field order.
         json::array({"cftc", "CFTC", "ok", true, "GET /x?api_key=abcdefgh1234 answered",
                      nullptr, "slow: vault-massive-key-123456"})});
    reply("data.status", {{"result", {{"connectors", worker_rows}}}});
    auto answer = command("lab_data_status");
    ASSERT_TRUE(answer.ok()) << answer.message();
    auto const& rows = answer.value["connectors"];
    // The worker's order is kept, with massive_mcp in second place as it sent it. The four
    // connectors it didn't mention follow in the order of the local table.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"massive_rest", "massive_mcp", "cftc", "fred", "sec", "options_gex",
                                                   "dark_pool"}));
    // needs_key is overruled because the vault holds a key. Whether that key works isn't known
    // yet, so the state is unknown and not ok.
    EXPECT_EQ(rows[0]["state"], "unknown");
    EXPECT_EQ(rows[0]["configured"], true);
    EXPECT_EQ(rows[0]["detail"], "Key stored \u2014 the data worker picks it up when it restarts.");
    EXPECT_EQ(rows[0]["plan"], "Stocks Basic (free)");
    // The worker's name for this row was dropped: its place is kept, its content is the lab's.
    EXPECT_EQ(rows[1]["name"], "Massive MCP (agents)");
    EXPECT_EQ(rows[2]["name"], "CFTC");
    // The time comes from the finished sync in the store; the worker's record had null.
    EXPECT_EQ(rows[2]["lastSyncAt"], "2025-01-01T00:05:00.000Z");
    // This value is no stored key. It is hidden because of the api_key= before it, while the next
    // check covers the stored key, which is hidden wherever it turns up.
    EXPECT_EQ(rows[2]["detail"], "GET /x?api_key=[redacted] answered");
    EXPECT_EQ(rows[2]["limits"], "slow: [redacted]");
}

TEST_F(LabData, RunningSyncsAreNamedInSourceOrderAndTheWorkerIsNotAsked) {
    reply("data.status", {{"result", json::object()}});
    // The sec sync has the lower id but the message names the cftc one: the choice goes by source,
    // not by id or by which row came first.
    running_sync("SYN-0007", "sec");
    running_sync("SYN-0008", "cftc");
    // Entry a is not an object and is skipped. For b, 2.9 rows are cut to 2, and the sha256 is
    // taken as the version ahead of the version field.
    write_text(lab_.state().paths.data / "manifest.json",
               R"({"b": {"rows": 2.9, "sha256": "abc", "version": "v9", "source": "cftc"}, "a": 1})");
    auto answer = command("lab_data_status");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer.value["message"],
              "A cftc sync is running (SYN-0008); live connector checks resume when it finishes.");
    EXPECT_EQ(answer.value["runtimeReady"], runtime::status(lab_.app()).state == "ready");
    // A plan was ready, so the missing request shows that the worker was left alone and the
    // datasets came from the manifest.
    EXPECT_FALSE(asked("data.status"));
    ASSERT_EQ(answer.value["datasets"].size(), 1u);
    EXPECT_EQ(answer.value["datasets"][0]["key"], "b");
    EXPECT_EQ(answer.value["datasets"][0]["rows"], 2);
    EXPECT_EQ(answer.value["datasets"][0]["version"], "abc");
    EXPECT_EQ(ids(answer.value["connectors"]).size(), 7u);
}

TEST_F(LabData, UnreadableWorkerAnswersFallBackToTheOfflineStatus) {
    // The first three replies arrive but don't have the expected shape, the last two are errors
    // from the worker. Each must still give a usable answer, with a message that begins as stated
    // here.
    struct Case {
        char const* name;
        json plan;
        std::string message_start;
    } cases[] = {
        {"three lists", {{"result", json::array({json::array(), json::array(), json::array()})}},
         "The research runtime answered data.status in an unexpected shape: "},
        {"dataset without rows",
         {{"result", {{"datasets", {{{"key", "k"}, {"source", "s"}, {"kind", "k"}, {"pointInTime", false}}}}}}},
         "The research runtime answered data.status in an unexpected shape: missing field `rows`"},
        {"configured as text",
         {{"result",
           {{"connectors", {{{"id", "x"}, {"name", "x"}, {"state", "ok"}, {"configured", "yes"}, {"detail", ""}}}}}}},
         "The research runtime answered data.status in an unexpected shape: "},
        {"worker error", {{"error", {{"code", "internal"}, {"message", "boom"}}}},
         "Live connector checks need the research runtime: "},
        {"a failure with its full output", {{"error", {{"code", "internal"}, {"message", "set-up failed\n\nWARNING: x\n"}}}},
         "Live connector checks need the research runtime: "},
    };
    // With no usable answer from the worker the datasets are read from this file, so each case
    // expects its single entry.
    write_text(lab_.state().paths.data / "manifest.json", R"({"prices/split/SPY": {"rows": 3}})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        reply("data.status", c.plan);
        auto answer = command("lab_data_status");
        ASSERT_TRUE(answer.ok()) << answer.message();
        auto message = answer.value["message"].get<std::string>();
        // rfind with position 0 matches at the very start only, so this is a starts-with check
        // that leaves the rest of the message free.
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        // Guards the last case, whose error has several lines: the message must stop at the first.
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
        EXPECT_EQ(answer.value["runtimeReady"], false);
        ASSERT_EQ(answer.value["datasets"].size(), 1u);
        EXPECT_EQ(answer.value["datasets"][0]["key"], "prices/split/SPY");
    }
}

TEST(LabDataStatusCommand, BeforeTheLabHasStartedItIsNotReady) {
    orvo::test::TestApp t({.run_setup = false});
    auto answer = t.call("lab_data_status");
    EXPECT_EQ(answer.code(), "not_ready");
}

TEST(LabDataManifest, RowsSaturateAndOnlyObjectsCount) {
    // 1e30 doesn't fit 64 bits and becomes the largest value, the text "12" counts as 0 and -3
    // stays as it is. The list d is dropped, which leaves three datasets in key order.
    auto datasets = data::manifest_datasets(json::parse(
        R"({"c": {"rows": 1e30}, "a": {"rows": -3, "pointInTime": true, "symbol": "SPY"}, "b": {"rows": "12"}, "d": []})"));
    ASSERT_EQ(datasets.size(), 3u);
    EXPECT_EQ(datasets[0].key, "a");
    EXPECT_EQ(datasets[0].rows, -3);
    EXPECT_TRUE(datasets[0].pointInTime);
    EXPECT_EQ(datasets[1].rows, 0);
    EXPECT_EQ(datasets[1].source, "");
    EXPECT_EQ(datasets[2].rows, std::numeric_limits<std::int64_t>::max());
}

// ---- Sync start ----

TEST_F(LabData, SyncRequestsAreCheckedBeforeAnythingIsWritten) {
    ScopedEnv key("MASSIVE_API_KEY", "env-massive-key-1234");
    // Each case fails at one check. The 65 empty tickers are counted before blanks are dropped,
    // otherwise none would be left to refuse. In the inner-space case BRK.B and BF-B pass, and the
    // message names the third.
    struct Case {
        char const* name;
        json input;
        std::string code, message;
    } cases[] = {
        {"65 empty tickers", {{"source", "fred"}, {"symbols", std::vector<std::string>(65, "")}}, "invalid_input",
         "At most 64 tickers per sync (got 65)."},
        {"inner space", {{"source", "fred"}, {"symbols", {"BRK.B", "BF-B", "BRK B"}}}, "invalid_input",
         "\"BRK B\" is not a valid ticker."},
        {"13 characters", {{"source", "fred"}, {"symbols", {"ABCDEFGHIJKLM"}}}, "invalid_input",
         "\"ABCDEFGHIJKLM\" is not a valid ticker."},
        {"non-ASCII", {{"source", "fred"}, {"symbols", {"N\u00c9"}}}, "invalid_input", "\"N\u00c9\" is not a valid ticker."},
        {"41-character series", {{"source", "fred"}, {"series", {std::string(41, 'a')}}}, "invalid_input",
         fmt::format("\"{}\" is not a valid series id.", std::string(41, 'a'))},
        {"sec without a contact", {{"source", "sec"}}, "needs_contact",
         "SEC EDGAR requires a contact e-mail \u2014 add it in Data Sources first. No requests were sent."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = command("lab_data_sync", {{"input", c.input}});
        EXPECT_EQ(answer.code(), c.code);
        EXPECT_EQ(answer.message(), c.message);
    }
    {
        // Hides the key set at the top of the test for this block, so the refusal is about the
        // missing key.
        ScopedEnv none("MASSIVE_API_KEY", std::nullopt);
        auto answer = command("lab_data_sync", {{"input", {{"source", "massive"}}}});
        EXPECT_EQ(answer.code(), "needs_key");
        EXPECT_EQ(answer.message(), "Add your Massive API key in Data Sources first \u2014 no requests were sent.");
    }
    // An unknown source is the argument reader's refusal.
    auto unknown = command("lab_data_sync", {{"input", {{"source", "bloomberg"}}}});
    // The general code error rather than invalid_input: the source fails while the arguments are
    // read, ahead of the command's own checks.
    EXPECT_EQ(unknown.code(), "error");
    EXPECT_NE(unknown.message().find("unknown variant `bloomberg`"), std::string::npos) << unknown.message();
    // A refused request leaves neither a sync row nor a start event, so it takes up no id and
    // can't block a later sync.
    EXPECT_EQ(read::count(*lab_.store(), "data_syncs"), 0);
    EXPECT_EQ(read::count(*lab_.store(), "events", {{"kind", "data_sync_started"}}), 0);
}

TEST_F(LabData, AStartStoresTheSortedParamsAndAnswersTheRunningRow) {
    ScopedEnv key("MASSIVE_API_KEY", "env-massive-key-1234");
    // The gate holds the worker's answer until release("go"), so the row is sure to be still
    // running while it is examined.
    reply("data.sync", {{"gate", "go"}, {"result", json::object()}});
    // Symbols are trimmed, put in capitals, freed of blanks and duplicates and sorted, which
    // leaves AAPL and MSFT. Series ids also lose duplicates regardless of case but keep their
    // spelling, so cpi_u.nsa, the first one given, stays.
    auto answer = command("lab_data_sync", {{"input",
                                             {{"source", "massive"},
                                              {"symbols", {" aapl ", "AAPL", "msft", ""}},
                                              {"series", {"cpi_u.nsa", "CPI_U.NSA", "DGS10"}},
                                              {"full", false}}}});
    ASSERT_TRUE(answer.ok()) << answer.message();
    auto row = R"({"id":"SYN-0001","source":"massive","status":"running","startedAt":")" + store::time_text(now()) +
               R"(","finishedAt":null,"requests":0,"rows":0,"datasets":[],"warnings":[],"error":null,"triggeredBy":"user"})";
    EXPECT_EQ(answer.value, json::parse(row));
    // The same row once more as text, since the comparison above ignores the order of the keys.
    EXPECT_EQ(data::write_data_sync(*store::get_data_sync(*lab_.store(), "SYN-0001")).dump(), row);
    auto params = R"({"full":false,"series":["cpi_u.nsa","DGS10"],"source":"massive","symbols":["AAPL","MSFT"]})";
    // One text of the parameters is expected in three places: the row, the start event and the
    // request to the worker.
    EXPECT_EQ(read::text(*lab_.store(), "data_syncs", "params", {{"id", "SYN-0001"}}).value_or(""), params);
    auto started = last_detail("data_sync_started");
    EXPECT_EQ(started["params"].dump(), params);
    EXPECT_EQ(started["syncId"], "SYN-0001");
    // A start by the user has no agent, and the last argument is the word printed for null.
    EXPECT_EQ(read::joined(*lab_.store(), "events", {"agent_id"}, {{"kind", "data_sync_started"}}, ":", ",", "none"), "none");
    // The command answers before its task has reached the worker, so the request has to be waited
    // for.
    wait_until_asked("data.sync");
    EXPECT_EQ(asked("data.sync")->dump(), params);

    // The sync is running: a second Massive start is refused, a FRED one starts beside it.
    auto again = command("lab_data_sync", {{"input", {{"source", "massive"}}}});
    EXPECT_EQ(again.code(), "sync_running");
    EXPECT_EQ(again.message(),
              fmt::format("A massive sync is already running (SYN-0001, started {}).", store::time_text(now())));
    // Goes ahead without a FRED key, unlike Massive, which is refused without one. The running
    // check is per source.
    EXPECT_TRUE(command("lab_data_sync", {{"input", {{"source", "fred"}}}}).ok());
    release("go");
    ASSERT_TRUE(becomes([&] { return read::joined(*lab_.store(), "data_syncs", {"status"}); }, "done,done"));

    // A limit of 0 is raised to one row, and that row is the newest.
    auto listed = command("lab_data_syncs", {{"limit", 0}});
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["id"], "SYN-0002");
    EXPECT_EQ(command("lab_data_syncs").value.size(), 2u);
}

TEST_F(LabData, OfTwoConcurrentStartsOfOneSourceExactlyOneRuns) {
    ScopedEnv key("MASSIVE_API_KEY", "env-massive-key-1234");
    reply("data.sync", {{"gate", "go"}, {"result", json::object()}});
    // What both threads run. held is destroyed after start_data_sync has returned, so each thread
    // keeps its store guard for the whole start. This is the function the agents' tool requests
    // use, hence an agent's name in triggered_by.
    auto start = [&] {
        tools::DataSyncRequest request;
        request.source = "massive";
        request.triggered_by = "sd";
        auto held = lab_.store();
        return data::start_data_sync(lab_.app(), request);
    };
    // Without the async policy the library may put off the call until get(), and the two starts
    // could simply run one after the other.
    auto first = std::async(std::launch::async, start);
    auto second = std::async(std::launch::async, start);
    auto a = first.get();
    auto b = second.get();
    // The two results must differ: one success and one refusal, whichever thread came first.
    EXPECT_NE(bool(a), bool(b));
    auto const& refused = a ? b : a;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "sync_running");
    EXPECT_EQ(read::count(*lab_.store(), "data_syncs"), 1);
    EXPECT_EQ(read::text(*lab_.store(), "events", "agent_id", {{"kind", "data_sync_started"}}).value_or(""), "sd");
    release("go");
    // Waits for the winner's task to end, so it isn't still at work when the lab is taken down.
    ASSERT_TRUE(woken());
}

// ---- Sync task ----

TEST(LabSyncOutcome, AnswersBecomeOutcomesByTheListAndIntegerRules) {
    // Of the datasets, the object gives its key, null is dropped and 7 becomes text. As there are
    // datasets, the error only turns into a warning with a prefix. 12.9 requests are cut to 12 and
    // the missing rows count as 0.
    auto done = data::outcome_from_answer(
        json::parse(R"({"datasets": [{"key": "prices/split/AAPL"}, null, 7], "warnings": ["slow"],
                        "errors": ["no key"], "requests": 12.9})"),
        {});
    EXPECT_EQ(done.status, store::DataSyncStatus::Done);
    EXPECT_EQ(done.datasets, (std::vector<std::string>{"prices/split/AAPL", "7"}));
    EXPECT_EQ(done.warnings, (std::vector<std::string>{"slow", "Error: no key"}));
    EXPECT_EQ(done.requests, 12);
    EXPECT_EQ(done.rows, 0);
    EXPECT_FALSE(done.error);

    auto failed = data::outcome_from_answer(json{{"errors", {"no key", {{"detail", "quota"}}}}, {"datasets", json::array()}}, {});
    // Errors and no datasets make a failure. The messages are joined with a semicolon, and an
    // error given as an object contributes its detail.
    EXPECT_EQ(failed.status, store::DataSyncStatus::Failed);
    EXPECT_EQ(failed.error, "no key; quota");

    auto long_errors = data::outcome_from_answer(json{{"errors", std::vector<std::string>(1200, "x")}}, {});
    ASSERT_TRUE(long_errors.error);
    // 1200 errors joined by "; " come to 3598 characters. The text is cut to 999 and an ellipsis,
    // which takes three bytes in UTF-8.
    EXPECT_EQ(long_errors.error->size(), 999u + 3u);
    EXPECT_EQ(long_errors.error->substr(999), "\u2026");

    // A list instead of an object is no failure: it ends as done with nothing in it.
    auto not_an_object = data::outcome_from_answer(json::array({1, 2}), {});
    EXPECT_EQ(not_an_object.status, store::DataSyncStatus::Done);
    EXPECT_TRUE(not_an_object.datasets.empty());

    // The second argument lists the secrets to hide, and they are hidden in dataset keys as well
    // as in messages.
    auto secret = data::outcome_from_answer(
        json{{"datasets", {"fred/vintage-secret-9876"}}, {"errors", {"401 for secret-9876"}}}, {"secret-9876"});
    EXPECT_EQ(secret.datasets, (std::vector<std::string>{"fred/vintage-[redacted]"}));
    EXPECT_EQ(secret.warnings, (std::vector<std::string>{"Error: 401 for [redacted]"}));
}

TEST_F(LabData, ASyncWithErrorsAndDatasetsEndsDoneWithWarningsThenAnnouncesAndWakes) {
    reply("data.status", {{"result", json::object()}});
    reply("data.sync", {{"result", {{"datasets", {"cot/legacy/ES", "cot/legacy/NQ"}},
                                    {"warnings", {"slow"}},
                                    {"errors", {"no key"}},
                                    {"rows", 40},
                                    {"requests", 3}}}});
    ASSERT_TRUE(command("lab_data_sync", {{"input", {{"source", "cftc"}}}}).ok());
    ASSERT_TRUE(woken());
    // Everything the task announces precedes the wake.
    std::vector<std::string> names;
    // Other events are left out, so only the order among these three names is held fixed.
    for (auto const& e : lab_.test_app().events().events())
        if (e.name == "lab://event" || e.name == "lab://changed" || e.name == "lab://data") names.push_back(e.name);
    // The first pair belongs to the start, the second to the end, and the new status closes the
    // list.
    EXPECT_EQ(names, (std::vector<std::string>{"lab://event", "lab://changed", "lab://event", "lab://changed", "lab://data"}));
    EXPECT_EQ(read::joined(*lab_.store(), "data_syncs", {"status", "warnings", "requests", "rows"}, {}, " "),
              R"(done ["slow","Error: no key"] 3 40)");
    auto finished = lab_events("data_sync_finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]["title"], "CFTC COT sync finished: 40 rows in 2 datasets (3 requests)");
    // The sync is done, but its two warnings, slow and the error turned into one, raise the level
    // of the event.
    EXPECT_EQ(finished[0]["level"], "warning");
    EXPECT_EQ(finished[0]["detail"]["warnings"], 2);
    EXPECT_EQ(finished[0]["detail"]["syncId"], "SYN-0001");
    EXPECT_EQ(lab_.test_app().events().named("lab://data").back().payload["runtimeReady"], true);
}

TEST_F(LabData, FailedSyncsKeepTheWorkersMessageRedacted) {
    // The key occurs in a progress line and in the error below, and must be hidden in the stored
    // row, in both titles and in what the page gets.
    ScopedEnv key("FRED_API_KEY", "fredkey0123456789abcdef0123456789");
    reply("data.sync", {{"progress", {{{"message", "asking for fredkey0123456789abcdef0123456789"}}}},
                        {"error", {{"code", "upstream"}, {"message", "401 at /series?key=fredkey0123456789abcdef0123456789"}}}});
    ASSERT_TRUE(command("lab_data_sync", {{"input", {{"source", "fred"}}}}).ok());
    ASSERT_TRUE(woken());
    EXPECT_EQ(read::joined(*lab_.store(), "data_syncs", {"status", "error"}, {}, ": "), "failed: 401 at /series?key=[redacted]");
    auto failed = lab_events("data_sync_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["title"], "FRED sync failed: 401 at /series?key=[redacted]");
    EXPECT_EQ(failed[0]["level"], "error");
    EXPECT_EQ(event_titles("data_sync_progress"), (std::vector<std::string>{"FRED: asking for [redacted]"}));
}

TEST(LabHoldoutIndex, TheCeilingIsExactForEveryPercentAndLength) {
    // 59% of 100 is 59 exactly, but 1 - 0.41 has no exact binary form, and a plain ceiling over
    // the product can give 60.
    EXPECT_EQ(data::holdout_index(0.41, 100), 59);
    EXPECT_EQ(data::holdout_index(0.25, 100), 75);
    EXPECT_EQ(data::holdout_index(0.5, 2), 1);
    EXPECT_EQ(data::holdout_index(0.05, 2), 1);  // never past the last weekday
    for (int percent = 5; percent <= 50; ++percent)
        for (std::int64_t n = 2; n < 400; ++n) {
            // The same ceiling in whole numbers, capped at the last index. For 41% of 100: (59 *
            // 100 + 99) / 100 = 59.
            auto want = std::min<std::int64_t>(n - 1, ((100 - percent) * n + 99) / 100);
            ASSERT_EQ(data::holdout_index(percent / 100.0, n), want) << percent << "% of " << n;
        }
}

// Adds missions without a holdout date and a worker that reports price histories for them. M-001
// comes from the base fixture with its date already set and must keep it throughout.
class LabDataFreeze : public LabData {
protected:
    void SetUp() override {
        LabData::SetUp();
        // No fraction in the definition, so the usual 0.25 applies; M-003 brings its own 0.41.
        insert_mission("M-002", {"SPY", "QQQ"});
        insert_mission("M-003", {"IWM"}, {{"holdout", {{"fraction", 0.41}}}});
        insert_mission("M-004", {"DIA"});  // only raw prices
        // The raw SPY history is longer than the split one and must not widen the range. qqq in
        // lower case, a first date with a time, and a source and kind in other words must all
        // still be recognised, while DIA is raw by its key although its kind says prices.
        json datasets = json::array({
            dataset("prices/raw/SPY", "SPY", "2019-01-01", "2025-06-30", "massive", "prices_raw"),
            dataset("prices/split/SPY", "SPY", "2020-01-01", "2024-12-31"),
            dataset("prices/split/QQQ", "qqq", "2021-06-01T00:00:00Z", "2025-03-31"),
            // 100 weekdays: Monday 2024-01-01 to Friday 2024-05-17.
            dataset("daily/IWM", "IWM", "2024-01-01", "2024-05-17", "Massive", "Daily prices (split)"),
            dataset("stocks/raw/DIA", "DIA", "2020-01-01", "2024-12-31", "massive", "prices"),
        });
        reply("data.status", {{"result", {{"datasets", datasets}}}});
        reply("data.sync", {{"result", {{"datasets", {"prices/split/SPY"}}}}});
    }
    static json dataset(std::string key, std::string symbol, std::string first, std::string last,
                        std::string source = "massive", std::string kind = "prices") {
        return {{"key", key},     {"source", source}, {"kind", kind},           {"symbol", symbol}, {"rows", 500},
                {"first", first}, {"last", last},     {"pointInTime", false}};
    }
    void sync(std::string const& source) {
        // The key lives until the wake has come, so it is in place for the whole detached task.
        // The wake also means that the freezing is over when a test reads the missions.
        ScopedEnv key("MASSIVE_API_KEY", "env-massive-key-1234");
        auto answer = command("lab_data_sync", {{"input", {{"source", source}}}});
        ASSERT_TRUE(answer.ok()) << answer.message();
        ASSERT_TRUE(woken());
    }
    // One id=date pair for each mission, with a dash for one that isn't frozen.
    std::string holdouts() {
        return read::joined(*lab_.store(), "missions", {"id", "holdout_start"}, {}, "=", " ", "-");
    }
};

TEST_F(LabDataFreeze, AMassiveSyncFreezesEachMissionOnceAtTheExactWeekday) {
    sync("cftc");
    // The same price histories are on offer, but a sync of another source freezes nothing.
    EXPECT_EQ(holdouts(), "M-001=2024-05-01 M-002=- M-003=- M-004=-");

    sync("massive");
    // SPY and QQQ share 936 weekdays from 2021-06-01 to 2024-12-31; index 702 is 2024-02-08. IWM's 100 weekdays
    // at 0.41 start the holdout at index 59, a Friday (60 would be the Monday after).
    EXPECT_EQ(holdouts(), "M-001=2024-05-01 M-002=2024-02-08 M-003=2024-03-22 M-004=-");
    auto frozen = lab_events("holdout_frozen");
    ASSERT_EQ(frozen.size(), 2u);
    EXPECT_EQ(frozen[0]["title"], "Mission M-002: final holdout frozen from 2024-02-08");
    // The common range runs from the later of the two first dates, that of QQQ, to the earlier of
    // the two last dates, that of SPY. 75% of its 936 weekdays is 702, the index of the start
    // date.
    EXPECT_EQ(frozen[0]["detail"], (json{{"commonFirst", "2021-06-01"},
                                         {"commonLast", "2024-12-31"},
                                         {"holdoutFraction", 0.25},
                                         {"holdoutStart", "2024-02-08"},
                                         {"markets", {"SPY", "QQQ"}},
                                         {"missionId", "M-002"},
                                         {"rule", "the last 25% of the common daily history (weekdays) of the mission "
                                                  "markets; never moves"}}));
    EXPECT_EQ(frozen[1]["detail"]["rule"],
              "the last 41% of the common daily history (weekdays) of the mission markets; never moves");

    // Newer data move nothing.
    reply("data.status", {{"result", {{"datasets", {dataset("prices/split/DIA", "DIA", "2020-01-01", "2025-06-30"),
                                                    dataset("prices/split/SPY", "SPY", "2000-01-01", "2025-06-30"),
                                                    dataset("prices/split/QQQ", "QQQ", "2000-01-01", "2025-06-30")}}}}});
    // SPY and QQQ now reach back to 2000, yet M-002 keeps its date. M-004 is frozen only now that
    // split prices of DIA exist: 75% of their 1434 weekdays is 1075.5, rounded up to index 1076,
    // which is 2024-02-15.
    sync("massive");
    EXPECT_EQ(holdouts(), "M-001=2024-05-01 M-002=2024-02-08 M-003=2024-03-22 M-004=2024-02-15");
    // The list covers the whole test: the two events of the first Massive sync and the one for
    // M-004.
    EXPECT_EQ(lab_events("holdout_frozen").size(), 3u);
}

TEST_F(LabDataFreeze, AFailedMassiveSyncFreezesNothing) {
    // Errors without datasets make the sync fail, although the status still offers histories good
    // enough to freeze on.
    reply("data.sync", {{"result", {{"errors", {"quota"}}}}});
    sync("massive");
    EXPECT_EQ(read::text(*lab_.store(), "data_syncs", "status").value_or(""), "failed");
    EXPECT_EQ(holdouts(), "M-001=2024-05-01 M-002=- M-003=- M-004=-");
}

// A clock that moves one second each time it is read: the stand-in's progress lines come a second apart.
class LabDataProgress : public LabData {
protected:
    void SetUp() override {
        auto clock = std::make_shared<orvo::test::ManualClock>();
        clock->step_each_reading(std::chrono::seconds(1));
        // The stepping clock goes in before the rest of the set-up, so the worker calls of the
        // test are timed by it and a minute of progress takes no real minute.
        worker::install_worker_state(lab_.app(), StandInLab::quick_timings(), clock);
        LabData::SetUp();
    }
};

TEST_F(LabDataProgress, ALineASecondForAMinuteGivesFourOrFiveEvents) {
    json lines = json::array();
    // Sixty lines with pct from 0 to 59, each of which could become an event if progress weren't
    // thinned out.
    for (int i = 0; i < 60; ++i) lines.push_back({{"message", fmt::format("batch {}", i)}, {"pct", i}});
    reply("data.sync", {{"progress", lines}, {"result", json::object()}});
    ASSERT_TRUE(command("lab_data_sync", {{"input", {{"source", "cftc"}}}}).ok());
    ASSERT_TRUE(woken());
    auto progress = lab_events("data_sync_progress");
    // A range and not one number, because each reading of the clock moves it, not just each line.
    EXPECT_GE(progress.size(), 4u);
    EXPECT_LE(progress.size(), 5u);
    ASSERT_FALSE(progress.empty());
    // The first line is passed on at once and isn't held back by the thinning.
    EXPECT_EQ(progress[0]["title"], "CFTC COT: batch 0");
    EXPECT_EQ(progress[0]["detail"], (json{{"pct", 0}, {"syncId", "SYN-0001"}}));
}

// ---- Keys ----

TEST(LabKeyForm, ServicesAndKeysAreCheckedByTheirRules) {
    // Blanks, line breaks and capitals around a service name are tolerated. cftc is a data source
    // as well but takes no key, so it is no service here.
    EXPECT_EQ(secrets::parse_data_service(" FRED "), secrets::DataProvider::Fred);
    EXPECT_EQ(secrets::parse_data_service("Massive\n"), secrets::DataProvider::Massive);
    EXPECT_FALSE(secrets::parse_data_service("cftc"));
    std::string const unusual = "The FRED key contains spaces, line breaks or unusual characters \u2014 copy it again.";
    std::string const fred = "A FRED API key is 32 letters and digits \u2014 check that you copied the whole key.";
    std::string const massive = "That doesn't look like a Massive API key (expected 16\u2013256 characters).";
    // An empty refusal means the key is accepted. The dash case has the right length but a wrong
    // character, and "abc def" is also too short, yet the message about spaces comes first. For
    // Massive both ends of the range are tried: 16 and 256 pass, 15 and 257 don't.
    struct Case {
        secrets::DataProvider provider;
        std::string key;
        std::optional<std::string> refusal;
    } cases[] = {
        {secrets::DataProvider::Fred, std::string(32, 'a'), std::nullopt},
        {secrets::DataProvider::Fred, std::string(31, 'a') + "-", fred},
        {secrets::DataProvider::Fred, std::string(31, 'a'), fred},
        {secrets::DataProvider::Fred, std::string(30, 'a') + "\u00e9", unusual},
        {secrets::DataProvider::Fred, "abc def", unusual},
        {secrets::DataProvider::Fred, "", "Paste your FRED API key first."},
        {secrets::DataProvider::Massive, std::string(16, 'k'), std::nullopt},
        {secrets::DataProvider::Massive, std::string(256, 'k'), std::nullopt},
        {secrets::DataProvider::Massive, std::string(15, 'k'), massive},
        {secrets::DataProvider::Massive, std::string(257, 'k'), massive},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto refused = secrets::check_key_form(c.provider, c.key);
        // Checked with ASSERT, because the lines below read both values and may do so only when
        // both are there.
        ASSERT_EQ(refused.has_value(), c.refusal.has_value());
        if (!refused) continue;
        EXPECT_EQ(refused->code(), "invalid_key");
        EXPECT_EQ(refused->text(), *c.refusal);
    }
}

TEST_F(LabData, SavingAndRemovingAKeyRetiresIdleDataWorkersAndAnnouncesTheStatus) {
    reply("data.status", {{"result", json::object()}});
    // Asks a data worker for its process id: the same id in two answers means the same process
    // served both.
    auto pid = [&] { return await(lab_.app(), worker::call(lab_.app(), worker::PoolKind::Data, "pid", json::object(), 20s)); };
    auto before = pid();
    ASSERT_TRUE(before) << before.error().text();

    // The key would do; it is the service that is refused, before anything is stored.
    auto refused = command("lab_set_api_key", {{"service", "cftc"}, {"key", "whatever-it-is-1234"}});
    EXPECT_EQ(refused.code(), "invalid_input");
    EXPECT_EQ(refused.message(), "\"cftc\" is not a lab data service (use massive or fred).");

    std::string key(32, 'F');
    // The service and the key both arrive with stray blanks. The key is trimmed before its form is
    // checked, or the line break would get it refused.
    auto saved = command("lab_set_api_key", {{"service", " FRED "}, {"key", "\n" + key + " "}});
    ASSERT_TRUE(saved.ok()) << saved.message();
    EXPECT_EQ(ids(saved.value["connectors"]).size(), 7u);
    auto entry = vault::find_by_service(lab_.app(), "fred");
    // Two questions in one: whether the lookup worked, and whether it found an entry.
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->title, "FRED API key");
    auto secret = vault::read_secret(lab_.app(), (*entry)->id, "test", "check");
    ASSERT_TRUE(secret && secret->secret);
    EXPECT_EQ(secret->secret->str(), key);
    EXPECT_EQ(event_titles("api_key_saved"), (std::vector<std::string>{"FRED API key saved to the Vault"}));
    // The event names the service and nothing else, so the key doesn't reach the event log.
    EXPECT_EQ(last_detail("api_key_saved"), (json{{"service", "fred"}}));
    EXPECT_FALSE(lab_.test_app().events().named("lab://data").empty());
    // The worker that answered before the change was retired; a new one starts with the key.
    auto after = pid();
    ASSERT_TRUE(after);
    EXPECT_NE((*after)["pid"], (*before)["pid"]);

    // No Massive key was saved in this test, and removing it still succeeds and is recorded.
    auto removed = command("lab_remove_api_key", {{"service", "Massive"}});
    ASSERT_TRUE(removed.ok()) << removed.message();
    EXPECT_EQ(event_titles("api_key_removed"), (std::vector<std::string>{"Massive API key removed from the Vault"}));
}

TEST_F(LabData, WithTheVaultLockedTheKeyIsRefusedAndTheDataWorkersStay) {
    auto pid = [&] { return await(lab_.app(), worker::call(lab_.app(), worker::PoolKind::Data, "pid", json::object(), 20s)); };
    // Creates the vault file that is damaged below, before the worker whose process id is compared
    // has started.
    save_key("massive", "vault-massive-key-123456");
    auto before = pid();
    ASSERT_TRUE(before);
    auto file = home() / "app" / "vault.bin";
    auto bytes = *storage::read_all(file);
    // One flipped bit is enough: the vault can no longer be opened, and the command answers
    // vault_locked.
    bytes[20] ^= 0x10;
    write_text(file, bytes);
    auto events_before = read::count(*lab_.store(), "events");
    // The new key has a valid form, so the refusal comes from the vault and not from the form
    // check.
    auto answer = command("lab_set_api_key", {{"service", "massive"}, {"key", std::string(20, 'm')}});
    EXPECT_EQ(answer.code(), "vault_locked");
    EXPECT_EQ(read::count(*lab_.store(), "events"), events_before);
    auto after = pid();
    ASSERT_TRUE(after);
    // Workers are retired only after a key was really changed; here the first one still answers.
    EXPECT_EQ((*after)["pid"], (*before)["pid"]);
}

}  // namespace
}  // namespace orvo::lab::test
