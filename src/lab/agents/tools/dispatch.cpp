#include <fmt/format.h>

#include "lab/agents/tools/chief_tools.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/research/research.h"
#include "lab/agents/tools/task_tools.h"
#include "lab/agents/tools/view/views.h"
#include "lab/agents/tools/work/analysis_tools.h"
#include "lab/agents/tools/work/audit_tools.h"
#include "lab/agents/tools/work/backtest_report.h"
#include "lab/agents/tools/work/backtest_request.h"
#include "lab/agents/tools/work/backtest_run.h"
#include "lab/agents/tools/work/data_tools.h"
#include "lab/agents/tools/work/strategy_tools.h"

namespace orvo::lab::mcp {

namespace asio = boost::asio;

namespace {

using Handler = asio::awaitable<ToolAnswer> (*)(LabToolCall const&);

// A handler that answers at once, as an awaited one.
template <ToolAnswer (*F)(LabToolCall const&)>
asio::awaitable<ToolAnswer> at_once(LabToolCall const& call) {
    co_return F(call);
}

ToolAnswer finish_task_call(LabToolCall const& call) { return finish_task(call, call.args); }

struct Route {
    std::string_view tool;
    Handler handler;  // none: not carried out in this version
};

// Every tool of the table, one row each.
constexpr Route routes[] = {
    {"lab_context", at_once<&context>},
    {"lab_finish_task", at_once<&finish_task_call>},
    {"lab_kb_search", at_once<&view::kb_search>},
    {"lab_kb_get", at_once<&view::kb_get>},
    {"lab_kb_note", at_once<&research::kb_note>},
    {"lab_data_status", &work::data_status},
    {"lab_experiment_get", at_once<&view::experiment_get>},
    {"lab_indicator_source", at_once<&indicator_source>},
    {"lab_backtest_get", at_once<&view::backtest_get>},
    {"lab_data_sync", &work::data_sync},
    {"lab_data_bars", &work::data_query},
    {"lab_data_cot", &work::data_query},
    {"lab_data_fred", &work::data_query},
    {"lab_data_sec", &work::data_query},
    {"lab_features_list", &work::features_list},
    {"lab_analysis_run", &work::analysis_run},
    {"lab_analysis_custom", &work::analysis_custom},
    {"lab_hypothesis_submit", at_once<&research::hypothesis_submit>},
    {"lab_hypothesis_revise", at_once<&research::hypothesis_revise>},
    {"lab_review_submit", at_once<&research::review_submit>},
    {"lab_review_resolve", at_once<&research::review_resolve>},
    {"lab_delegate", at_once<&research::delegate>},
    {"lab_hypothesis_decide", at_once<&research::hypothesis_decide>},
    {"lab_agent_create", at_once<&research::agent_create>},
    {"lab_strategy_create", &work::strategy_create},
    {"lab_strategy_revise", &work::strategy_revise},
    {"lab_backtest_request", at_once<&work::backtest_request>},
    {"lab_decision_record", at_once<&decision_record>},
    {"lab_cycle_summary", at_once<&cycle_summary>},
    {"lab_session_end", at_once<&session_end>},
    {"lab_backtest_run", &work::backtest_run},
    {"lab_backtest_report", at_once<&work::backtest_report>},
    {"lab_audit_run", &work::audit_run},
    {"lab_audit_submit", at_once<&work::audit_submit>},
};
static_assert(std::size(routes) == 34);

}  // namespace

asio::awaitable<ToolAnswer> dispatch_tool(LabToolCall const& call) {
    for (auto const& route : routes) {
        if (route.tool != call.tool)
            continue;
        if (!route.handler)
            co_return Refusal{fmt::format("{} is not available in this version of the Trading lab yet.", call.tool)};
        co_return co_await route.handler(call);
    }
    co_return Refusal{fmt::format("Unknown lab tool: {}", call.tool)};
}

}  // namespace orvo::lab::mcp
