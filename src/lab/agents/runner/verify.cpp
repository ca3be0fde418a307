/*
 * Runs Claude Code briefly to learn whether it reaches the Massive MCP server, and turns the
 * answer into a status, a sentence and tool names. verify_massive_mcp writes a configuration with
 * that one server, starts the child and loops: it hands output lines to VerifyConversation::line,
 * sends a status request when a poll is due, and otherwise sleeps. line answers on the child's
 * input and ends the loop by returning a result. In subscription mode, when status requests fail
 * or bring no tool names, a single user message is sent and the init event that follows supplies
 * them.
 */
#include "lab/agents/runner/verify.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "claude/command_line.h"
#include "claude/protocol.h"
#include "claude/status.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/async/sleep.h"
#include "lab/home/paths.h"
#include "lab/agents/runner/child.h"
#include "lab/agents/runner/env.h"
#include "lab/agents/runner/types.h"
#include "settings/settings.h"
#include "storage/temp_file.h"
#include "storage/write_atomic.h"

namespace orvo::lab::runner {
namespace {

namespace asio = boost::asio;
namespace protocol = claude::protocol;
using namespace asio::experimental::awaitable_operators;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;
using lookups::McpVerifyResult;


// A value of another type counts as missing, since get<std::string>() throws on a number or null:
// {"name": 5} gives nullopt.
std::optional<std::string> text_member(Json const& object, std::string_view key) {
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// The indent of -1 keeps the JSON on one line and the newline ends it, so a request is one input
// line. The replace handler swaps invalid UTF-8 for U+FFFD where dump would otherwise throw.
std::string compact(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The third request gets the id "mcp-3". VerifyConversation::line recognises status answers by
// that prefix, so the two must change together.
std::string status_request(std::uint32_t n) {
    return compact(Json{{"request", {{"subtype", "mcp_status"}}},
                        {"request_id", fmt::format("mcp-{}", n)},
                        {"type", "control_request"}});
}

McpVerifyResult from_status(MassiveStatus const& status, std::string_view label) {
    auto tools = status.tools.value_or(std::vector<std::string>{});
    return McpVerifyResult::make(status.status, massive_detail(status.status, status.error, tools.size(), label),
                                 tools);
}

}  // namespace

std::optional<MassiveStatus> massive_status_from(Json const& value) {
    Json const* list = nullptr;
    if (value.is_object()) {
        // The first key that holds an array wins, even if that array lacks Massive. With
        // "mcpServers": null and "servers": [...], the list under "servers" is read.
        for (auto key : {"mcpServers", "mcp_servers", "servers"}) {
            auto found = value.find(key);
            if (found != value.end() && found->is_array()) {
                list = &*found;
                break;
            }
        }
    } else if (value.is_array()) {
        list = &value;
    }
    if (!list)
        return std::nullopt;
    for (auto const& entry : *list) {
        if (text_member(entry, "name") != "massive")
            continue;
        MassiveStatus status;
        status.status = text_member(entry, "status").value_or("unknown");
        status.error = text_member(entry, "error");
        if (auto tools = entry.find("tools"); tools != entry.end() && tools->is_array()) {
            std::vector<std::string> names;
            for (auto const& element : *tools)
                if (auto name = massive_tool_name(element))
                    names.push_back(*name);
            // std::unique drops only neighbouring duplicates, so the sort must come first. The
            // elements "b", {"name": "a"} and "mcp__massive__b" end as mcp__massive__a and
            // mcp__massive__b.
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            status.tools = std::move(names);
        }
        return status;
    }
    return std::nullopt;
}

std::optional<std::string> massive_tool_name(Json const& element) {
    std::optional<std::string> name;
    if (element.is_string())
        name = element.get<std::string>();
    else
        name = text_member(element, "name");
    if (!name)
        return std::nullopt;
    // A prefixed name is kept as it is, so "quotes" and "mcp__massive__quotes" give the same
    // result.
    if (name->starts_with(massive_prefix))
        return name;
    return std::string(massive_prefix) + *name;
}

std::vector<std::string> json_string_list(Json const* array) {
    std::vector<std::string> out;
    if (!array || !array->is_array())
        return out;
    for (auto const& element : *array)
        if (element.is_string())
            out.push_back(element.get<std::string>());
    return out;
}

std::vector<std::string> massive_tools(std::vector<std::string> const& names) {
    std::vector<std::string> out;
    for (auto const& name : names)
        if (std::string_view(name).starts_with(massive_prefix))
            out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

// Reads a missing entry as a failure, which line() does for the init event. In a status answer a
// missing entry just means the check goes on.
MassiveStatus unlisted_status(std::optional<MassiveStatus> status) {
    if (status)
        return std::move(*status);
    return {"failed", std::string("not listed by Claude Code"), std::nullopt};
}

// error appears only in the "failed" sentence and tools only in the "connected" one. A status
// outside the four named ones, such as the "unknown" set for an entry without a status, is quoted
// by the last line.
std::string massive_detail(std::string_view status, std::optional<std::string> const& error, std::size_t tools,
                           std::string_view label) {
    if (status == "failed")
        return fmt::format("Claude Code could not connect to the Massive MCP server ({}){}", label,
                           error ? fmt::format(": {}", *error) : std::string());
    if (status == "pending")
        return fmt::format("The Massive server did not finish connecting within the check ({}); try again in a moment.",
                           label);
    if (status == "connected")
        return fmt::format("Connected through Claude Code ({}) \u00b7 {} tools", label, tools);
    if (status == "needs-auth")
        return fmt::format("Massive asks you to sign in ({}). In a terminal run `claude mcp add --transport http massive "
                           "{}` (once), start `claude`, open /mcp, choose massive \u2192 Authenticate and finish the "
                           "browser sign-in, then verify again.",
                           label, lookups::massive_default_url);
    return fmt::format("Massive MCP status \"{}\" ({})", status, label);
}

void VerifyConversation::send_fallback() {
        // line() tests this flag before calling, so the message goes out at most once, and
        // verify_massive_mcp stops polling when it is set. The message asks for a model turn,
        // which is why line() does not send it in API mode.
        fallback_sent = true;
        std::vector<Json> content{Json{{"type", "text"}, {"text", "Reply with OK."}}};
        (void)child->send_line(protocol::user_message_line(uuid_v4(), std::move(content)));
    }

std::optional<McpVerifyResult> VerifyConversation::line(std::string_view text) {
        auto value = protocol::parse_frame(text);
        if (!value || !value->is_object())
            return std::nullopt;
        auto type = text_member(*value, "type");
        if (!type)
            return std::nullopt;
        if (*type == "control_request") {
            // The request is refused even when it has no id, in which case the answer carries an
            // empty one.
            auto id = text_member(*value, "request_id").value_or("");
            (void)child->send_line(protocol::permission_deny_line(id, "This is a connection check; no tools run."));
            return std::nullopt;
        }
        if (*type == "control_response") {
            auto found = value->find("response");
            if (found == value->end())
                return std::nullopt;
            auto const& response = *found;
            auto id = text_member(response, "request_id");
            if (!id || !id->starts_with("mcp-"))
                return std::nullopt;
            // An error ends the check in API mode. In subscription mode the first one triggers the
            // user message, and later ones change nothing.
            if (text_member(response, "subtype") == "error") {
                if (api_mode)
                    return McpVerifyResult::make(
                        "error",
                        "This Claude Code version does not report MCP status without a model call, and Orvo does not "
                        "start a billed call in API mode just to check.",
                        {});
                if (!fallback_sent)
                    send_fallback();
                return std::nullopt;
            }
            // The status sits one level deeper, as in {"request_id": "mcp-1", "response":
            // {"mcpServers": [...]}}. contains() comes first because operator[] on a const object
            // needs the key to exist.
            auto inner = response.is_object() && response.contains("response") ? response["response"] : Json();
            auto status = massive_status_from(inner);
            if (!status)
                return std::nullopt;
            // Kept so that verify_massive_mcp can report the latest status if the deadline passes.
            last = status;
            if (status->status == "pending")
                return std::nullopt;
            // Without tool names, "connected" settles the check in API mode, with 0 tools.
            // Subscription mode waits for the init event's tool list instead.
            if (status->status == "connected") {
                if (status->tools && !status->tools->empty())
                    return from_status(*status, label);
                if (api_mode)
                    return McpVerifyResult::make("connected", massive_detail("connected", std::nullopt, 0, label), {});
                if (!fallback_sent)
                    send_fallback();
                return std::nullopt;
            }
            return McpVerifyResult::make(status->status, massive_detail(status->status, status->error, 0, label), {});
        }
        if (*type == "system" && text_member(*value, "subtype") == "init") {
            // Set before the event is examined, so the run is told to stop whichever result
            // follows.
            child->kill->set();
            auto source = text_member(*value, "apiKeySource").value_or("none");
            // A missing source reads as "none", the value that passes. In subscription mode
            // another value fails the check even if Massive is connected.
            if (!api_mode && source != "none")
                return McpVerifyResult::make(
                    "error",
                    fmt::format("Claude Code reported apiKeySource \"{}\" instead of your subscription; the check was "
                                "stopped before anything was billed.",
                                source),
                    {});
            auto tools_member = value->find("tools");
            auto tools = massive_tools(json_string_list(
                tools_member != value->end() && tools_member->is_array() ? &*tools_member : nullptr));
            auto servers = value->contains("mcp_servers") ? (*value)["mcp_servers"] : Json();
            // The status comes from the server list, while the names and their count come from the
            // run's tool list, filtered by prefix.
            auto status = unlisted_status(massive_status_from(servers));
            return McpVerifyResult::make(status.status, massive_detail(status.status, status.error, tools.size(), label),
                                         tools);
        }
        return std::nullopt;
    }

std::string server_label(lookups::MassiveMcpServer const& server) {
    return server.fromSettings ? fmt::format("{} from Settings \u2192 MCP servers", server.url)
                               : fmt::format("{}, built-in default", server.url);
}

// The run gets just the servers in config_file and no built-in tools. Streaming in both directions
// is what lets the check send control requests and read the answers line by line.
std::vector<std::string> verify_args(std::string const& config_file) {
    claude::CommandLine line;
    line.print().stream_input().stream_output().permission_prompts().mcp_config(config_file).strict_mcp_config()
        .no_setting_sources().tools({}).no_session_persistence().model("haiku");
    return std::move(line).args();
}

// A missing program or a refused environment comes back as a result to show, whereas failing
// paths, files or a failed start come back as the Result's error.
asio::awaitable<Result<McpVerifyResult>> verify_massive_mcp(App& app) {
    auto limits = timings(app);
    auto server = lookups::massive_mcp_server(app);
    auto label = server_label(server);
    auto program = claude::cli_path(app);
    if (!program)
        co_return McpVerifyResult::error("Claude Code is not installed, so the Massive MCP server can't be checked.");
    bool api_mode = orvo::settings::get(app).claude.mode == ClaudeMode::ApiKey;
    auto env = agent_env(app, api_mode ? 1 : 0);
    if (!env)
        co_return McpVerifyResult::error(env.error().text());
    auto paths = lab::paths::current(app);
    if (!paths)
        co_return std::move(paths).release_error();
    auto folder = paths->workspace / "verify";
    {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            co_return AppError::io(ec);
        // The configuration may carry the owner's Massive headers.
        ::chmod(folder.c_str(), 0700);
    }
    auto config = Json{{"mcpServers", {{"massive", lookups::massive_entry(server)}}}};
    auto text = storage::render_json_pretty(config);
    if (!text)
        co_return std::move(text).release_error();
    auto file = folder / fmt::format("massive-{}.json", uuid_v4());
    if (auto written = storage::write_new_private(file, *text); !written)
        co_return std::move(written).release_error();
    // Declared before the child and so destroyed after it, which keeps the guard alive as long as
    // the child object that was given this path.
    storage::TempFile guard(file);

    auto spawned = spawn_claude(app, *program, verify_args(file.string()), std::move(*env), paths->workspace,
                                "massive-verify");
    if (!spawned)
        co_return std::move(spawned).release_error();
    auto child = std::move(spawned).release_value();

    VerifyConversation check;
    check.api_mode = api_mode;
    check.label = label;
    // A plain pointer that line() and send_fallback() use unchecked: it must be set before the
    // first line is handled, and child must stay in place from here on.
    check.child = &child;
    (void)child.send_line(protocol::initialize_line());
    auto deadline = Steady::now() + limits.verify_deadline;
    auto next_poll = Steady::now();
    std::optional<McpVerifyResult> result;
    // The deadline is looked at on every pass, so a chatty child cannot hold the check open.
    while (!result) {
        auto now = Steady::now();
        if (now >= deadline) {
            // Without a status the answer is "pending". Otherwise last is either pending or
            // connected without tools, because the other cases have already returned a result.
            if (!check.last)
                result = McpVerifyResult::make("pending", massive_detail("pending", std::nullopt, 0, label), {});
            else
                result = from_status(*check.last, label);
            break;
        }
        // Queued lines go before the test for the end of output, so an answer printed just before
        // the child exits still counts.
        if (auto item = child.stdout_queue->try_pop()) {
            if (auto const* line = std::get_if<StdoutLine>(&*item))
                result = check.line(line->text);
            continue;
        }
        if (child.stdout_queue->ended()) {
            // The error output's last line is read only once the child is gone and its reader done.
            auto exited = child.wait_exit(limits.verify_exit_wait);
            co_await std::move(exited);
            auto last = child.last_stderr->get();
            result = McpVerifyResult::error(last.empty() ? std::string("Claude Code stopped during the check.")
                                                         : fmt::format("Claude Code stopped during the check: {}", last));
            break;
        }
        if (!check.fallback_sent && Steady::now() >= next_poll) {
            (void)child.send_line(status_request(++check.counter));
            // Counts on from the due time and not from now, so a late pass does not shift the
            // later polls.
            next_poll += limits.verify_poll;
            continue;
        }
        auto output = child.stdout_queue->ready();
        // After the user message no more polls are sent and next_poll stands still. Sleeping until
        // it would return at once on each pass, so the deadline alone bounds the wait.
        auto until = check.fallback_sent ? deadline : std::min(deadline, next_poll);
        auto timer = core::async::sleep_until(until);
        // Whichever finishes first cancels the other; the next pass checks deadline, queue and
        // poll time again to find out what to do.
        co_await (std::move(output) || std::move(timer));
    }

    // Closing the input gives the child the chance to end by itself within the wait, and the kill
    // follows for one that has not. The loop ends only with result set, so it can be dereferenced
    // below.
    child.close_input();
    auto exited = child.wait_exit(limits.verify_exit_wait);
    co_await std::move(exited);
    child.kill->set();
    log::info(log_target, "Massive MCP check: {} ({} tools)", result->status, result->tools.size());
    co_return std::move(*result);
}

}  // namespace orvo::lab::runner
