/*
 * Turns what lab parts report into bounded log entries and JSON payloads for the UI. The builder
 * steps take an event by value and hand it back, so they can be chained before it goes to the log.
 * Recording bounds the event, stores it and then broadcasts the stored entry, so listeners hear of
 * an entry that already exists. The broadcasts all end in emit_payload, which turns an exception
 * into a logged error. A runtime status gets fresh worker counts and is saved under its mutex
 * before it is sent.
 */
#include "lab/home/events.h"
#include "lab/store/json_values.h"

#include <exception>

#include "lab/home/state.h"
#include "core/app.h"
#include "common/log.h"
#include "common/unicode.h"

namespace orvo::lab::events {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;


// Writes JSON without line breaks. Bytes that are not valid UTF-8 are replaced, where the default
// handler would throw and lose the event.
std::string compact(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

NewEvent with_detail(NewEvent event, json value) {
    if (value.is_null()) event.detail.reset();
    else if (value.is_object()) event.detail = std::move(value);
    else event.detail = json{{"value", std::move(value)}};
    return event;
}

NewEvent with_session(NewEvent event, std::string_view session_id) {
    event.session_id = std::string(session_id);
    return event;
}

NewEvent with_task(NewEvent event, std::string_view task_id) {
    event.task_id = std::string(task_id);
    return event;
}

NewEvent with_agent(NewEvent event, std::string_view agent_id) {
    event.agent_id = std::string(agent_id);
    return event;
}

NewEvent with_refs(NewEvent event, Refs const& refs) {
    if (refs.empty()) event.refs.reset();
    else event.refs = refs;
    return event;
}

NewEvent with_level(NewEvent event, EventLevel level) {
    event.level = level;
    return event;
}

NewEvent for_session(std::string kind, std::string title, std::string_view session_id) {
    return with_session(NewEvent::of(std::move(kind), std::move(title)), session_id);
}

NewEvent bound_event(NewEvent event) {
    // Counts characters, not bytes. A title of 300 stays as it is; one of 301 is cut to 299 plus
    // the ellipsis, which makes 300 again.
    if (unicode::length(event.title) > max_title_chars)
        event.title = unicode::take(event.title, max_title_chars - 1) + "\u2026";
    if (event.detail) {
        auto text = compact(*event.detail);
        if (text.size() > max_detail_bytes) {
            // The summary keeps the full size and the start of the text. The preview is cut by
            // characters, so it can't end inside one, but it is rarely valid JSON by itself.
            json summary{{"truncated", true},
                         {"bytes", static_cast<std::int64_t>(text.size())},
                         {"preview", unicode::take(text, preview_chars)}};
            // Keeps the tool's name readable after the cut. It has to be copied before the next
            // line overwrites the detail.
            if (event.detail->is_object() && event.detail->contains("tool")) summary["tool"] = (*event.detail)["tool"];
            event.detail = std::move(summary);
        }
    }
    return event;
}

// Keys appear in the order they are set here, and an absent value is written as null, so the
// object has the same ten keys for each event.
ordered_json write_event(LabEvent const& e) {
    ordered_json out;
    out["id"] = e.id;
    out["ts"] = e.ts;
    out["sessionId"] = text_or_null(e.session_id);
    out["taskId"] = text_or_null(e.task_id);
    out["agentId"] = text_or_null(e.agent_id);
    out["kind"] = e.kind;
    out["level"] = level_text(e.level);
    out["title"] = e.title;
    // A detail held as a value keeps its keys sorted.
    out["detail"] = e.detail ? store::sorted_value(*e.detail) : ordered_json(nullptr);
    out["refs"] = e.refs ? refs_value(*e.refs) : ordered_json(nullptr);
    return out;
}

Result<void> emit_payload(App& app, std::string_view event, ordered_json const& payload) {
    try {
        // The emitter writes the text before it hands it on: a text that is not UTF-8 fails here.
        app.events().emit_ordered(event, payload);
        return ok();
    } catch (std::exception const& e) {
        auto error = AppError::plain(e.what());
        log::warn(log_target, "failed to emit {}: {}", event, error.text());
        return error;
    }
}

void emit_changed(App& app, ChangeKind kind, std::optional<std::string> id) {
    ordered_json payload;
    // The enum value is the index into the names, so both lists in the header must keep the same
    // order: Kb is 3 and gives "kb".
    payload["kind"] = change_kind_names[static_cast<int>(kind)];
    payload["id"] = text_or_null(id);
    (void)emit_payload(app, changed_event, payload);
}

Result<void> emit_event(App& app, LabEvent const& event) { return emit_payload(app, event_event, write_event(event)); }

// The returned entry is the stored one, with its title and detail already bounded, so it may
// differ from what the caller passed in.
std::optional<LabEvent> record(App& app, NewEvent event) {
    auto bounded = bound_event(std::move(event));
    auto state = lab_state(app);
    if (!state) {
        log::warn(log_target, "could not record a lab event: {}", state.error().text());
        return std::nullopt;
    }
    std::optional<LabEvent> stored;
    {
        // The inner block ends the guard's life before the broadcast, so the store is not held
        // while the event goes out to the windows.
        auto guard = (*state)->store();
        auto inserted = store::insert_event(*guard, std::move(bounded));
        if (!inserted) {
            log::warn(log_target, "could not record a lab event: {}", store::into_app_error(inserted.error()).text());
            return std::nullopt;
        }
        stored = std::move(*inserted);
    }
    // A failed broadcast is logged by emit_payload; the entry stays stored.
    (void)emit_event(app, *stored);
    return stored;
}

ordered_json write_data_status(LabDataStatus const& status) {
    ordered_json connectors = ordered_json::array();
    for (auto const& c : status.connectors) {
        ordered_json o;
        o["id"] = c.id;
        o["name"] = c.name;
        o["state"] = c.state;
        o["configured"] = c.configured;
        o["detail"] = c.detail;
        o["plan"] = text_or_null(c.plan);
        o["limits"] = text_or_null(c.limits);
        o["lastSyncAt"] = text_or_null(c.lastSyncAt);
        o["docsUrl"] = text_or_null(c.docsUrl);
        connectors.push_back(std::move(o));
    }
    ordered_json datasets = ordered_json::array();
    for (auto const& d : status.datasets) {
        ordered_json o;
        o["key"] = d.key;
        o["source"] = d.source;
        o["kind"] = d.kind;
        o["symbol"] = text_or_null(d.symbol);
        o["rows"] = d.rows;
        o["first"] = text_or_null(d.first);
        o["last"] = text_or_null(d.last);
        o["version"] = text_or_null(d.version);
        o["updatedAt"] = text_or_null(d.updatedAt);
        o["pointInTime"] = d.pointInTime;
        o["notes"] = text_or_null(d.notes);
        datasets.push_back(std::move(o));
    }
    ordered_json out;
    out["connectors"] = std::move(connectors);
    out["datasets"] = std::move(datasets);
    out["runtimeReady"] = status.runtimeReady;
    out["message"] = text_or_null(status.message);
    return out;
}

void emit_data_status(App& app, LabDataStatus const& status) { (void)emit_payload(app, data_event, write_data_status(status)); }

// Overwrites the worker counts that the caller passed, so the status returned is the one to keep
// using.
runtime::RuntimeStatus emit_runtime(App& app, runtime::RuntimeStatus status) {
    status.workers = worker::pool_counts(app);
    // Without a registered runtime state there is nowhere to save the status, but it is still
    // sent. The lock covers the assignment and is released before the broadcast.
    if (auto state = app.state().try_get<runtime::RuntimeState>()) {
        std::lock_guard lock(state->mutex);
        state->status = status;
    }
    (void)emit_payload(app, runtime_event, status.serialize());
    return status;
}

}  // namespace orvo::lab::events

namespace orvo::lab::runtime {

nlohmann::ordered_json RuntimeStatus::serialize() const {
    auto text = [](std::optional<std::string> const& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json workers_json = nlohmann::ordered_json::array();
    for (auto const& w : workers) {
        nlohmann::ordered_json o;
        o["pool"] = w.pool;
        o["running"] = w.running;
        o["busy"] = w.busy;
        workers_json.push_back(std::move(o));
    }
    nlohmann::ordered_json out;
    out["state"] = state;
    out["pythonPath"] = text(pythonPath);
    out["pythonVersion"] = text(pythonVersion);
    out["codeVersion"] = text(codeVersion);
    out["method"] = text(method);
    out["detail"] = text(detail);
    out["workers"] = std::move(workers_json);
    return out;
}

}  // namespace orvo::lab::runtime

namespace orvo::lab::worker {

std::vector<runtime::WorkerCount> pool_counts(App& app) {
    if (auto pools = app.state().try_get<runtime::WorkerPools>()) return pools->counts();
    // Before the pools exist both are listed with zero running and zero busy, so the UI gets its
    // two rows either way.
    return {{"compute", 0, 0}, {"data", 0, 0}};
}

}  // namespace orvo::lab::worker
