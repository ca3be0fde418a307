// The lab snapshot on a real lab.db: its eleven keys in order, what an empty lab answers, the counts and the
// price sync it reads, and the seven rows of the set-up checklist with their texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/commands/snapshot.h"
#include "lab/store/store.h"
#include "../lab_found_fixture.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using commands::SetupInputs;
using commands::SetupItem;
using secrets::KeySource;

// Fixture for the tests that go through the lab_snapshot command. The helpers plant raw rows in
// the store and read the answer back, so a test covers the whole way from table to JSON. The
// SetupChecklist tests further down skip the lab and call the functions behind the checklist with
// hand-made inputs.
class Snapshot : public ::testing::Test {
protected:
    // Read back keeping the order the command wrote.
    ordered_json snapshot() {
        auto answer = lab_.test_app().call("lab_snapshot");
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and so can't be
        // used in a method that returns one. After a refused call the parse below still runs on
        // whatever text came back.
        EXPECT_TRUE(answer.ok()) << answer.message();
        // The default nlohmann json sorts object keys by name, so parsing into it would lose the
        // very order that the first test compares.
        return ordered_json::parse(answer.text);
    }
    // Plants a finished or failed sync without running one. datasets is JSON text, as the column
    // holds it, so callers pass "[]" for an empty list.
    void sync(std::string const& id, std::string const& status, std::string const& finished, std::string datasets) {
        lab_.plant("data_syncs", {{"id", id}, {"source", "massive"}, {"status", status},
                                  {"started_at", "2026-01-01T00:00:00.000Z"}, {"finished_at", finished},
                                  {"datasets", datasets}, {"triggered_by", "owner"}});
    }
    // Rows differ in id, status and created_at alone. updated_at is the same text in each, so it
    // can't be what ranks one session above another.
    void session(std::string const& id, std::string const& status, std::string const& created) {
        lab_.plant("sessions", {{"id", id}, {"name", "S"}, {"mission_id", "M-1"}, {"duration", "1h"},
                                {"duration_secs", 3600}, {"status", status}, {"created_at", created}, {"model", "m"},
                                {"claude_mode", "subscription"}, {"active_manager", "cqro"}, {"updated_at", "u"}});
    }
    // Finds a checklist row by id and turns it into plain json, whose comparison ignores key
    // order; the order of a row's keys is checked separately in the first test. A missing row is
    // recorded as a failure and null is returned.
    json row(ordered_json const& snap, std::string_view id) {
        for (auto const& item : snap["setup"])
            if (item["id"] == id) return json::parse(item.dump());
        ADD_FAILURE() << "no row " << id;
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse, so both provider keys are already
    // unset when lab_ starts, and a key on the developer's machine can't change the checklist
    // texts.
    ScopedEnv massive_{"MASSIVE_API_KEY", std::nullopt};
    ScopedEnv fred_{"FRED_API_KEY", std::nullopt};
    RunningLab lab_;
};

TEST_F(Snapshot, AnEmptyLabAnswersNullsEmptyListsAndZerosInTheRecordsOrder) {
    auto snap = snapshot();
    std::vector<std::string> keys;
    for (auto const& [key, value] : snap.items()) keys.push_back(key);
    // Comparing the collected keys as a vector checks their order as well as their presence: a key
    // added, dropped or moved fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "runtime", "agents", "activeSession", "recentSessions",
                                              "missions", "counts", "setup", "recentDecisions", "recentDiscoveries",
                                              "lastEventId"}));
    EXPECT_TRUE(snap["activeSession"].is_null());
    EXPECT_EQ(snap["recentSessions"], ordered_json::array());
    EXPECT_EQ(snap["recentDecisions"], ordered_json::array());
    EXPECT_EQ(snap["recentDiscoveries"], ordered_json::array());
    // Compared as text, so key order counts too. The groups without rows are empty objects, while
    // the plain totals are the number 0; neither is null.
    EXPECT_EQ(snap["counts"].dump(),
              R"({"hypotheses":{},"strategies":{},"backtests":{},"experiments":0,"kb":0,"trials":0})");
    EXPECT_EQ(snap["lastEventId"], 0);
    EXPECT_EQ(snap["settings"]["massiveMcpForAgents"], true);
    // Shows that the order is kept inside nested objects as well: with sorted keys
    // massiveMcpForAgents would come before model.
    EXPECT_TRUE(snap["settings"].begin().key() == "model");

    std::vector<std::string> rows;
    for (auto const& item : snap["setup"]) {
        rows.push_back(item["id"]);
        EXPECT_EQ(item["action"], "data_sources");
        std::vector<std::string> item_keys;
        for (auto const& [key, value] : item.items()) item_keys.push_back(key);
        // Each row has all six keys in this order, whether or not it is done.
        EXPECT_EQ(item_keys, (std::vector<std::string>{"id", "label", "done", "detail", "action", "required"}));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"runtime", "massive_key", "massive_mcp", "fred_key", "sec_contact",
                                              "zuv_source", "price_sync"}));
    // With no mission there is no symbol to download, so the row is open but asks for nothing
    // specific.
    EXPECT_EQ(row(snap, "price_sync"), (json{{"id", "price_sync"},
                                             {"label", "First price sync"},
                                             {"done", false},
                                             {"detail", "No mission lists any symbol yet."},
                                             {"action", "data_sources"},
                                             {"required", false}}));
    EXPECT_EQ(row(snap, "massive_mcp")["detail"], "Not verified yet \u2014 run Verify in Data Sources.");
    EXPECT_EQ(row(snap, "massive_key")["done"], false);
}

