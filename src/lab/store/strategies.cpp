#include "lab/store/strategies.h"

#include <fmt/core.h>

#include "lab/store/ids.h"
#include "lab/store/json_lists.h"
#include "lab/store/json_records.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view find_sql = "SELECT * FROM strategies WHERE id = ?1";
constexpr std::string_view find_version_sql = "SELECT * FROM strategy_versions WHERE id = ?1";
constexpr std::string_view insert_sql =
    "INSERT INTO strategies (id, name, created_by, status, session_id, created_at, updated_at)\n"
    "                 VALUES (?1, ?2, ?3, 'research_candidate', ?4, ?5, ?5)";
constexpr std::string_view next_number_sql =
    "SELECT COALESCE(MAX(version), 0) + 1 FROM strategy_versions WHERE strategy_id = ?1";
constexpr std::string_view insert_version_sql =
    "INSERT INTO strategy_versions (id, strategy_id, version, spec, spec_hash, provenance,\n"
    "                     hypotheses, change_note, created_by, created_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view current_sql =
    "UPDATE strategies SET current_version_id = ?2, current_version = ?3,\n"
    "                     status = 'research_candidate', holdout_ready = 0, updated_at = ?4\n"
    "                 WHERE id = ?1";
constexpr std::string_view link_sql = "UPDATE hypotheses SET strategy_version_id = ?2, updated_at = ?3 WHERE id = ?1";
constexpr std::string_view freeze_sql =
    "UPDATE strategy_versions SET frozen = 1, frozen_at = COALESCE(frozen_at, ?2) WHERE id = ?1";

json_record::Table<ComponentProvenance> const& provenance_table() {
    using P = ComponentProvenance;
    using json_record::member;
    using json_record::Need;
    auto const text = json_record::text();
    static json_record::Table<P> const table{"struct ComponentProvenance", json_records::wording,
                                             {member("component", &P::component, text, Need::Required),
                                              member("rule", &P::rule, text, Need::Required),
                                              member("source", &P::source, text, Need::Required),
                                              member("why", &P::why, text, Need::Required),
                                              member("authorAgent", &P::author_agent, text, Need::Required),
                                              member("evidence", &P::evidence, json_record::list(text), Need::Required),
                                              member("limitations", &P::limitations, text, Need::Required),
                                              member("impact", &P::impact, json_record::optional(text))}};
    return table;
}

Result<std::vector<ComponentProvenance>> read_provenance(json_doc::Node const& node) {
    return json_records::list_of(provenance_table).read(node, json_records::wording);
}

nlohmann::ordered_json provenance_value(ComponentProvenance const& p) {
    return json_record::write(p, provenance_table());
}
}  // namespace

std::optional<StrategyStatus> parse_strategy_status(std::string_view text) {
    for (std::size_t i = 0; i < std::size(strategy_status_names); ++i)
        if (strategy_status_names[i] == text) return static_cast<StrategyStatus>(i);
    return std::nullopt;
}

