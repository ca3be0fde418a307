/*
 * Answers the JSON-RPC messages of one agent run. A message enters through handle_request, which
 * drops what gets no reply, answers everything but "tools/call" on the spot through handle_method,
 * and spawns a tool call as a task whose output comes back over a one-shot slot. By default that
 * task runs run_tool_call, which counts the call, checks budget, profile and operation in that
 * order, and then records the outcome on the store lane. Calls of one run share its LabRunContext,
 * with the call counter and the refusal tallies per tool.
 */
#include "lab/agents/tools/endpoint.h"

#include <array>
#include <chrono>
#include <exception>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "common/exception_text.h"
#include "core/app.h"
#include "core/runtime.h"
#include "core/async/one_shot.h"
#include "core/async/spawn.h"
#include "lab/agents/tools/defs.h"
#include "common/log.h"
#include "lab/home/events.h"
#include "lab/home/state.h"
#include "lab/home/with_store.h"
#include "lab/store/events.h"
#include "lab/store/store.h"

namespace orvo::lab::tools {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr std::string_view default_protocol = "2025-06-18";

// Echoes the protocol version the client asks for only when it is one of the known ones. A
// missing, non-string or unknown version gets the default instead of an error.
json initialize_result(json const& params, LabRunContext const& run) {
    std::string_view version = default_protocol;
    if (params.is_object())
        if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string())
            for (auto known : orvo::mcp::protocol_versions)
                if (asked->get_ref<std::string const&>() == known)
                    version = known;
    return {
        {"protocolVersion", version},
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"serverInfo", {{"name", server_name}, {"version", server_version}}},
        {"instructions", fmt::format("Orvo Trading lab tools for agent {} on task {}. Call lab_context first and end the "
                                     "task with lab_finish_task. Results are JSON; a refused call explains what to "
                                     "change.",
                                     run.agent_id, run.task_id)},
    };
}

// Where a spawned call leaves its output; the call owns its sending half as much as the request that waits for it.
using CallOutput = core::async::OneShot<orvo::mcp::ToolResult>;

// A crash becomes an ordinary tool result, so the agent can read the reason in the answer to its
// call.
orvo::mcp::ToolResult crashed(std::string const& reason) {
    return orvo::mcp::text_content("The lab tool crashed inside Orvo: " + reason);
}

// Runs the call and sends its output, or the crash, to the waiting request; a crash is logged as well, since
// the request may have gone away.
asio::awaitable<void> deliver_call(asio::awaitable<orvo::mcp::ToolResult> call, CallOutput::Sender sender) {
    try {
        // Either this send or the one in the handler gives the waiting request its answer;
        // rethrowing afterwards passes the failure on to the spawned task.
        sender.send(co_await std::move(call));
    } catch (...) {
        sender.send(crashed(exception_text(std::current_exception())));
        throw;
    }
}

// Both numbers are the budget, since the run's counter goes on rising with refused calls: the 45th
// call on a budget of 40 still reads "40 of 40".
std::string budget_refusal(std::uint32_t budget) {
    return fmt::format("Tool-call budget used up ({} of {} calls). Only lab_finish_task works now: finish the task "
                       "with what you have, say what is left undone in the summary and use outcome \"blocked\" or "
                       "\"failed\" if the deliverable is incomplete.",
                       budget, budget);
}

// Builds the event without storing it. A tool "x" with summary "3 rows" gets the title "x → 3
// rows", and without a summary just "x". A refusal is a warning whose title holds a shorter clip
// of the message than its detail does.
events::NewEvent tool_call_event(LabToolCall const& call, ToolAnswer const& answer, std::int64_t ms) {
    json detail{{"tool", call.tool}, {"args", rules::argument_preview(call.args)}, {"ok", answer.has_value()}, {"ms", ms}};
    events::NewEvent event;
    event.kind = "tool_call";
    if (answer) {
        auto const& reply = answer.value();
        event.title = reply.summary ? fmt::format("{} \u2192 {}", call.tool, *reply.summary) : call.tool;
        event.level = events::EventLevel::Info;
        detail["result"] = reply.summary ? json(*reply.summary) : json(nullptr);
        if (!reply.refs.empty())
            event.refs = reply.refs;
    } else {
        auto const& message = answer.error().text;
        event.title = fmt::format("{} refused: {}", call.tool, rules::clip_text(message, 160));
        event.level = events::EventLevel::Warning;
        detail["error"] = rules::clip_text(message, 2000);
    }
    event.detail = std::move(detail);
    return event;
}

