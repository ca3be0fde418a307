/*
 * Saves a request for a backtest as a queued task together with a JSON record in `meta`, and later
 * finds the requests of a version that are still open. The record's key is the fixed prefix
 * followed by the task id, which links the two. The record holds no state of its own:
 * list_backtest_requests picks the records of the version and asks each one's task whether it is
 * still open. Reading and writing the JSON share one member table, with StoredRequest as the form
 * in between.
 */
#include "lab/store/backtest_requests.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "lab/store/json_records.h"
#include "lab/store/query.h"

namespace orvo::lab::store {

namespace {
// The prefix contains "_", a LIKE wildcard: it is matched escaped.
constexpr std::string_view list_sql = "SELECT value FROM meta WHERE key LIKE ?1 ESCAPE '\\'";
// A key that already exists has its value and time replaced; excluded names the row that the
// insert tried to add.
constexpr std::string_view upsert_sql =
    "INSERT INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";

// Takes the version apart from the request because the one in the request may be out of date:
// after a freeze the text has to say "frozen: yes".
std::string instructions(NewBacktestRequest const& in, StrategyVersion const& version) {
    auto mode = mode_text(in.mode);
    return fmt::format(
        "Backtest request from {} (task {}).\n"
        "Strategy: {} \"{}\" · version {} (v{}) · spec hash {} · frozen: {}\n"
        "Mode: {}\n"
        "Objective: {}\n"
        "\n"
        "Run lab_backtest_run with strategyVersionId {}; the lab applies the mode and the mission's holdout start.",
        in.requested_by, in.requesting_task.id, in.strategy.id, in.strategy.name, in.version_id, version.version,
        version.spec_hash, version.frozen ? "yes" : "no", mode, in.objective, in.version_id);
}
}  // namespace

namespace {

// A request as stored: its mode is checked only once every member has been read.
struct StoredRequest {
    std::string task_id;
    std::string strategy_id;
    std::string strategy_version_id;
    std::string mode;
    std::string objective;
    std::string requested_by;
    std::string requested_in;
    std::string created_at;
};

// Serves both directions, so renaming a key also makes the records already stored unreadable, and
// list_backtest_requests passes over a record it cannot read.
json_record::Table<StoredRequest> const& request_table() {
    using R = StoredRequest;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<R> const table{"struct BacktestRequest", json_records::wording,
                                             {member("taskId", &R::task_id, text, Need::Required),
                                              member("strategyId", &R::strategy_id, text, Need::Required),
                                              member("strategyVersionId", &R::strategy_version_id, text,
                                                     Need::Required),
                                              member("mode", &R::mode, text, Need::Required),
                                              member("objective", &R::objective, text, Need::Required),
                                              member("requestedBy", &R::requested_by, text, Need::Required),
                                              member("requestedIn", &R::requested_in, text, Need::Required),
                                              member("createdAt", &R::created_at, text, Need::Required)}};
    return table;
}

}  // namespace

StoreResult<std::string> backtest_request_json(BacktestRequest const& r) {
    // The members are filled by position and all are strings, so two swapped values would still
    // compile; the order must match the declaration of StoredRequest.
    StoredRequest stored{r.task_id,   r.strategy_id,  r.strategy_version_id, std::string(mode_text(r.mode)),
                         r.objective, r.requested_by, r.requested_in,        r.created_at};
    try {
        // The strict handler makes dump throw on text that is not valid UTF-8. The catch turns
        // that into a store error, which save_backtest_request returns from its atomic step.
        return json_record::write(stored, request_table())
            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (nlohmann::json::exception const& e) {
        return LabStoreError::json(e.what());
    }
}

Result<BacktestRequest> parse_backtest_request(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    auto v = TRY(json_record::read(doc, request_table()));
    // Filled by position as well; Research only holds the place of the mode until the name has
    // been matched below.
    BacktestRequest r{v.task_id,      v.strategy_id,  v.strategy_version_id, BacktestMode::Research,
                      v.objective,    v.requested_by, v.requested_in,        v.created_at};
    std::size_t mode = 0;
    while (mode < std::size(backtest_mode_names) && backtest_mode_names[mode] != v.mode) ++mode;
    // Reaching the end of the names means that none matched. The member can be looked up without a
    // test, since the table requires it and the read above has succeeded.
    if (mode == std::size(backtest_mode_names))
        return json_doc::error_at(*doc.find("mode"), fmt::format("unknown variant `{}`, expected one of `research`, "
                                                                 "`validation`, `final_holdout`",
                                                                 v.mode));
    r.mode = static_cast<BacktestMode>(mode);
    return r;
}

Result<SavedBacktestRequest, std::string> save_backtest_request(LabStore& store, NewBacktestRequest const& in) {
    auto result = atomic(store.db(), [&]() -> StoreResult<SavedBacktestRequest> {
        SavedBacktestRequest saved;
        // A copy, because freezing replaces it while the request itself is const.
        StrategyVersion version = in.version;
        // Only a final holdout on an unfrozen version freezes it. For a version that was frozen
        // before, froze stays No, so the caller can tell whether this call made the change.
        if (in.mode == BacktestMode::FinalHoldout && !version.frozen) {
            version = TRY(freeze_strategy_version(store, in.version_id));
            saved.froze = FrozeVersion::Yes;
        }
        auto& r = saved.request;
        r.strategy_id = in.strategy.id;
        r.strategy_version_id = in.version_id;
        r.objective = in.objective;
        r.requested_by = in.requested_by;
        r.requested_in = in.requesting_task.id;
        r.created_at = store.now_text();
        r.mode = in.mode;

        NewTask task;
        task.agent_id = in.backtest_agent_id;
        task.title = fmt::format("{} backtest of {} ({} v{})", mode_text(in.mode), in.version_id, in.strategy.name,
                                 version.version);
        task.instructions = instructions(in, version);
        task.session_id = in.session_id;
        task.parent_id = in.requesting_task.id;
        task.refs = Refs{.strategy_id = in.strategy.id, .strategy_version_id = in.version_id};
        task.created_by = in.requested_by;
        task.cycle = in.requesting_task.cycle;
        task.priority = 0;
        task.kind = TaskKind::Backtest;
        // The task has to be inserted first: its new id goes into the record and forms the key
        // under which the record is stored.
        saved.task = TRY(insert_task(store, std::move(task)));

        r.task_id = saved.task.id;
        auto key = std::string(backtest_request_key_prefix) + r.task_id;
        auto value = TRY(backtest_request_json(r));
        auto stmt = TRY(store.db().prepare(upsert_sql));
        // The clock is read again here, so updated_at of the row may be a little later than
        // createdAt inside the record.
        TRY(stmt.bind_all(key, value, store.now_text()));
        TRY(stmt.execute());
        return saved;
    });
    if (!result) return result.error().fmt();
    return std::move(result).release_value();
}

Result<std::vector<BacktestRequest>, std::string> list_backtest_requests(LabStore& store, std::string_view version_id) {
    std::vector<BacktestRequest> candidates;
    {
        auto read = [&]() -> StoreResult<void> {
            auto stmt = TRY(store.db().cached(list_sql));
            TRY(stmt.bind(1, like_prefix(backtest_request_key_prefix)));
            while (TRY(stmt.step())) {
                auto parsed = parse_backtest_request(TRY(stmt.text_at(0)));
                // A record that cannot be parsed is passed over like one of another version; only
                // database errors end the listing.
                if (parsed && parsed->strategy_version_id == version_id) candidates.push_back(std::move(*parsed));
            }
            return done();
        };
        if (auto r = read(); !r) return r.error().detail();
    }
    std::vector<BacktestRequest> open;
    for (auto& request : candidates) {
        auto task = find_task(store, request.task_id);
        if (!task) return task.error().fmt();
        // A record whose task no longer exists does not count as open.
        if (!*task) continue;
        auto status = (*task)->status;
        // The record stays in `meta` after its task has ended; this test is what takes it off the
        // list.
        if (status == TaskStatus::Queued || status == TaskStatus::Running || status == TaskStatus::Waiting)
            open.push_back(std::move(request));
    }
    return open;
}

}  // namespace orvo::lab::store
