/*
 * Reads and writes rows of the missions table. One field table maps a row to a Mission, and the
 * listing, both look-ups and the detail loader go through it; the detail loader then takes the
 * definition and the update time from the same row. The holdout start has two writers, the upsert
 * and the one-time setter, and both leave a stored date alone by a rule inside their SQL. The walk
 * at the end runs over a list the caller already holds and loads one detail per call.
 */
#include "lab/store/missions.h"

#include <fmt/core.h>

namespace orvo::lab::store {

namespace {
// Selects all columns because get_mission also reads definition and updated_at, which the field
// table does not cover.
constexpr std::string_view by_id_sql = "SELECT * FROM missions WHERE id = ?1";
}  // namespace

bool is_holdout_date(std::string_view s) {
    // %Y-%m-%d read in full, with the widths written out: a shorter year, month or day is refused.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    // The size test above keeps these indexes in range. With digits alone let through, std::stoi
    // below cannot throw or meet a sign or a blank.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    int year = std::stoi(std::string(s.substr(0, 4)));
    int month = std::stoi(std::string(s.substr(5, 2)));
    int day = std::stoi(std::string(s.substr(8, 2)));
    // The month has to be in range before it indexes the table of month lengths.
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 2024-02-29 passes because 2024 divides by 4 and not by 100, so the limit is 28 + 1 = 29. For
    // 2100-02-29 the limit stays 28 and the date is refused.
    int limit = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= limit;
}

record_fields::Table<Mission> const& mission_fields() {
    using F = record_fields::Table<Mission>;
    using M = Mission;
    namespace c = record_fields;
    // Built on the first call and shared afterwards, so the returned reference stays valid. These
    // fields carry no bind function, so the table serves reading and JSON only; a new stored
    // column must also be added by hand to the SQL in upsert_mission.
    static F const table{{
        F::field("id", "id", &M::id, c::text()),
        F::field("name", "name", &M::name, c::text()),
        F::field("objective", "objective", &M::objective, c::text()),
        F::field("markets", "markets", &M::markets, c::text_list()),
        F::field("objectives", "objectives", &M::objectives, c::text_list()),
        F::field("holdoutStart", "holdout_start", &M::holdout_start, c::optional_text()),
        c::page_only(F::field("createdAt", "created_at", &M::created_at, c::text())),
    }};
    return table;
}

StoreResult<Mission> map_mission_row(Statement const& row) { return record_fields::read_row(row, mission_fields()); }

StoreResult<std::vector<Mission>> list_missions(LabStore& store) {
    auto stmt = TRY(store.db().cached("SELECT * FROM missions ORDER BY created_at, id"));
    return record_fields::read_rows(stmt, mission_fields());
}

StoreResult<std::optional<Mission>> find_mission(Connection& db, std::string_view id) {
    auto stmt = TRY(db.prepare(by_id_sql));
    TRY(stmt.bind(1, id));
    // A missing row is an ordinary empty answer here, while get_mission turns it into a not-found
    // error.
    if (!TRY(stmt.step())) return std::optional<Mission>{};
    return std::optional<Mission>(TRY(map_mission_row(stmt)));
}

StoreResult<MissionDetail> get_mission(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(by_id_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return LabStoreError::not_found(fmt::format("Mission {}", id));
    MissionDetail detail;
    detail.mission = TRY(map_mission_row(stmt));
    detail.definition = TRY(json_value_column(stmt, "definition"));
    detail.updated_at = TRY(stmt.text("updated_at"));
    return detail;
}

StoreResult<void> upsert_mission(Connection& db, MissionUpsert const& m, std::string_view now) {
    // ?8 fills both timestamps of a new row; on a conflict created_at is not in the SET list and
    // so keeps its value. COALESCE takes the stored date first: with 2024-01-02 stored, an
    // incoming 2024-06-01 changes nothing, while a stored NULL takes whatever comes in, even
    // another NULL.
    auto upsert = TRY(db.prepare(
        "INSERT INTO missions (id, name, objective, markets, objectives, holdout_start, definition, created_at, "
        "updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)\n"
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, objective = excluded.objective, markets = excluded.markets,\n"
        "    objectives = excluded.objectives, definition = excluded.definition, updated_at = excluded.updated_at,\n"
        "    holdout_start = COALESCE(missions.holdout_start, excluded.holdout_start)"));
    // The argument order must follow ?1 to ?8 in the statement above.
    TRY(upsert.bind_all(m.id, m.name, m.objective, m.markets, m.objectives, m.holdout_start, m.definition, now));
    TRY(upsert.execute());
    return {};
}

StoreResult<bool> set_mission_holdout_start(LabStore& store, std::string_view id, std::string_view date) {
    if (!is_holdout_date(date))
        return LabStoreError::coded(codes::invalid_input, fmt::format("\"{}\" is not a YYYY-MM-DD date.", date));
    // Checked apart from the update, so that an update touching no row can be read as "already
    // fixed" and not as "no such mission".
    if (!TRY(find_mission(store.db(), id))) return LabStoreError::not_found(fmt::format("Mission {}", id));
    auto now = store.now_text();
    // The IS NULL test sits in the update itself, so checking and writing are one statement and an
    // earlier date is not overwritten.
    auto stmt = TRY(store.db().prepare("UPDATE missions SET holdout_start = ?2, updated_at = ?3\n"
                                       "             WHERE id = ?1 AND holdout_start IS NULL"));
    TRY(stmt.bind_all(id, date, now));
    return TRY(stmt.execute()) == 1;
}

std::optional<MissionDetail> next_mission_without_holdout(LabStore& store, std::vector<Mission> const& missions,
                                                          std::size_t& next, std::optional<LabStoreError>& error) {
    while (next < missions.size()) {
        // The position moves on before the load, so the next call starts after this mission.
        // Whether a date is lacking is judged from the caller's list, not from the table.
        auto const& mission = missions[next++];
        if (mission.holdout_start) continue;
        auto detail = get_mission(store, mission.id);
        if (!detail) {
            error = std::move(detail).release_error();
            // Moving to the end makes later calls return none as well. Since none also marks a
            // normal end, the caller has to look at `error` to tell the two apart.
            next = missions.size();
            return std::nullopt;
        }
        return std::move(detail).release_value();
    }
    return std::nullopt;
}

}  // namespace orvo::lab::store