// A run past its budget can be called without end: each tool's refusals are one event whose detail counts them.
void record_budget_refusal(LabToolCall const& call, ToolAnswer const& answer, std::int64_t ms) {
    auto& run = *call.run;
    // Held through the store work, so that two refusals of the same tool at once cannot both find
    // no event_id and store two events.
    std::lock_guard lock(run.budget_refusals_mutex);
    auto& refusals = run.budget_refusals[call.tool];
    ++refusals.count;
    // The id stays empty when storing fails, so the next refusal tries again with the count so
    // far: if the first attempt fails, the second stores an event with refusedCalls 2.
    if (!refusals.event_id) {
        auto event = tool_call_event(call, answer, ms);
        event.detail->emplace("refusedCalls", refusals.count);
        refusals.detail = *event.detail;
        if (auto stored = record_run_event(call, std::move(event))) refusals.event_id = stored->id;
        return;
    }
    // Only the count changes; arguments and duration stay those of the refusal that was stored.
    // The tally is kept in memory, so if this update does not reach the store, the next one that
    // does carries the full total.
    refusals.detail["refusedCalls"] = refusals.count;
    auto state = lab_state(*call.app);
    if (!state) return;
    auto guard = (*state)->store();
    if (auto updated = store::replace_event_detail(*guard, *refusals.event_id, refusals.detail); !updated)
        log::warn(events::log_target, "could not count a refused lab tool call: {}",
                  store::into_app_error(updated.error()).text());
}

}  // namespace

// Answers the methods that run no tool, so nothing here touches the call budget. The tool list
// depends on the run's profiles; prompts and resources are answered with empty lists.
json handle_method(json const& id, std::string_view method, json const& params, LabRunContext const& run) {
    if (method == "ping")
        return orvo::mcp::jsonrpc_result(id, json::object());
    if (method == "initialize")
        return orvo::mcp::jsonrpc_result(id, initialize_result(params, run));
    if (method == "tools/list")
        return orvo::mcp::jsonrpc_result(id, defs::list_tools(run.profiles));
    if (method == "prompts/list")
        return orvo::mcp::jsonrpc_result(id, {{"prompts", json::array()}});
    if (method == "resources/list")
        return orvo::mcp::jsonrpc_result(id, {{"resources", json::array()}});
    if (method == "resources/templates/list")
        return orvo::mcp::jsonrpc_result(id, {{"resourceTemplates", json::array()}});
    return orvo::mcp::jsonrpc_error(id, orvo::mcp::method_not_found_code, "Method not found");
}

