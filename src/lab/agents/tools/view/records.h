// The views of the lab's working records for lab_kb_get: research sessions, tasks, audits and data syncs, with
// the rule that an auditor sees no other auditor's audit of a backtest, nor its task, before submitting its own.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/rules.h"
#include "lab/store/sessions.h"

namespace orvo::lab::tools::view {

// On the store lane; `agent` is the calling agent's id.
Checked<nlohmann::json> session_view(store::LabStore& store, std::string_view id);
Checked<nlohmann::json> task_view(store::LabStore& store, std::string_view agent, std::string_view id);
Checked<nlohmann::json> audit_view(store::LabStore& store, std::string_view agent, std::string_view id);
Checked<nlohmann::json> data_sync_view(store::LabStore& store, std::string_view id);

// The record behind a lab id other than an experiment or a backtest, on the store lane.
Checked<nlohmann::json> record_view(store::LabStore& store, std::string_view agent, std::string_view id);

// Whether the caller is an auditor that has not yet submitted its own audit of the backtest.
Checked<bool> audit_hidden(store::LabStore& store, std::string_view agent, std::string_view backtest_id);

nlohmann::json session_value(store::LabSession const& session);

}  // namespace orvo::lab::tools::view
