/*
 * Carries a settings change from a JSON patch to the stored row, the in-memory copy and the lab's
 * listeners. read_patch checks types alone, then update applies the values to a copy of the
 * current settings through apply_patch, which refuses what loading would quietly repair. A result
 * equal to the current settings ends there, with nothing stored or announced. Otherwise the new
 * row is written first, then the copy in LabState is replaced, and the event and notifications
 * follow once the update lock is released.
 */
#include "lab/home/settings_update.h"

#include <fmt/core.h>

#include "lab/home/errors.h"
#include "lab/home/events.h"
#include "lab/home/roster.h"
#include "lab/home/state.h"
#include "common/unicode.h"
#include "core/args.h"
#include "core/dispatcher.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/time_text.h"

namespace orvo::lab::settings {

namespace {

using nlohmann::json;

AppError invalid(std::string message) { return AppError::coded(codes::invalid_input, std::move(message)); }

// Both bounds are allowed. A value outside them is an error here, not clamped as on loading, so
// the user learns that the number was not taken.
Result<std::int64_t> in_range(std::int64_t value, std::int64_t low, std::int64_t high, std::string_view label) {
    if (value < low || value > high)
        return invalid(fmt::format("{} must be between {} and {} (got {}).", label, low, high, value));
    return value;
}

Result<std::map<std::string, AgentOverride>> read_overrides(json const& value) {
    if (!value.is_object()) return json_read::invalid_type(value, "a map");
    std::map<std::string, AgentOverride> overrides;
    for (auto const& [id, entry] : value.items()) {
        auto record = TRY(json_read::Record::open(entry));
        AgentOverride o;
        o.model = TRY(record.optional_field<std::string>("model"));
        o.effort = TRY(record.optional_field<std::string>("effort"));
        o.enabled = TRY(record.optional_field<bool>("enabled"));
        overrides[id] = o;
    }
    return overrides;
}

// A stored row this run could not read is copied to "settings.unreadable-{UTC stamp}" (a counter after the stamp
// when that key is taken) before the new settings replace it, so an update never loses what the owner had.
store::StoreResult<void> keep_unreadable_row(store::LabStore& store) {
    auto stored = TRY(store::meta_get(store.db(), "settings"));
    // Nothing to keep when there is no row or when read_stored can make settings of it.
    if (!stored || read_stored(*stored).settings) return {};
    std::string const stamp = "settings.unreadable-" + time_text::utc_stamp(store.now());
    std::string key = stamp;
    // If the stamped key is taken, the loop tries the stamp with "-2", then "-3", until meta_get
    // finds no entry. A failed lookup leaves the function through TRY, and with it the update.
    for (int n = 2; TRY(store::meta_get(store.db(), key)); ++n) key = fmt::format("{}-{}", stamp, n);
    TRY(store::meta_put(store, key, *stored));
    log::warn(log_target, "the stored lab settings could not be read; they are kept as meta \"{}\"", key);
    return {};
}

std::string model_text(json const& value) { return value.is_string() ? value.get<std::string>() : std::string("?"); }

}  // namespace

Result<LabSettingsPatch> read_patch(json const& value) {
    auto r = TRY(json_read::Record::open(value));
    LabSettingsPatch p;
    p.model = TRY(r.optional_field<std::string>("model"));
    p.effort = TRY(r.optional_field<std::string>("effort"));
    // An absent or null map leaves the present overrides alone, whereas an empty object is a patch
    // in its own right and clears them all.
    if (auto found = value.find("agentOverrides"); found != value.end() && !found->is_null())
        p.agentOverrides = TRY(read_overrides(*found));
    p.maxParallelAgents = TRY(r.optional_field<std::int64_t>("maxParallelAgents"));
    p.maxParallelCompute = TRY(r.optional_field<std::int64_t>("maxParallelCompute"));
    p.maxTasksPerCycle = TRY(r.optional_field<std::int64_t>("maxTasksPerCycle"));
    p.allowWeb = TRY(r.optional_field<bool>("allowWeb"));
    p.allowCustomCode = TRY(r.optional_field<bool>("allowCustomCode"));
    p.allowApiMode = TRY(r.optional_field<bool>("allowApiMode"));
    p.autoResume = TRY(r.optional_field<bool>("autoResume"));
    p.massiveMcpForAgents = TRY(r.optional_field<bool>("massiveMcpForAgents"));
    p.secUserAgent = TRY(r.optional_field<std::string>("secUserAgent"));
    p.massivePlan = TRY(r.optional_field<std::string>("massivePlan"));
    p.massiveRequestsPerMinute = TRY(r.optional_field<std::int64_t>("massiveRequestsPerMinute"));
    return p;
}

// Works on a copy, so a refusal halfway leaves `current` untouched and no part of the patch takes
// effect.
Result<LabSettings> apply_patch(LabSettings const& current, LabSettingsPatch const& patch) {
    LabSettings s = current;
    if (patch.model) s.model = TRY(validate_model(*patch.model, "The lab model"));
    if (patch.effort) s.effort = TRY(validate_effort(*patch.effort, "The lab effort"));
    if (patch.agentOverrides) {
        // The patch's map replaces the old one instead of merging into it: an agent it does not
        // name loses its override.
        std::map<std::string, AgentOverride> kept;
        for (auto const& [key, entry] : *patch.agentOverrides) {
            // Two keys can trim to the same id. In map order " x" comes before "x", so the entry
            // under "x" wins if it sets anything.
            std::string id(unicode::trim_view(key));
            if (!is_agent_id(id)) return invalid(fmt::format("\"{}\" is not an agent id.", id));
            AgentOverride o;
            // A blank model or effort means "no override" and is skipped, since the validators
            // would refuse an empty text.
            if (entry.model && !unicode::trim_view(*entry.model).empty())
                o.model = TRY(validate_model(*entry.model, fmt::format("The model for {}", id)));
            if (entry.effort && !unicode::trim_view(*entry.effort).empty())
                o.effort = TRY(validate_effort(*entry.effort, fmt::format("The effort for {}", id)));
            o.enabled = entry.enabled;
            // An entry with nothing set is not stored, which is how a patch can name an agent and
            // still remove its override.
            if (o.model || o.effort || o.enabled) kept[id] = o;
        }
        s.agentOverrides = std::move(kept);
    }
    if (patch.maxParallelAgents) s.maxParallelAgents = TRY(in_range(*patch.maxParallelAgents, 1, 6, "Parallel agents"));
    if (patch.maxParallelCompute)
        s.maxParallelCompute = TRY(in_range(*patch.maxParallelCompute, 1, 8, "Parallel compute workers"));
    if (patch.maxTasksPerCycle) s.maxTasksPerCycle = TRY(in_range(*patch.maxTasksPerCycle, 1, 40, "Tasks per cycle"));
    if (patch.allowWeb) s.allowWeb = *patch.allowWeb;
    if (patch.allowCustomCode) s.allowCustomCode = *patch.allowCustomCode;
    if (patch.allowApiMode) s.allowApiMode = *patch.allowApiMode;
    if (patch.autoResume) s.autoResume = *patch.autoResume;
    if (patch.massiveMcpForAgents) s.massiveMcpForAgents = *patch.massiveMcpForAgents;
    if (patch.secUserAgent) s.secUserAgent = TRY(validate_sec_contact(*patch.secUserAgent));
    if (patch.massivePlan) s.massivePlan = TRY(validate_massive_plan(*patch.massivePlan));
    if (patch.massiveRequestsPerMinute)
        s.massiveRequestsPerMinute = TRY(in_range(*patch.massiveRequestsPerMinute, 1, 1000, "Massive requests per minute"));
    return s;
}

// Both sides come from to_value, so they have the same keys. Raising the tasks per cycle from 10
// to 20 gives {"maxTasksPerCycle": {"from": 10, "to": 20}}. The overrides count as one value, so a
// change to one agent lists both whole maps.
json change_list(LabSettings const& before, LabSettings const& after) {
    auto from = before.to_value();
    auto to = after.to_value();
    json changes = json::object();
    for (auto const& [key, value] : to.items()) {
        auto old = from.contains(key) ? from[key] : json(nullptr);
        if (old == value) continue;
        if (key == "secUserAgent") changes[key] = json{{"changed", true}};  // the contact stays out of the log
        else changes[key] = json{{"from", old}, {"to", value}};
    }
    return changes;
}

// Has to run on the store lane or on a thread that holds it: a real change reaches
// `state->store()`, which stops the process anywhere else.
Result<nlohmann::ordered_json> update(App& app, LabSettingsPatch const& patch) {
    auto state = TRY(lab_state(app));
    // Parses the same text that is stored, into ordered_json, so the reply keeps the key order of
    // write_settings.
    auto answer = [](LabSettings const& s) {
        std::string text;
        write_settings(s, text);
        return nlohmann::ordered_json::parse(text);
    };
    LabSettings current;
    LabSettings updated;
    {
        // Without this lock, two updates could start from the same copy, and the later one would
        // undo the other's change, say a new effort lost to a new model.
        std::lock_guard update_lock(state->settings_update_lock());
        current = state->settings_copy();
        updated = TRY(apply_patch(current, patch));
        if (updated == current) return answer(updated);
        {
            auto guard = state->store();
            std::string text;
            write_settings(updated, text);
            auto stored = store::atomic(guard->db(), [&]() -> store::StoreResult<void> {
                // Must come before the put, which overwrites the row under "settings". If the copy
                // fails, TRY ends the lambda and the old row is not replaced.
                TRY(keep_unreadable_row(*guard));
                return store::meta_put(*guard, "settings", text);
            });
            if (!stored)
                return store::into_app_error(stored.error());
        }
        // Reached only after the store accepted the row, so a failed write leaves the running lab
        // on its old settings, in step with what is stored.
        state->replace_settings(updated);
    }

    auto changes = change_list(current, updated);
    std::string title = "Lab settings changed";
    if (changes.contains("model"))
        title = fmt::format("Lab model changed: {} \u2192 {}", model_text(changes["model"]["from"]),
                            model_text(changes["model"]["to"]));
    // Worked out before the event is recorded, because that call moves `changes` away and later
    // lookups could not rely on it. The event's result is ignored: the settings are already in
    // force, so a failed log entry does not fail the update.
    bool roster_changed = changes.contains("model") || changes.contains("effort") || changes.contains("agentOverrides");
    (void)events::record(app, events::with_detail(events::NewEvent::of("settings_changed", title),
                                                  json{{"changes", std::move(changes)}}));
    events::emit_changed(app, events::ChangeKind::Settings, std::nullopt);
    // Agents are published again just for the keys tested above; a change of, say, the web
    // permission sends the settings notice alone.
    if (roster_changed) events::publish_agents(app);
    return answer(updated);
}

}  // namespace orvo::lab::settings