asio::awaitable<std::optional<std::string>> handle_request(json request, App& app, std::shared_ptr<LabRunContext> run,
                                                    CallRunner runner) {
    // No reply is sent for a message that is not an object, has no id or a null one, or has no
    // string method. Notifications, which carry no id, end here.
    if (!request.is_object())
        co_return std::nullopt;
    auto id_member = request.find("id");
    if (id_member == request.end() || id_member->is_null())
        co_return std::nullopt;
    auto method_member = request.find("method");
    if (method_member == request.end() || !method_member->is_string())
        co_return std::nullopt;
    auto id = *id_member;
    // Refers into request, which this coroutine owns by value, so request has to stay unmoved
    // while method is in use.
    auto const& method = method_member->get_ref<std::string const&>();
    auto params = request.contains("params") ? request["params"] : json::object();
    if (method != "tools/call")
        co_return orvo::mcp::answer_text(handle_method(id, method, params, *run));

    // A missing or non-string name leaves tool empty, and arguments that are not an object count
    // as none given.
    std::string tool;
    json args = json::object();
    if (params.is_object()) {
        if (auto name = params.find("name"); name != params.end() && name->is_string())
            tool = name->get<std::string>();
        if (auto given = params.find("arguments"); given != params.end() && given->is_object())
            args = *given;
    }
    // An unknown tool is a protocol error, answered before the call is counted. Refusals from
    // run_tool_call come back as tool results instead.
    if (!defs::find_tool(tool))
        co_return orvo::mcp::error_answer(id, orvo::mcp::invalid_params_code, fmt::format("Unknown tool: {}", tool));

    // The call runs in a task of its own on the store lane: a failure inside it cannot take this handler down,
    // a request that goes away leaves the call to run to its end, and its store work holds no thread of the
    // asynchronous pool.
    auto slot = std::make_shared<CallOutput>();
    auto call = runner ? runner(app, run, std::move(tool), std::move(args))
                       : run_tool_call(app, run, std::move(tool), std::move(args));
    core::async::spawn(store_lane(app), deliver_call(std::move(call), CallOutput::Sender(slot)), "lab tool call");
    auto receiving = slot->receive();
    auto output = co_await std::move(receiving);
    // None only when the runtime stopped before the call ended.
    co_return orvo::mcp::tool_answer(id, output ? *output : crashed("it was stopped before it finished"));
}

asio::awaitable<orvo::mcp::ToolResult> run_tool_call(App& app, std::shared_ptr<LabRunContext> run, std::string tool,
                                                     json args) {
    auto const* def = defs::find_tool(tool);
    if (!def)
        co_return orvo::mcp::text_content(fmt::format("Unknown tool: {}", tool));
    // Taken before the checks, so refused calls use up budget too. The atomic step gives
    // concurrent calls different numbers: with a budget of 40, those that get 0 to 39 are within
    // it and the one that gets 40 is past it.
    auto previous = run->tool_calls.fetch_add(1);
    auto start = std::chrono::steady_clock::now();
    LabToolCall call{&app, run, std::move(tool), std::move(args), std::chrono::system_clock::now()};

    std::optional<ToolAnswer> answer;
    // The finish tool stays open past the budget so that a run can still end its task, though it
    // must pass the checks below like the rest. The name is read from call because tool has been
    // moved from.
    bool const past_budget = previous >= run->budget && call.tool != finish_tool;
    if (past_budget)
        answer.emplace(Refusal{budget_refusal(run->budget)});
    else if (!defs::granted(*def, run->profiles))
        answer.emplace(Refusal{fmt::format("{} needs the \"{}\" tool profile, which your role does not have.",
                                           call.tool, def->group)});
    else if (!def->operation)
        answer.emplace(not_carried_out(call));
    else if (def->operation.awaited)
        answer.emplace(co_await def->operation.awaited(call));

    // The rest is store work, done on the store lane in one step: a quick tool's operation, then the activity
    // event.
    auto finish = [&call, &answer, start, past_budget, quick = def->operation.quick] {
        if (!answer)
            answer.emplace(quick(call));
        auto elapsed = std::chrono::steady_clock::now() - start;
        auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        if (past_budget)
            record_budget_refusal(call, *answer, ms);
        else
            (void)record_run_event(call, tool_call_event(call, *answer, ms));
        return true;
    };
    auto finishing = on_store_lane(app, finish);
    (void)co_await std::move(finishing);

    // A refusal is returned whole as text for the agent to act on, while a successful value is cut
    // to the answer limit.
    if (!*answer)
        co_return orvo::mcp::text_content(std::move(*answer).release_error().text);
    co_return orvo::mcp::text_result(rules::cap_output_text(answer->value().value, rules::answer_limit));
}

asio::awaitable<std::optional<std::string>> RunEndpoint::handle_request(json message) {
    // The tools:: qualifier picks the free function; the bare name would find this member instead.
    co_return co_await tools::handle_request(std::move(message), app_, run_, runner_);
}

}  // namespace orvo::lab::tools