TEST_F(Snapshot, CountsSessionsAndTheNewestFinishedPriceSyncComeFromTheStore) {
    // Two trial rows, one with five variants and one with a single variant: the total adds up
    // n_variants and gives 6, where counting rows would give 2.
    for (auto [source, variants] : {std::pair{"BT-0001", 5}, std::pair{"BT-0002", 1}})
        lab_.plant("trials", {{"family", "f"}, {"source_kind", "backtest"}, {"source_id", source},
                              {"n_variants", variants}, {"created_at", "now"}});
    // markets is a JSON list stored as text. These two symbols are what the price row below
    // measures the stored data against.
    lab_.plant("missions", {{"id", "M-1"}, {"name", "Mission"}, {"objective", "o"}, {"markets", "[\"SPY\",\"QQQ\"]"},
                            {"objectives", "[]"}, {"definition", "{}"}, {"created_at", "c"}, {"updated_at", "u"}});
    // Running and paused both count as active, completed doesn't. The newest session of all is the
    // completed one, so picking the active session by date alone would give SES-0003.
    session("SES-0001", "running", "2026-01-01T00:00:00.000Z");
    session("SES-0002", "paused", "2026-01-02T00:00:00.000Z");
    session("SES-0003", "completed", "2026-01-03T00:00:00.000Z");
    sync("SYN-0001", "done", "2026-02-01T00:00:00.000Z", R"(["SPY","QQQ"])");
    // This failed sync is a day newer than the finished one, so taking the latest row regardless
    // of its status would show the wrong date at the end of the test.
    sync("SYN-0002", "failed", "2026-02-02T00:00:00.000Z", "[]");

    auto snap = snapshot();
    EXPECT_EQ(snap["counts"]["trials"], 6) << "five variants count five";
    EXPECT_EQ(snap["activeSession"]["id"], "SES-0002") << "the newer of two active sessions";
    // ASSERT stops the test here, since the next line indexes into the list.
    ASSERT_EQ(snap["recentSessions"].size(), 3u);
    EXPECT_EQ(snap["recentSessions"][0]["id"], "SES-0003");
    EXPECT_EQ(snap["missions"].size(), 1u);
    // The row counts the bars the data folder holds for the missions' symbols, not the syncs that ran.
    auto price = row(snap, "price_sync");
    // Still open although SYN-0001 is done and names both symbols, because no manifest records any
    // bars yet.
    EXPECT_FALSE(price["done"]);
    EXPECT_EQ(price["detail"], "Download daily prices for SPY and QQQ from Massive.");
    auto manifest = lab_.state().paths.data / "manifest.json";
    // The data folder may not exist at this point, and an ofstream doesn't create missing folders.
    std::filesystem::create_directories(manifest.parent_path());
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the next snapshot reads it.
    std::ofstream(manifest) << R"({"prices/split/SPY":{"source":"massive","kind":"prices","symbol":"SPY","rows":7000}})";
    // SPY has an entry with 7000 rows and QQQ has none, which gives 1 of 2. The snapshot is taken
    // anew, so the command has to read the manifest at each call.
    EXPECT_EQ(row(snapshot(), "price_sync")["detail"], "Daily prices stored for 1 of 2 mission symbols; still missing: QQQ.");
    // Opening the file this way empties it first, so both entries must be given again. They carry
    // no symbol field: the key prices/split/SPY is enough to tell the symbol.
    std::ofstream(manifest) << R"({"prices/split/SPY":{"rows":7000},"prices/split/QQQ":{"rows":6000}})";
    price = row(snapshot(), "price_sync");
    EXPECT_TRUE(price["done"]);
    EXPECT_EQ(price["detail"], "Daily prices stored for all 2 mission symbols (last successful sync "
                               "2026-02-01T00:00:00.000Z).")
        << "a newer failed sync does not hide the finished one";
}

