/*
 * Keeps planned tasks across sessions as one JSON list in a meta row and puts waiting tasks back
 * in the queue. A save loads the stored list, merges the new specs into it and writes the whole
 * list back, so text written by carry_over_text must stay readable by parse_carry_over; both rest
 * on the TaskSpec table.
 */
#include "lab/orchestrator/core/carry_over.h"

#include <algorithm>

#include "common/log.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/store/cycle_queries.h"

namespace orvo::lab::orchestrator::core {

namespace jr = json_record;
using store::LabStoreError;
using store::StoreResult;

StoreResult<std::string> carry_over_text(std::vector<TaskSpec> const& specs) {
    auto value = jr::list(jr::record(&task_spec_table)).write(specs);
    try {
        // The strict handler throws on invalid UTF-8, so a damaged text becomes a store error and
        // is not stored altered.
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (nlohmann::json::exception const& e) {
        return LabStoreError::json(e.what());
    }
}

Result<std::vector<TaskSpec>> parse_carry_over(std::string_view text) {
    auto doc = TRY(jr::parse_unique(text));
    return read_deferred(doc);
}

StoreResult<std::optional<std::vector<TaskSpec>>> load_carry_over(store::LabStore& store) {
    auto text = TRY(store::meta_get(store.db(), store::carry_over_key));
    if (!text) return std::optional<std::vector<TaskSpec>>{};
    auto specs = parse_carry_over(*text);
    if (!specs) return LabStoreError::json(specs.error().text());
    return std::optional<std::vector<TaskSpec>>(std::move(specs).release_value());
}

StoreResult<void> save_carry_over(store::LabStore& store, std::vector<TaskSpec> const& specs) {
    if (specs.empty()) return store::done();
    std::vector<TaskSpec> list;
    if (auto stored = load_carry_over(store); stored) {
        if (*stored) list = std::move(**stored);
    } else {
        // Keep what cannot be read beside the list, so replacing it loses nothing.
        auto old = store::meta_get(store.db(), store::carry_over_key);
        // The copy comes first: if it cannot be written, TRY returns and the unreadable row stays
        // as it was.
        if (old && *old) TRY(store::meta_put(store, carry_over_set_aside_key, **old));
        log::warn(log_target, "the carried-over task list is unreadable ({}); set aside under {} and replaced",
                  stored.error().fmt(), carry_over_set_aside_key);
    }
    // Specs are equal when all their fields match, and the growing list is searched, so repeats
    // within `specs` drop out too: stored [A] with [B, A, B] gives [A, B].
    for (auto const& spec : specs)
        if (std::find(list.begin(), list.end(), spec) == list.end()) list.push_back(spec);
    auto text = TRY(carry_over_text(list));
    return store::meta_put(store, store::carry_over_key, text);
}

StoreResult<std::int64_t> release_waiting_tasks(CycleContext& cx, std::string_view session_id) {
    auto waiting = TRY(store::list_tasks_by_status(cx.store, session_id, {store::TaskStatus::Waiting}));
    std::int64_t released = 0;
    for (auto const& task : waiting) {
        auto row = TRY(store::get_task_row(cx.store, task.id));
        // A waiting task without a reason is left waiting and not counted.
        if (!row.wait_reason) continue;
        store::TaskPatch patch;
        patch.status = store::TaskStatus::Queued;
        patch.wait_reason = std::optional<std::string>{};
        patch.wait_until = std::optional<std::string>{};
        TRY(store::update_task(cx.store, task.id, patch));
        ++released;
    }
    // Reached only when no update failed; with nothing released, no change is announced.
    if (released > 0) {
        cx.changed(events::ChangeKind::Tasks);
        cx.out.roster_changed = true;
    }
    return released;
}

}  // namespace orvo::lab::orchestrator::core
