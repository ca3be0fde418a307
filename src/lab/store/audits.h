// Audits in `audits`: one per kind per backtest; the automated checks' verdict is the floor an auditor may
// only confirm or exceed; the patch writer, the JSON forms of audits, checks and findings; and the two
// read-only loaders of a strategy's detail and a backtest's bundle.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/backtests.h"
#include "lab/store/debate.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"
#include "lab/store/strategies.h"

namespace orvo::lab::store {

enum class AuditKind { DataIntegrity, Statistical, Execution };
inline constexpr std::string_view audit_kind_names[] = {"data_integrity", "statistical", "execution"};
// From lenient to strict.
enum class AuditVerdict { Pass, PassWithWarnings, Fail, Invalid };
inline constexpr std::string_view audit_verdict_names[] = {"pass", "pass_with_warnings", "fail", "invalid"};

inline std::string_view kind_text(AuditKind k) { return audit_kind_names[static_cast<int>(k)]; }
inline std::string_view verdict_text(AuditVerdict v) { return audit_verdict_names[static_cast<int>(v)]; }

namespace codes {
inline constexpr char const* already_submitted = "already_submitted";
inline constexpr char const* verdict_too_lenient = "verdict_too_lenient";
}  // namespace codes

struct AutomatedCheck {
    std::string id;
    std::string title;
    Severity severity = Severity::Info;
    bool passed = false;
    std::string detail;
    std::optional<nlohmann::json> metrics;  // an object
    friend bool operator==(AutomatedCheck const&, AutomatedCheck const&) = default;
};

struct AuditFinding {
    Severity severity = Severity::Info;
    std::string title;
    std::string detail;
    friend bool operator==(AuditFinding const&, AuditFinding const&) = default;
};

struct NewAudit {
    std::string backtest_id;
    std::string auditor_agent;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    AuditKind kind = AuditKind::DataIntegrity;
};

struct AuditPatch {
    Nullable<AuditVerdict> automated_verdict;
    Nullable<AuditVerdict> verdict;
    Nullable<std::string> automated_summary;
    Nullable<std::string> summary;
    Nullable<std::string> submitted_at;
    Nullable<std::string> session_id;
    Nullable<std::string> task_id;
    std::optional<std::vector<AutomatedCheck>> automated;
    std::optional<std::vector<AuditFinding>> findings;
};

struct Audit : NewAudit {
    std::string id;
    std::optional<AuditVerdict> automated_verdict;
    std::vector<AutomatedCheck> automated;
    std::optional<AuditVerdict> verdict;
    std::vector<AuditFinding> findings;
    std::optional<std::string> summary;
    std::string created_at;
    std::optional<std::string> submitted_at;
};


StoreResult<Audit> get_audit(LabStore& store, std::string_view id);
StoreResult<std::optional<Audit>> find_audit_for_backtest(LabStore& store, std::string_view backtest_id, AuditKind kind);
StoreResult<std::vector<Audit>> audits_for_backtest(LabStore& store, std::string_view backtest_id);
StoreResult<Audit> insert_audit(LabStore& store, NewAudit audit);
StoreResult<Audit> submit_audit(LabStore& store, std::string_view id, AuditVerdict verdict,
                                std::vector<AuditFinding> findings, std::string_view summary);
// Writes the set parts; "Audit {id}" not found when no row changed.
StoreResult<Audit> write_audit(LabStore& store, std::string_view id, AuditPatch const& patch);
StoreResult<Audit> map_audit_row(Statement const& row);
// The audit JSON as an in-memory value (keys sorted when written).
nlohmann::json serialize_audit(Audit const& audit);
// The audit JSON with its keys in declared order.
nlohmann::ordered_json audit_value(Audit const& audit);
// A check as the research worker reports it: an object (a key given twice refused) or the sequence of its six
// values in field order; the severity as its name or as the only key of an object.
Result<AutomatedCheck> read_reported_check(nlohmann::json const& value);
StoreResult<std::string> automated_checks_json(std::vector<AutomatedCheck> const& checks);
StoreResult<std::string> audit_findings_json(std::vector<AuditFinding> const& findings);
// The record's fields: its columns, its JSON form, what the author gives and what a patch changes.
record_fields::Table<Audit, NewAudit, AuditPatch> const& audit_fields();

struct StrategyDetail {
    Strategy strategy;
    std::vector<StrategyVersion> versions;
    std::vector<Backtest> backtests;
};

struct BacktestBundle {
    Backtest backtest;
    std::vector<Audit> audits;
    std::optional<std::string> report;
    nlohmann::json plan;
    std::optional<nlohmann::json> spec;
};

StoreResult<StrategyDetail> strategy_detail(LabStore& store, std::string_view strategy_id);
StoreResult<BacktestBundle> load_backtest_bundle(LabStore& store, std::string_view backtest_id);
std::string strategy_detail_json(StrategyDetail const& detail);
std::string backtest_bundle_json(BacktestBundle const& bundle);

}  // namespace orvo::lab::store
