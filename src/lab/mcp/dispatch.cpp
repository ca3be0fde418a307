/*
 * Finds a lab tool by name in a fixed table and carries out the operation its row gives. Context
 * and finish-task calls go on to their own functions, while the other rows and names without a row
 * end in two different refusals. A refusal is returned as an ordinary answer.
 */
#include <fmt/format.h>

#include "lab/mcp/endpoint.h"
#include "lab/mcp/task_tools.h"

namespace orvo::lab::mcp {

namespace asio = boost::asio;

namespace {

enum class Operation {
    Context,
    FinishTask,
    NotBuilt,
};

// `tool` only views its text, which holds here because the rows are built from string literals.
struct Route {
    std::string_view tool;
    Operation operation;
};

// Every tool of the table; the operations not carried out in this version answer so, naming the tool.
constexpr Route routes[] = {
    {"lab_context", Operation::Context},
    {"lab_finish_task", Operation::FinishTask},
    {"lab_kb_search", Operation::NotBuilt},
    {"lab_kb_get", Operation::NotBuilt},
    {"lab_kb_note", Operation::NotBuilt},
    {"lab_data_status", Operation::NotBuilt},
    {"lab_experiment_get", Operation::NotBuilt},
    {"lab_indicator_source", Operation::NotBuilt},
    {"lab_backtest_get", Operation::NotBuilt},
    {"lab_data_sync", Operation::NotBuilt},
    {"lab_data_bars", Operation::NotBuilt},
    {"lab_data_cot", Operation::NotBuilt},
    {"lab_data_fred", Operation::NotBuilt},
    {"lab_data_sec", Operation::NotBuilt},
    {"lab_features_list", Operation::NotBuilt},
    {"lab_analysis_run", Operation::NotBuilt},
    {"lab_analysis_custom", Operation::NotBuilt},
    {"lab_hypothesis_submit", Operation::NotBuilt},
    {"lab_hypothesis_revise", Operation::NotBuilt},
    {"lab_review_submit", Operation::NotBuilt},
    {"lab_review_resolve", Operation::NotBuilt},
    {"lab_delegate", Operation::NotBuilt},
    {"lab_hypothesis_decide", Operation::NotBuilt},
    {"lab_agent_create", Operation::NotBuilt},
    {"lab_strategy_create", Operation::NotBuilt},
    {"lab_strategy_revise", Operation::NotBuilt},
    {"lab_backtest_request", Operation::NotBuilt},
    {"lab_decision_record", Operation::NotBuilt},
    {"lab_cycle_summary", Operation::NotBuilt},
    {"lab_session_end", Operation::NotBuilt},
    {"lab_backtest_run", Operation::NotBuilt},
    {"lab_backtest_report", Operation::NotBuilt},
    {"lab_audit_run", Operation::NotBuilt},
    {"lab_audit_submit", Operation::NotBuilt},
};
// Adding or removing a row stops the build until this number is changed too. Only rows are
// counted: a name entered twice would pass, and the scan below would use the first.
static_assert(std::size(routes) == 34);

}  // namespace

// The coroutine keeps a reference to `call`, so the caller must keep it alive until the answer has
// arrived.
asio::awaitable<ToolAnswer> dispatch_tool(LabToolCall const& call) {
    for (auto const& route : routes) {
        if (route.tool != call.tool)
            continue;
        // Each case returns. An operation added to the enum without a case here would leave the
        // switch, run through the remaining rows and be answered as an unknown tool.
        switch (route.operation) {
        case Operation::Context: co_return context(call);
        case Operation::FinishTask: co_return finish_task(call, call.args);
        case Operation::NotBuilt:
            co_return Refusal{fmt::format("{} is not available in this version of the Trading lab yet.", call.tool)};
        }
    }
    co_return Refusal{fmt::format("Unknown lab tool: {}", call.tool)};
}

}  // namespace orvo::lab::mcp
