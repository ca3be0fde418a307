// Missions as stored in `missions`: listing, look-up with or without the definition, fixing the holdout
// start once, and the walk over the missions that still lack one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/record_fields.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

struct Mission {
    std::string id;
    std::string name;
    std::string objective;
    std::vector<std::string> markets;
    std::vector<std::string> objectives;
    std::optional<std::string> holdout_start;
    std::string created_at;
};

struct MissionDetail {
    Mission mission;
    nlohmann::json definition;
    std::string updated_at;
};

StoreResult<std::vector<Mission>> list_missions(LabStore& store);
StoreResult<std::optional<Mission>> find_mission(Connection& db, std::string_view id);
StoreResult<MissionDetail> get_mission(LabStore& store, std::string_view id);
StoreResult<Mission> map_mission_row(Statement const& row);
// The columns a mission file sets; markets, objectives and definition as compact JSON text.
struct MissionUpsert {
    std::string id;
    std::string name;
    std::string objective;
    std::string markets;
    std::string objectives;
    std::optional<std::string> holdout_start;
    std::string definition;
};
// Adds the mission or rewrites its columns (created_at kept), stamped `now`. A holdout start already stored is
// never replaced.
StoreResult<void> upsert_mission(Connection& db, MissionUpsert const& mission, std::string_view now);
// The record's fields: its columns and its JSON form.
record_fields::Table<Mission> const& mission_fields();
// A holdout start as it is stored: YYYY-MM-DD with every digit written (2024-01-02, never 2024-1-2), of a day
// that exists. The date is kept as given and compared as text with the bars' dates, which only the padded
// form orders rightly.
bool is_holdout_date(std::string_view text);
// True when this call fixed the holdout start; false when the mission already had one.
StoreResult<bool> set_mission_holdout_start(LabStore& store, std::string_view id, std::string_view date);

// One step of the walk over `missions` (taken in order from `*next`): the detail of the next mission
// without a holdout start, or none at the end. A failed load puts its error in `error` and ends the walk.
std::optional<MissionDetail> next_mission_without_holdout(LabStore& store, std::vector<Mission> const& missions,
                                                          std::size_t& next, std::optional<LabStoreError>& error);

}  // namespace orvo::lab::store
