// The record of one live agent run on the lab tool endpoint, what a lab tool handler receives for one call,
// and the recording of an activity event on behalf of that run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/agents.h"
#include "lab/store/events.h"

namespace orvo {
class App;
}

namespace orvo::lab {

// What an agent says when it finishes its task.
struct FinishReport {
    std::string summary;
    std::string outcome;
    std::optional<std::string> next_steps;
};

// Shared by reference between the runner and every tool call of the run. An empty session or task id means
// the run has none.
struct LabRunContext {
    std::string session_id;
    std::string task_id;
    std::string agent_id;
    AgentRole role = AgentRole::Analyst;
    std::vector<std::string> profiles;
    std::uint32_t budget = 0;
    std::atomic<std::uint32_t> tool_calls{0};

    std::optional<FinishReport> finish_report() const {
        std::lock_guard lock(mutex_);
        return finish_report_;
    }
    void set_finish_report(FinishReport report) {
        std::lock_guard lock(mutex_);
        finish_report_ = std::move(report);
    }
    // Puts the report in the slot; true when it replaced an earlier one.
    bool replace_finish_report(FinishReport report) {
        std::lock_guard lock(mutex_);
        bool replaced = finish_report_.has_value();
        finish_report_ = std::move(report);
        return replaced;
    }

    // Calls refused past the budget, per tool: the first one is recorded as an event, later ones only raise
    // that event's count. Held while the event is stored, so one tool never gets two rows.
    struct BudgetRefusals {
        std::optional<std::int64_t> event_id;
        nlohmann::json detail;
        std::uint64_t count = 0;
    };
    std::mutex budget_refusals_mutex;
    std::map<std::string, BudgetRefusals, std::less<>> budget_refusals;

private:
    mutable std::mutex mutex_;
    std::optional<FinishReport> finish_report_;
};

// One call of a lab tool; a background job keeps its own copy after the call returns.
struct LabToolCall {
    App* app = nullptr;
    std::shared_ptr<LabRunContext> run;
    std::string tool;
    nlohmann::json args = nlohmann::json::object();
    std::chrono::system_clock::time_point started{};
};

// Stamps the event with the run's session and task (trimmed; absent when blank) and its agent, then stores and
// announces it; none when it could not be stored.
std::optional<events::LabEvent> record_run_event(LabToolCall const& call, events::NewEvent event);

}  // namespace orvo::lab