TEST_F(Snapshot, KeysFromTheEnvironmentAndTheStoredCheckShowInTheirRows) {
    // Set when the lab is already running, so the row can show it only if the key is looked up at
    // call time.
    ScopedEnv massive("MASSIVE_API_KEY", "mk-0123456789abcdef");
    {
        // The block ends the guard's life before the snapshot below reads the same store.
        auto guard = lab_.store();
        ASSERT_TRUE(store::meta_put(*guard, lookups::mcp_verify_key,
                                    R"({"status":"connected","detail":"ok","tools":["a","b"],"checkedAt":"2026-01-05T00:00:00.000Z"})"));
    }
    auto snap = snapshot();
    EXPECT_EQ(row(snap, "massive_key")["detail"], "Key from the MASSIVE_API_KEY environment variable.");
    EXPECT_TRUE(row(snap, "massive_key")["done"]);
    auto mcp = row(snap, "massive_mcp");
    EXPECT_TRUE(mcp["done"]);
    // The tool count is the length of the stored list: a and b make 2.
    EXPECT_EQ(mcp["detail"], "Connected \u00b7 2 tools \u00b7 checked 2026-01-05T00:00:00.000Z");

    // An unreadable stored check counts as never run.
    {
        auto guard = lab_.store();
        // Overwrites the good result under the same key, so the row must fall back from connected
        // to not verified.
        ASSERT_TRUE(store::meta_put(*guard, lookups::mcp_verify_key, "{not json"));
    }
    EXPECT_EQ(row(snapshot(), "massive_mcp")["detail"], "Not verified yet \u2014 run Verify in Data Sources.");
}

// Returns a reference into the given vector, so it must not be kept after rows is reassigned or
// destroyed, nor taken from a temporary list. A missing id throws, which fails the test, because a
// reference has no way to say that nothing was found.
SetupItem const& by_id(std::vector<SetupItem> const& rows, std::string_view id) {
    for (auto const& r : rows)
        if (r.id == id) return r;
    throw std::runtime_error("no row");
}

