/*
 * Turns a sync request into a stored running row and a detached task, then turns the worker's
 * answer into the row's final state. Checks and the duplicate test come first, so a refused
 * request leaves no row, event or task. The task asks the worker, reduces the reply to a
 * `SyncOutcome`, writes it, and from then on reports from the row it read back. Store work goes
 * through a guard from `lab->store()`, and the task reaches it by way of the store lane. After a
 * finished massive sync the fresh dataset list also decides where each waiting mission's holdout
 * begins, and the orchestrator is woken last.
 */
#include "lab/data/sync.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <date/date.h>
#include <fmt/format.h>

#include "common/log.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "lab/home/errors.h"
#include "common/unicode.h"
#include "lab/data/status.h"
#include "lab/home/events.h"
#include "lab/agents/inbox.h"
#include "lab/home/secrets.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/store/ids.h"
#include "lab/research/research.h"

namespace orvo::lab::data {

namespace asio = boost::asio;
using nlohmann::json;
using store::DataSyncStatus;
using store::LabStoreError;

namespace {

AppError invalid(std::string message) { return AppError::coded(codes::invalid_input, std::move(message)); }

// The limits for one kind of list entry. `what` goes into the refusal texts, where the count
// message adds an "s"; `max_bytes` applies after trimming; `upper` changes the kept entries only
// once the whole list has passed.
struct EntryRule {
    char const* what;
    std::size_t max_bytes;
    bool underscore;
    bool upper;
};

// The accepted entries of a ticker or series list, in the caller's order.
Result<std::vector<std::string>> accepted_entries(std::vector<std::string> const& list, EntryRule rule) {
    // The limit counts the raw list, before blanks and duplicates are dropped, so 65 entries are
    // refused even if they are all the same ticker.
    if (list.size() > max_sync_entries)
        return invalid(fmt::format("At most {} {}s per sync (got {}).", max_sync_entries, rule.what, list.size()));
    std::vector<std::string> out;
    for (auto const& raw : list) {
        auto entry = unicode::trim(raw);
        // A blank entry is skipped, not refused, so a trailing empty item in the caller's list
        // does no harm.
        if (entry.empty()) continue;
        // The size is in bytes, but passing entries are plain ASCII, so for them bytes and
        // characters are the same. The lambda takes `unsigned char` so that bytes above 127
        // compare as large values and fail every range.
        bool good = entry.size() <= rule.max_bytes && std::all_of(entry.begin(), entry.end(), [&](unsigned char c) {
                        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '.' || (rule.underscore && c == '_');
                    });
        if (!good) return invalid(fmt::format("\"{}\" is not a valid {}.", entry, rule.what));
        // Duplicates are found without regard to ASCII case and the first spelling stays: "dgs10",
        // "DGS10" as series gives just "dgs10". The scan is quadratic, which the entry limit keeps
        // small.
        if (std::any_of(out.begin(), out.end(), [&](auto const& kept) { return unicode::ascii_iequal(kept, entry); }))
            continue;
        out.push_back(std::move(entry));
    }
    // Uppercasing is done by hand on ASCII letters, so it does not depend on the locale; "brk.b"
    // becomes "BRK.B".
    if (rule.upper)
        for (auto& entry : out)
            for (auto& c : entry)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool known_source(std::string_view source) {
    return std::find(sync_sources.begin(), sync_sources.end(), source) != sync_sources.end();
}

}  // namespace

Result<json> sync_params(tools::DataSyncRequest const& request) {
    json params = json::object();
    params["source"] = request.source;
    if (request.symbols) {
        auto symbols = TRY(accepted_entries(*request.symbols, {"ticker", 12, false, true}));
        // A list that holds nothing but blanks leaves the key out, so the worker gets the same
        // params as when no list was given. The same goes for `series` below.
        if (!symbols.empty()) params["symbols"] = std::move(symbols);
    }
    if (request.series) {
        auto series = TRY(accepted_entries(*request.series, {"series id", 40, true, false}));
        if (!series.empty()) params["series"] = std::move(series);
    }
    if (request.full) params["full"] = *request.full;
    return params;
}

// Refusals come in a fixed order: unknown source, bad entries, missing key or contact, no lab
// state, sync already running. The task is spawned only after the row is stored, because it needs
// that row's id to record its end.
Result<store::DataSync> start_data_sync(App& app, tools::DataSyncRequest request) {
    if (!known_source(request.source))
        return invalid(fmt::format("\"{}\" is not a data source (use massive, cftc, fred or sec).", request.source));
    auto params = TRY(sync_params(request));
    if (request.source == "massive") {
        // Only tested for presence; the environment's copy wipes itself at once.
        bool has_key = secrets::vault_api_key(app, secrets::DataProvider::Massive).has_value() ||
                       secrets::env_api_key(secrets::DataProvider::Massive).has_value();
        if (!has_key)
            return AppError::coded("needs_key", "Add your Massive API key in Data Sources first \u2014 no requests were sent.");
    }
    if (request.source == "sec" && settings::current(app).secUserAgent.empty())
        return AppError::coded("needs_contact", "SEC EDGAR requires a contact e-mail \u2014 add it in Data Sources first. "
                                                "No requests were sent.");
    std::optional<std::string> agent;
    // Any trigger other than "user" is taken as the id of an agent and attached to the start
    // event; for a user the event carries no agent.
    if (request.triggered_by != "user") agent = request.triggered_by;

    auto lab = TRY(lab_state(app));
    // The text for the row is made here because `params` itself is moved into the task further
    // down.
    auto params_text = params.dump();
    // The guard lives inside this lambda, so the store is released before the event is recorded
    // and the change announced.
    auto stored = [&]() -> store::StoreResult<store::DataSync> {
        auto guard = lab->store();
        auto& store = *guard;
        // The check for a running sync and the insert share one atomic step, so two starts for the
        // same source cannot both find nothing running and both insert. Syncs of different sources
        // may overlap.
        return store::atomic(store.db(), [&]() -> store::StoreResult<store::DataSync> {
            if (auto running = TRY(store::running_data_sync(store, request.source)))
                return LabStoreError::coded(
                    tools::sync_running,
                    fmt::format("A {} sync is already running ({}, started {}).", request.source, running->id,
                                running->started_at));
            auto id = TRY(store::next_id(store, "SYN"));
            auto started_at = store.now_text();
            TRY(store::insert_data_sync(store, {id, request.source, started_at, request.triggered_by, params_text,
                                                request.session_id, request.task_id}));
            return store::get_data_sync(store, id);
        });
    }();
    if (!stored) return store::into_app_error(stored.error());
    auto sync = std::move(stored).release_value();

    auto event = events::NewEvent::of("data_sync_started", fmt::format("{} sync started", worker::source_label(request.source)));
    event.session_id = request.session_id;
    event.task_id = request.task_id;
    event.agent_id = agent;
    (void)events::record(app, events::with_detail(std::move(event), json{{"params", params},
                                                                         {"source", request.source},
                                                                         {"syncId", sync.id}}));
    events::emit_changed(app, events::ChangeKind::Data, sync.id);

    // The coroutine takes its strings and params by value and so owns them after this function
    // returns. `app` is held by reference and must outlive the task. The move of `params` has to
    // stay below the event, which copies them.
    auto task = run_data_sync(app, sync.id, request.source, std::move(params));
    core::async::spawn(app, std::move(task), "lab data sync");
    return sync;
}

nlohmann::ordered_json write_data_sync(store::DataSync const& sync) {
    nlohmann::ordered_json out;
    out["id"] = sync.id;
    out["source"] = sync.source;
    // The enum value is used as an index, so the name table must keep the order of
    // `DataSyncStatus`.
    out["status"] = store::data_sync_status_names[static_cast<int>(sync.status)];
    out["startedAt"] = sync.started_at;
    // A missing end time or error is written as an explicit null, so the reply has the same keys
    // for a running sync as for an ended one.
    out["finishedAt"] = sync.finished_at ? nlohmann::ordered_json(*sync.finished_at) : nlohmann::ordered_json(nullptr);
    out["requests"] = sync.requests;
    out["rows"] = sync.rows;
    out["datasets"] = sync.datasets;
    out["warnings"] = sync.warnings;
    out["error"] = sync.error ? nlohmann::ordered_json(*sync.error) : nlohmann::ordered_json(nullptr);
    out["triggeredBy"] = sync.triggered_by;
    return out;
}

namespace {

// For an object the first of the four names that holds a string wins, so {"key": "a", "message":
// "b"} gives "b". Null, or an object with none of them, gives nothing and is dropped from the
// list; a number such as 42 becomes "42".
std::optional<std::string> item_text(json const& item) {
    if (item.is_string()) return item.get<std::string>();
    if (item.is_null()) return std::nullopt;
    if (item.is_object()) {
        for (auto const* name : {"message", "key", "detail", "error"})
            if (auto it = item.find(name); it != item.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    }
    return item.dump();
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as one.
std::size_t scalar_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

std::vector<std::string> redacted(std::vector<std::string> texts, std::vector<std::string> const& keys) {
    for (auto& text : texts) text = worker::redact(text, keys);
    return texts;
}

}  // namespace

std::vector<std::string> reply_texts(json const& answer, char const* entry) {
    std::vector<std::string> out;
    // A reply that is not an object, or an entry that is missing or not an array, reads as an
    // empty list, not as an error.
    if (!answer.is_object()) return out;
    auto list = answer.find(entry);
    if (list == answer.end() || !list->is_array()) return out;
    for (auto const& item : *list)
        if (auto text = item_text(item)) out.push_back(std::move(*text));
    return out;
}

// The status starts as done and turns to failed only when there are errors and no datasets. An
// answer with nothing readable in it therefore ends as done with zero counts.
SyncOutcome outcome_from_answer(json const& answer, std::vector<std::string> const& keys) {
    SyncOutcome out;
    out.datasets = redacted(reply_texts(answer, "datasets"), keys);
    out.warnings = redacted(reply_texts(answer, "warnings"), keys);
    // Each text is redacted whole, before the errors are joined and shortened; after a cut, half a
    // key could remain that no longer matches the full value.
    auto errors = redacted(reply_texts(answer, "errors"), keys);
    // A missing or non-numeric count is 0. The counts are read before the error handling, so a
    // failed sync keeps the requests it spent.
    auto number = [&](char const* name) -> std::int64_t {
        if (!answer.is_object()) return 0;
        auto it = answer.find(name);
        return it != answer.end() && it->is_number() ? saturating_int(*it) : 0;
    };
    out.requests = number("requests");
    out.rows = number("rows");
    if (errors.empty()) return out;
    // With at least one dataset the sync counts as done and its errors move to the warnings,
    // marked "Error: ". For example, one dataset and the error "timeout" give status done and the
    // warning "Error: timeout".
    if (!out.datasets.empty()) {
        for (auto const& error : errors) out.warnings.push_back("Error: " + error);
        return out;
    }
    out.status = DataSyncStatus::Failed;
    std::string joined;
    for (std::size_t i = 0; i < errors.size(); ++i) joined += (i ? "; " : "") + errors[i];
    // The limit is 1000 characters, not bytes: a longer text keeps 999 and gets the ellipsis as
    // its last one.
    if (scalar_count(joined) > 1000) joined = unicode::take(joined, 999) + "\u2026";
    out.error = std::move(joined);
    return out;
}

SyncOutcome outcome_from_failure(AppError const& error, std::vector<std::string> const& keys) {
    SyncOutcome out;
    out.status = DataSyncStatus::Failed;
    out.error = worker::redact(error.text(), keys);
    return out;
}

store::StoreResult<store::DataSync> finish_data_sync(store::LabStore& store, std::string_view id, SyncOutcome const& outcome) {
    // Accepting `Running` here would mark a sync as ended while the duplicate check in
    // `start_data_sync` could still see it as running.
    if (outcome.status == DataSyncStatus::Running)
        return LabStoreError::coded(codes::invalid_input, "A finished sync must be done or failed.");
    auto changed = TRY(store::end_data_sync(store, id, {outcome.status, outcome.requests, outcome.rows, outcome.datasets,
                                                        outcome.warnings, outcome.error}));
    if (changed == 0) return LabStoreError::not_found(fmt::format("Data sync {}", id));
    return store::get_data_sync(store, id);
}

std::int64_t holdout_index(double fraction, std::int64_t n) {
    // (1 - f) * n in doubles misses whole numbers (0.59 * 100 is 59.00000000000001), which moves the
    // holdout by a day for good; in billionths the ceiling is exact.
    constexpr std::int64_t scale = 1'000'000'000;
    auto billionths = static_cast<std::int64_t>(std::llround(fraction * static_cast<double>(scale)));
    auto kept = scale - billionths;
    // n stays far below 2^63 / 10^9 (a weekday per day for millions of years).
    auto k = (kept * n + scale - 1) / scale;
    // Keeps at least one day in the holdout when rounding up reaches `n`: 0.05 of 10 weekdays
    // gives 9.5, rounded to 10, capped to 9. With `n` of 0 the result would be -1, so callers must
    // pass at least 1.
    return std::min(n - 1, k);
}

namespace {

// Reads the YYYY-MM-DD at the start of the text and ignores what follows, so a full timestamp
// works too. The digit checks come before `std::stoi`, which would throw on other text, and `ok()`
// rejects dates that do not exist, such as 2023-02-30.
std::optional<date::sys_days> leading_date(std::optional<std::string> const& text) {
    if (!text || text->size() < 10) return std::nullopt;
    auto const& t = *text;
    auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!digit(i)) return std::nullopt;
    if (t[4] != '-' || t[7] != '-') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t len) { return std::stoi(t.substr(from, len)); };
    date::year_month_day day{date::year{number(0, 4)}, date::month{static_cast<unsigned>(number(5, 2))},
                             date::day{static_cast<unsigned>(number(8, 2))}};
    if (!day.ok()) return std::nullopt;
    return date::sys_days{day};
}

// Accepts a dataset by its key prefix or, for the massive source, by a kind that mentions "price"
// with no sign of raw data in kind or key. Backslashes are turned first, so "Prices\Split\X"
// matches the prefix as well.
bool adjusted_prices(DatasetStatus const& d) {
    auto key = unicode::lower_ascii(d.key);
    std::replace(key.begin(), key.end(), '\\', '/');
    if (key.rfind("prices/split/", 0) == 0) return true;
    auto kind = unicode::lower_ascii(d.kind);
    return unicode::ascii_iequal(d.source, "massive") && kind.find("price") != std::string::npos &&
           kind.find("raw") == std::string::npos && key.find("/raw/") == std::string::npos;
}

double mission_fraction(json const& definition) {
    double f = 0.25;
    if (definition.is_object())
        if (auto h = definition.find("holdout"); h != definition.end() && h->is_object())
            if (auto fr = h->find("fraction"); fr != h->end() && fr->is_number()) f = fr->get<double>();
    // NaN needs its own test because both comparisons are false for it. Both bounds are allowed; a
    // fraction written as a percentage, such as 25, falls outside and becomes 0.25.
    if (std::isnan(f) || f < 0.05 || f > 0.5) {
        log::warn(log_target, "mission holdout fraction {} is outside 0.05\u20130.5; using {}", f, 0.25);
        f = 0.25;
    }
    return f;
}

std::string day_text(date::sys_days day) { return date::format("%Y-%m-%d", day); }

}  // namespace

std::optional<HoldoutChoice> choose_holdout(store::MissionDetail const& detail, std::vector<DatasetStatus> const& datasets) {
    auto const& mission = detail.mission;
    if (mission.markets.empty()) return std::nullopt;
    auto fraction = mission_fraction(detail.definition);
    std::optional<date::sys_days> first, last;
    for (auto const& market : mission.markets) {
        // The first matching dataset in list order is used for a market. Requiring both dates to
        // parse here is what allows `leading_date` to be dereferenced without a check below.
        auto picked = std::find_if(datasets.begin(), datasets.end(), [&](DatasetStatus const& d) {
            return d.symbol && unicode::ascii_iequal(*d.symbol, market) && adjusted_prices(d) && d.rows >= 1 &&
                   leading_date(d.first) && leading_date(d.last);
        });
        // One market without usable prices stops the whole choice; a start taken from the other
        // markets alone could be wrong once its history arrives.
        if (picked == datasets.end()) return std::nullopt;
        auto from = *leading_date(picked->first);
        auto to = *leading_date(picked->last);
        // The window shrinks to the days all markets share: 2020-01-01 to 2024-12-31 and
        // 2021-03-01 to 2024-06-28 give 2021-03-01 to 2024-06-28.
        first = first ? std::max(*first, from) : from;
        last = last ? std::min(*last, to) : to;
    }
    // Markets whose histories do not overlap end up with `first` after `last`. Both are set here,
    // since an empty market list returned earlier.
    if (!(*first < *last)) return std::nullopt;
    std::vector<date::sys_days> weekdays;
    for (auto day = *first; day <= *last; day += date::days{1})
        if (auto wd = date::weekday{day}; wd != date::Saturday && wd != date::Sunday) weekdays.push_back(day);
    auto n = static_cast<std::int64_t>(weekdays.size());
    // A short range can hold too few weekdays, such as Friday to Sunday with one. Two are the
    // least that leave a day on each side of the start.
    if (n < 2) return std::nullopt;
    auto k = holdout_index(fraction, n);
    return HoldoutChoice{day_text(weekdays[static_cast<std::size_t>(k)]), day_text(*first), day_text(*last), fraction};
}

void freeze_holdouts(App& app, std::vector<DatasetStatus> const& datasets) {
    auto lab = lab_state(app);
    if (!lab) {
        log::warn(log_target, "holdout check skipped: {}", lab.error().text());
        return;
    }
    // The missions are copied out under one guard and handled after it is released, so the choice
    // and the events run without holding the store.
    std::vector<store::MissionDetail> missions;
    {
        auto store = (*lab)->store();
        auto listed = store::list_missions(*store);
        if (!listed) {
            log::warn(log_target, "holdout check skipped: {}", listed.error().fmt());
            return;
        }
        std::size_t next = 0;
        std::optional<LabStoreError> failed;
        // The loop ends both at the end of the list and on a store error; `failed` tells the two
        // apart. On an error the missions gathered so far are dropped too, and the next call
        // starts over.
        while (auto detail = store::next_mission_without_holdout(*store, *listed, next, failed))
            missions.push_back(std::move(*detail));
        if (failed) {
            log::warn(log_target, "holdout check skipped: {}", failed->fmt());
            return;
        }
    }
    for (auto const& detail : missions) {
        auto const& mission = detail.mission;
        auto choice = choose_holdout(detail, datasets);
        if (!choice) continue;
        auto changed = [&] {
            auto store = (*lab)->store();
            return store::set_mission_holdout_start(*store, mission.id, choice->start);
        }();
        if (!changed) {
            log::warn(log_target, "could not freeze the holdout of {}: {}", mission.id, changed.error().fmt());
            continue;
        }
        // False means the store changed nothing for this mission, so no event claims a freeze that
        // this call did not make.
        if (!*changed) continue;
        auto f = choice->fraction;
        json detail_json{{"commonFirst", choice->common_first},
                         {"commonLast", choice->common_last},
                         {"holdoutFraction", std::isfinite(f) ? json(f) : json(nullptr)},
                         {"holdoutStart", choice->start},
                         {"markets", mission.markets},
                         {"missionId", mission.id},
                         {"rule", fmt::format("the last {:.0f}% of the common daily history (weekdays) of the mission "
                                              "markets; never moves",
                                              f * 100)}};
        (void)events::record(app, events::with_detail(events::NewEvent::of("holdout_frozen",
                                                                           fmt::format("{}: final holdout frozen from {}",
                                                                                       mission.name, choice->start)),
                                                      std::move(detail_json)));
        events::emit_changed(app, events::ChangeKind::Data, std::nullopt);
    }
}

void wake_orchestrator(App& app) { (void)inbox::send_signal(app, inbox::Wake{}); }

// Each awaitable is first kept in a local and then awaited. A failed worker call does not leave
// early: it becomes a failed outcome and takes the same path as an answer.
asio::awaitable<void> run_data_sync(App& app, std::string sync_id, std::string source, json params) {
    auto began = std::chrono::steady_clock::now();
    // Shared ownership keeps the recorder alive for as long as any copy of the sink exists.
    auto recorder = std::make_shared<worker::SyncProgressRecorder>(app, sync_id, source, worker::worker_state(app)->clock);
    worker::ProgressSink sink = [recorder](json const& value) { (*recorder)(value); };
    auto calling = worker::call_keyed(app, worker::methods::data_sync, std::move(params), std::move(sink));
    auto reply = co_await std::move(calling);
    // `keys` is a reference used after the call, so the empty fallback is static and `reply` stays
    // a local of the coroutine.
    static std::vector<std::string> const no_keys;
    auto const& keys = reply.keys ? *reply.keys : no_keys;
    auto outcome = reply.value ? outcome_from_answer(*reply.value, keys) : outcome_from_failure(reply.value.error(), keys);

    auto record = [&]() -> Result<store::DataSync> {
        auto lab = TRY(lab_state(app));
        auto store = lab->store();
        auto finished = finish_data_sync(*store, sync_id, outcome);
        if (!finished) return store::into_app_error(finished.error());
        return std::move(finished).release_value();
    };
    auto recording = on_store_lane(app, record);
    auto recorded = co_await std::move(recording);
    // Without a recorded end the task stops here: no finish event, no status refresh, no holdouts
    // and no wake, since all of them build on the stored row.
    if (!recorded) {
        log::error(log_target, "data sync {} could not be recorded: {}", sync_id, recorded.error().text());
        co_return;
    }
    auto const& sync = *recorded;
    auto label = worker::source_label(source);
    auto done = sync.status == DataSyncStatus::Done;
    auto event = done ? events::NewEvent::of("data_sync_finished",
                                             fmt::format("{} sync finished: {} rows in {} datasets ({} requests)", label,
                                                         sync.rows, sync.datasets.size(), sync.requests))
                      : events::NewEvent::of("data_sync_failed", fmt::format("{} sync failed: {}", label,
                                                                             sync.error.value_or("unknown error")));
    // Done with warnings is a warning, and this includes errors that `outcome_from_answer` moved
    // there because some datasets did arrive.
    event.level = !done ? events::EventLevel::Error
                        : sync.warnings.empty() ? events::EventLevel::Success
                                                : events::EventLevel::Warning;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    json detail{{"seconds", seconds}, {"source", source}, {"syncId", sync_id}, {"warnings", sync.warnings.size()}};
    auto finishing = record_event_on_lane(app, events::with_detail(std::move(event), std::move(detail)));
    (void)co_await std::move(finishing);
    events::emit_changed(app, events::ChangeKind::Data, sync_id);
    // The status is built after the end of the sync is recorded, and the same result serves both
    // the announcement and the holdout choice.
    auto building = data_status(app);
    auto status = co_await std::move(building);
    events::emit_data_status(app, status);
    if (source == "massive" && done) {
        // The lambda refers to `status`, which lives in the coroutine frame and stays valid
        // because the freeze is awaited before the task goes on.
        auto freeze = [&app, &status] { freeze_holdouts(app, status.datasets); };
        auto freezing = on_store_lane(app, freeze);
        co_await std::move(freezing);
    }
    // Waking comes last, so the orchestrator is signalled after the row is closed and any holdouts
    // are set. It also happens after a failed sync, as long as the failure was recorded.
    wake_orchestrator(app);
}

}  // namespace orvo::lab::data