StoreResult<std::string> component_provenance_json(std::vector<ComponentProvenance> const& items) {
    try {
        auto array = nlohmann::ordered_json::array();
        for (auto const& p : items) array.push_back(provenance_value(p));
        return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (nlohmann::json::exception const& e) {
        return LabStoreError::json(e.what());
    }
}

StoreResult<Strategy> map_strategy_row(Statement const& row) {
    Strategy s;
    s.id = TRY(row.text("id"));
    s.name = TRY(row.text("name"));
    s.created_by = TRY(row.text("created_by"));
    s.status = TRY(enum_column<StrategyStatus>(row, "status", strategy_status_names));
    s.current_version_id = TRY(row.optional_text("current_version_id"));
    s.current_version = TRY(row.integer("current_version"));
    s.holdout_ready = TRY(row.integer("holdout_ready")) != 0;
    s.best_backtest_id = TRY(row.optional_text("best_backtest_id"));
    s.created_at = TRY(row.text("created_at"));
    s.updated_at = TRY(row.text("updated_at"));
    return s;
}

StoreResult<StrategyVersion> map_strategy_version_row(Statement const& row) {
    StrategyVersion v;
    v.id = TRY(row.text("id"));
    v.strategy_id = TRY(row.text("strategy_id"));
    v.version = TRY(row.integer("version"));
    v.spec = TRY(json_column<JsonObject>(row, "spec")).value;
    v.spec_hash = TRY(row.text("spec_hash"));
    v.provenance = TRY(json_records::column<std::vector<ComponentProvenance>>(row, "provenance", read_provenance));
    v.hypotheses = TRY(json_column<std::vector<std::string>>(row, "hypotheses"));
    v.change_note = TRY(row.text("change_note"));
    v.created_by = TRY(row.text("created_by"));
    v.created_at = TRY(row.text("created_at"));
    v.frozen = TRY(row.integer("frozen")) != 0;
    return v;
}

StoreResult<std::optional<Strategy>> find_strategy(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<Strategy>{};
    return std::optional<Strategy>(TRY(map_strategy_row(stmt)));
}

StoreResult<Strategy> get_strategy(LabStore& store, std::string_view id) {
    auto found = TRY(find_strategy(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Strategy {}", id));
    return std::move(*found);
}

StoreResult<std::optional<StrategyVersion>> find_strategy_version(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_version_sql));
    TRY(stmt.bind(1, id));
    if (!TRY(stmt.step())) return std::optional<StrategyVersion>{};
    return std::optional<StrategyVersion>(TRY(map_strategy_version_row(stmt)));
}

StoreResult<StrategyVersion> get_strategy_version(LabStore& store, std::string_view id) {
    auto found = TRY(find_strategy_version(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Strategy version {}", id));
    return std::move(*found);
}

StoreResult<CreatedStrategy> insert_strategy(LabStore& store, NewStrategy in) {
    auto name = std::string(unicode::trim_view(in.name));
    if (name.empty()) return LabStoreError::coded(codes::invalid_input, "A strategy needs a name.");
    auto& db = store.db();
    return atomic(db, [&]() -> StoreResult<CreatedStrategy> {
        auto id = TRY(next_id(store, "STR"));
        auto now = store.now_text();
        {
            auto stmt = TRY(db.prepare(insert_sql));
            TRY(stmt.bind_all(id, name, in.created_by, in.session_id, now));
            TRY(stmt.execute());
        }
        auto version = TRY(insert_strategy_version(store, id, std::move(in.version)));
        auto strategy = TRY(get_strategy(store, id));
        return CreatedStrategy{std::move(strategy), std::move(version)};
    });
}

StoreResult<StrategyVersion> insert_strategy_version(LabStore& store, std::string_view strategy_id, NewStrategyVersion in) {
    TRY(get_strategy(store, strategy_id));
    auto hash = std::string(unicode::trim_view(in.spec_hash));
    if (hash.empty())
        return LabStoreError::coded(codes::invalid_input, "A strategy version needs the spec hash from strategy.validate.");
    auto& db = store.db();
    return atomic(db, [&]() -> StoreResult<StrategyVersion> {
        std::int64_t number = 0;
        {
            auto stmt = TRY(db.prepare(next_number_sql));
            TRY(stmt.bind(1, strategy_id));
            if (!TRY(stmt.step())) return LabStoreError::sqlite("query returned no rows", 101);
            number = TRY(stmt.integer_at(0));
        }
        auto id = TRY(next_id(store, "STV"));
        auto now = store.now_text();
        if (!in.spec.is_object()) return LabStoreError::json("a strategy spec must be a JSON object");
        auto spec = TRY(compact_json(in.spec));
        auto provenance = TRY(component_provenance_json(in.provenance));
        auto hypotheses = TRY(string_list_json(in.hypotheses));
        {
            auto stmt = TRY(db.prepare(insert_version_sql));
            TRY(stmt.bind_all(id, strategy_id, number, spec, hash, provenance, hypotheses, in.change_note,
                              in.created_by, now));
            TRY(stmt.execute());
        }
        {
            auto stmt = TRY(db.prepare(current_sql));
            TRY(stmt.bind_all(strategy_id, id, number, now));
            TRY(stmt.execute());
        }
        for (auto const& hypothesis : in.hypotheses) {
            auto stmt = TRY(db.prepare(link_sql));
            TRY(stmt.bind_all(hypothesis, id, now));
            TRY(stmt.execute());
        }
        return get_strategy_version(store, id);
    });
}

StoreResult<StrategyVersion> freeze_strategy_version(LabStore& store, std::string_view id) {
    {
        auto stmt = TRY(store.db().prepare(freeze_sql));
        TRY(stmt.bind_all(id, store.now_text()));
        if (TRY(stmt.execute()) == 0) return LabStoreError::not_found(fmt::format("Strategy version {}", id));
    }
    return get_strategy_version(store, id);
}

nlohmann::ordered_json strategy_json(Strategy const& s) {
    auto optional = [](std::optional<std::string> const& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["createdBy"] = s.created_by;
    j["status"] = status_text(s.status);
    j["currentVersionId"] = optional(s.current_version_id);
    j["currentVersion"] = s.current_version;
    j["holdoutReady"] = s.holdout_ready;
    j["bestBacktestId"] = optional(s.best_backtest_id);
    j["createdAt"] = s.created_at;
    j["updatedAt"] = s.updated_at;
    return j;
}

nlohmann::ordered_json strategy_version_json(StrategyVersion const& v) {
    nlohmann::ordered_json j;
    j["id"] = v.id;
    j["strategyId"] = v.strategy_id;
    j["version"] = v.version;
    j["spec"] = nlohmann::ordered_json::parse(v.spec.dump());
    j["specHash"] = v.spec_hash;
    auto provenance = nlohmann::ordered_json::array();
    for (auto const& p : v.provenance) provenance.push_back(provenance_value(p));
    j["provenance"] = std::move(provenance);
    j["hypotheses"] = v.hypotheses;
    j["changeNote"] = v.change_note;
    j["createdBy"] = v.created_by;
    j["createdAt"] = v.created_at;
    j["frozen"] = v.frozen;
    return j;
}

}  // namespace orvo::lab::store
