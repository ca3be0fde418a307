// Strategies in `strategies` and their numbered, immutable versions in `strategy_versions`: creating a
// strategy with its first version, adding versions, freezing a version, the look-ups and row mappers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/record_fields.h"
#include "lab/store/store.h"
#include "lab/store/verdict_rules.h"

namespace orvo::lab::store {

enum class StrategyStatus {
    ResearchCandidate,
    BacktestRunning,
    FailedValidation,
    Inconclusive,
    PassedHistoricalValidation,
    PaperTrading,
    ForwardValidated
};
inline constexpr std::string_view strategy_status_names[] = {
    "research_candidate", "backtest_running", "failed_validation", "inconclusive",
    "passed_historical_validation", "paper_trading", "forward_validated"};
inline std::string_view status_text(StrategyStatus s) { return strategy_status_names[static_cast<int>(s)]; }

struct Strategy {
    std::string id;
    std::string name;
    std::string created_by;
    StrategyStatus status = StrategyStatus::ResearchCandidate;
    std::optional<std::string> current_version_id;
    std::int64_t current_version = 0;
    bool holdout_ready = false;
    std::optional<std::string> best_backtest_id;
    std::string created_at;
    std::string updated_at;
    // The rule behind the newest verdict on the current version, which set the status.
    std::optional<VerdictRule> status_rule;
};

struct ComponentProvenance {
    std::string component;
    std::string rule;
    std::string source;
    std::string why;
    std::string author_agent;
    std::vector<std::string> evidence;
    std::string limitations;
    std::optional<std::string> impact;
    friend bool operator==(ComponentProvenance const&, ComponentProvenance const&) = default;
};

struct NewStrategyVersion {
    nlohmann::json spec = nlohmann::json::object();
    std::string spec_hash;
    std::vector<ComponentProvenance> provenance;
    std::vector<std::string> hypotheses;
    std::string change_note;
    std::string created_by;
};

struct StrategyVersion : NewStrategyVersion {
    std::string id;
    std::string strategy_id;
    std::int64_t version = 0;
    std::string created_at;
    bool frozen = false;
};

struct NewStrategy {
    std::string name;
    std::string created_by;
    NewStrategyVersion version;
    std::optional<std::string> session_id;
};

struct CreatedStrategy {
    Strategy strategy;
    StrategyVersion version;
};

// The strategy and its first version, all or none.
StoreResult<CreatedStrategy> insert_strategy(LabStore& store, NewStrategy strategy);
// The next version becomes current; the strategy goes back to research_candidate without holdout_ready.
StoreResult<StrategyVersion> insert_strategy_version(LabStore& store, std::string_view strategy_id, NewStrategyVersion version);
StoreResult<std::optional<Strategy>> find_strategy(LabStore& store, std::string_view id);
StoreResult<Strategy> get_strategy(LabStore& store, std::string_view id);
StoreResult<std::optional<StrategyVersion>> find_strategy_version(LabStore& store, std::string_view id);
StoreResult<StrategyVersion> get_strategy_version(LabStore& store, std::string_view id);
// Idempotent: a second freeze keeps the first frozen_at.
StoreResult<StrategyVersion> freeze_strategy_version(LabStore& store, std::string_view id);
StoreResult<Strategy> map_strategy_row(Statement const& row);
StoreResult<StrategyVersion> map_strategy_version_row(Statement const& row);
std::optional<StrategyStatus> parse_strategy_status(std::string_view text);
StoreResult<std::string> component_provenance_json(std::vector<ComponentProvenance> const& items);
nlohmann::ordered_json strategy_json(Strategy const& strategy);
nlohmann::ordered_json strategy_version_json(StrategyVersion const& version);
// The records' fields: their columns, their JSON forms and what the author gives.
record_fields::Table<Strategy, NewStrategy> const& strategy_fields();
// The select every strategy read starts from (s, with status_rule).
extern std::string_view const strategy_select;
record_fields::Table<StrategyVersion, NewStrategyVersion> const& strategy_version_fields();

}  // namespace orvo::lab::store

namespace orvo::lab {

// The display text of a store failure, for the tools and views that answer with text.
inline std::string error_to_string(store::LabStoreError error) { return error.fmt(); }

}  // namespace orvo::lab