TEST(SetupChecklist, EachRowSaysWhatIsDoneAndWhatIsMissing) {
    SetupInputs in;
    in.runtime.state = "ready";
    in.runtime.pythonVersion = "3.12.3";
    in.runtime.method = "uv";
    in.massive_key = KeySource::Vault;
    in.fred_key = KeySource::Environment;
    // Three blanks are not trimmed away: the contact row looks at whether the text is empty, as
    // the cleared value further down shows.
    in.settings.secUserAgent = "   ";
    in.indicator.present = true;
    in.indicator.importedAt = "2026-01-01T00:00:00.000Z";
    // Twenty characters are given and the row shows the first twelve, 0123456789ab.
    in.indicator.sha256 = "0123456789abcdef0123";
    auto rows = commands::build_setup_checklist(in);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_TRUE(by_id(rows, "runtime").done);
    EXPECT_EQ(by_id(rows, "runtime").detail, "Python 3.12.3 (uv)");
    EXPECT_EQ(by_id(rows, "massive_key").detail, "Key stored in the Orvo Vault.");
    EXPECT_EQ(by_id(rows, "fred_key").detail,
              "Key from the FRED_API_KEY environment variable \u2014 ALFRED vintages (point-in-time).");
    EXPECT_FALSE(by_id(rows, "fred_key").required);
    EXPECT_TRUE(by_id(rows, "sec_contact").done) << "blanks count as set";
    EXPECT_EQ(by_id(rows, "zuv_source").detail, "Provided 2026-01-01T00:00:00.000Z \u00b7 sha256 0123456789ab");

    // Assigning an empty value clears the version and method set above, so the second checklist
    // can't pass on leftovers from the first.
    in.runtime = {};
    in.runtime.state = "missing";
    in.indicator = {};
    in.indicator.present = true;
    in.settings.secUserAgent.clear();
    in.fred_key = KeySource::Missing;
    rows = commands::build_setup_checklist(in);
    EXPECT_FALSE(by_id(rows, "runtime").done);
    EXPECT_EQ(by_id(rows, "runtime").detail, "The Python research runtime isn't set up yet.");
    // The file is present but neither its date nor its hash is known: the date is left out and the
    // hash becomes a question mark.
    EXPECT_EQ(by_id(rows, "zuv_source").detail, "Provided \u00b7 sha256 ?");
    EXPECT_FALSE(by_id(rows, "sec_contact").done);
    EXPECT_EQ(by_id(rows, "fred_key").detail,
              "Optional. Without a key FRED gives the latest vintage only, which is not point-in-time.");
    // A detail from the runtime takes the place of the general text for a runtime that isn't set
    // up.
    in.runtime.detail = "uv was not found";
    rows = commands::build_setup_checklist(in);
    EXPECT_EQ(by_id(rows, "runtime").detail, "uv was not found");
    // A failed set-up's full output stays on the runtime card: the checklist has its first line only.
    in.runtime.state = "error";
    // The text has a first line, an empty line and then installer output. The row ends at the
    // first line break, so no part of the installer's output may follow.
    in.runtime.detail = "The last set-up failed: Installing packages failed (exit code 1): no package index could be "
                        "reached\n\nWARNING: Retrying\nERROR: Could not find a version\n";
    rows = commands::build_setup_checklist(in);
    EXPECT_EQ(by_id(rows, "runtime").detail,
              "The last set-up failed: Installing packages failed (exit code 1): no package index could be reached");
}

TEST(SetupChecklist, OnlyTheRuntimeIsRequiredBeforeASession) {
    SetupInputs in;
    // With the Massive MCP turned on and unverified its row is open, and it still must not hold up
    // a session.
    in.settings.massiveMcpForAgents = true;
    std::vector<std::string> required;
    for (auto const& row : commands::build_setup_checklist(in))
        if (row.required) required.push_back(row.id);
    EXPECT_EQ(required, std::vector<std::string>{"runtime"});
}

TEST(SetupChecklist, ThePriceRowListsTheMissionsSymbolsAndCountsTheStoredBars) {
    store::Mission first, second;
    first.markets = {"SPY", "XLK", "IWM"};
    second.markets = {"IWM", "DIA"};
    // Five entries across two missions become four: IWM is in both and is kept once, at its first
    // place. The order is that of first mention, and the row's texts list the symbols in it.
    auto symbols = commands::mission_symbols({first, second});
    EXPECT_EQ(symbols, (std::vector<std::string>{"SPY", "XLK", "IWM", "DIA"}));

    // Only key and rows are filled in, so these two alone decide which datasets count.
    auto dataset = [](std::string key, std::int64_t rows) {
        events::DatasetStatus d;
        d.key = std::move(key);
        d.rows = rows;
        return d;
    };
    // Raw bars, an empty file and another source's data of a symbol are no daily bars for research.
    auto stored = commands::symbols_with_bars({dataset("prices/split/SPY", 5000), dataset("prices/raw/XLK", 5000),
                                               dataset("prices/split/IWM", 0), dataset("cftc/cot_legacy/DIA", 90),
                                               dataset("prices/split/GLD", 10)});
    // GLD stays although no mission lists it, since the filter knows nothing of missions. The set
    // is sorted, hence GLD before SPY.
    EXPECT_EQ(stored, (std::set<std::string>{"GLD", "SPY"}));

    store::DataSync sync;
    // Start and finish are five minutes apart, so the expected texts show that the row quotes the
    // finish time.
    sync.started_at = "2026-01-04T10:00:00.000Z";
    sync.finished_at = "2026-01-04T10:05:00.000Z";
    // Symbols are the missions' wish list, stored is what the disk holds. Done needs every listed
    // symbol in stored and at least one listed: with no missions the row stays open even though
    // SPY is stored and a sync has finished.
    struct Case {
        char const* name;
        std::vector<std::string> symbols;
        std::set<std::string> stored;
        std::optional<store::DataSync> sync;
        bool done;
        char const* detail;
    } const cases[] = {
        {"nothing stored", symbols, {"GLD"}, std::nullopt, false, "Download daily prices for SPY, XLK, IWM and DIA from Massive."},
        // A finished sync of other symbols does not count.
        {"some stored", symbols, {"SPY", "DIA", "TLT"}, sync, false,
         "Daily prices stored for 2 of 4 mission symbols; still missing: XLK and IWM."},
        {"all stored", symbols, {"SPY", "XLK", "IWM", "DIA"}, sync, true,
         "Daily prices stored for all 4 mission symbols (last successful sync 2026-01-04T10:05:00.000Z)."},
        {"stored before any sync", std::vector<std::string>{"SPY"}, {"SPY"}, std::nullopt, true,
         "Daily prices stored for all 1 mission symbols."},
        {"no missions", std::vector<std::string>{}, {"SPY"}, sync, false, "No mission lists any symbol yet."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SetupInputs in;
        in.mission_symbols = c.symbols;
        in.stored_bars = c.stored;
        in.price_sync = c.sync;
        auto rows = commands::build_setup_checklist(in);
        auto const& row = by_id(rows, "price_sync");
        EXPECT_EQ(row.done, c.done);
        EXPECT_EQ(row.detail, c.detail);
        // The price row is never required in these cases, done or not.
        EXPECT_FALSE(row.required);
    }
}

TEST(SetupChecklist, TheMassiveMcpRowFollowsTheSettingAndTheStoredStatus) {
    // The cases walk through the row's decisions. The setting comes first: turned off, even a
    // stored connected result leaves the row open. Then come no result, needs-auth with its own
    // text, another status shown with its detail, and connected, the one case that is done.
    struct Case {
        bool on;
        std::optional<lookups::McpVerifyResult> stored;
        bool done;
        bool required;
        std::string detail;
    };
    // Each result carries one tool and a fixed time, which is why the connected text reads 1
    // tools.
    auto check = [](std::string status, std::string detail) {
        return lookups::McpVerifyResult{std::move(status), std::move(detail), {"t"}, "2026-01-05T00:00:00.000Z"};
    };
    Case const cases[] = {
        {false, check("connected", "ok"), false, false,
         "Turned off in the lab settings \u2014 agents use the downloaded data only."},
        {true, std::nullopt, false, false, "Not verified yet \u2014 run Verify in Data Sources."},
        {true, check("needs-auth", "login"), false, false,
         "Sign-in needed: complete the Massive login in the browser, then verify again."},
        {true, check("pending", "still starting"), false, false, "Last check: pending \u2014 still starting"},
        {true, check("connected", "ok"), true, false, "Connected \u00b7 1 tools \u00b7 checked 2026-01-05T00:00:00.000Z"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.detail);
        SetupInputs in;
        in.settings.massiveMcpForAgents = c.on;
        in.verification = c.stored;
        auto rows = commands::build_setup_checklist(in);
        auto const& r = by_id(rows, "massive_mcp");
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.required, c.required);
        EXPECT_EQ(r.detail, c.detail);
    }
}

}  // namespace
}  // namespace orvo::lab::test
