/*
 * Runs one prompt through Claude Code as a separate process and returns its answer text. ask_once
 * checks the connection, writes the system prompt and, when Orvo's server runs, an MCP
 * configuration to temporary files, starts the process and reads its output line by line. The tool
 * list is made once and then used for both the note in the system prompt and the command line, so
 * what the model is told matches what it may call. A failure before the start returns at once;
 * after the run, the sign-in method is checked before the answer is looked at.
 */
#include "chat/engine/ask_once.h"

#include <nlohmann/json.hpp>

#include "approvals/describe.h"
#include "chat/engine/mcp_endpoint.h"
#include "chat/engine/options.h"
#include "chat/engine/session/launch.h"
#include "chat/engine/session/prompt.h"
#include "claude/codes.h"
#include "claude/command_line.h"
#include "claude/run.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "storage/temp_file.h"
#include "storage/write_atomic.h"

namespace orvo::chat::engine {
namespace {

constexpr char const* engine_log = "mivor_lib::chat::engine";
constexpr char const* wrong_auth_text =
    "Claude Code used an API key instead of your subscription. Check that no ANTHROPIC_API_KEY is set, or switch "
    "Orvo to API mode in Settings → Claude.";

AppError claude_error(std::string text) { return AppError::coded("claude_error", std::move(text)); }

// The Claude Code connection as the engine's options give it (a test registers its own), else the real one.
ClaudeAccess claude_access(App& app) {
    // Begins with the real functions and replaces them one at a time, so options that set just
    // cli_path keep the other three defaults.
    auto access = default_options().claude;
    if (auto given = app.state().try_get<EngineOptions>()) {
        if (given->claude.ensure_ready) access.ensure_ready = given->claude.ensure_ready;
        if (given->claude.cli_path) access.cli_path = given->claude.cli_path;
        if (given->claude.child_env) access.child_env = given->claude.child_env;
        if (given->claude.explain_failure) access.explain_failure = given->claude.explain_failure;
    }
    return access;
}

}  // namespace

// Filters the shared list of reading tools by the owner's permissions and adds the prefix of
// Orvo's own server, the form allowed_tools gets. ask_once_note cuts the same prefix off again.
std::vector<std::string> ask_once_tools(PermissionSettings const& permissions) {
    std::vector<std::string> tools;
    for (auto name : reading_tool_names) {
        // The mail tool keeps to each account's vault rule besides: an account on "ask" is refused, as nobody
        // is there to approve the read.
        if (name == "email_recent" && !permissions.email) continue;
        tools.push_back(std::string(approvals::own_tool_prefix) + std::string(name));
    }
    return tools;
}

// Each entry must begin with own_tool_prefix, as those from ask_once_tools do, because its length
// is cut off without a check. Two tools are listed as "first, second"; an empty list gives the
// text for a run without tools.
std::string ask_once_note(std::vector<std::string> const& tools) {
    if (tools.empty())
        return "This request runs on its own, without Orvo's tools: answer from what the request gives you, and "
               "say plainly when it asks for something you cannot read.";
    std::string names;
    for (auto const& tool : tools)
        names += (names.empty() ? "" : ", ") + tool.substr(approvals::own_tool_prefix.size());
    return "This request runs on its own, with nobody to approve an action: of Orvo's tools you have only these "
           "reading ones: " + names + ". You cannot change projects or automations, open apps or control the "
           "computer here.";
}

std::vector<std::string> ask_once_arguments(std::optional<std::filesystem::path> const& mcp_file,
                                            std::vector<std::string> const& tools,
                                            std::filesystem::path const& prompt_file, std::string_view model) {
    claude::CommandLine line;
    line.print().stream_output().tools({}).no_session_persistence().no_setting_sources();
    if (mcp_file) line.mcp_config(*mcp_file).allowed_tools(tools);
    // The strict switch is given even without a configuration file: it makes Claude Code ignore
    // MCP servers configured elsewhere, so without `mcp_file` the run has none at all.
    line.strict_mcp_config().append_system_prompt_file(prompt_file).chosen_model(model);
    return std::move(line).args();
}

boost::asio::awaitable<Result<std::string>> ask_once(App& app, std::string prompt, std::string system_prompt,
                                                     std::shared_ptr<process::CancelSignal> cancel) {
    // Refused before the readiness check, so a blank prompt starts no process and writes no file.
    if (unicode::is_blank(prompt)) co_return AppError::coded(codes::empty, "ask_once needs a prompt.");
    auto connection = claude_access(app);
    auto ready = co_await connection.ensure_ready(app);
    if (!ready) co_return std::move(ready).release_error();
    auto program = connection.cli_path(app);
    if (!program) co_return AppError::coded(claude::codes::not_installed, "Claude Code is not installed.");
    auto current = settings::get(app);
    auto env = connection.child_env(app, current.claude.mode);
    if (!env) co_return std::move(env).release_error();
    auto workdir = session::resolve_workdir(app, "");
    // Orvo's own server, while it runs, with the tools that only read: no user servers and no built-in tools.
    std::optional<McpEndpoint> endpoint;
    // The endpoint is copied once. The tools, the note and the configuration file all follow from
    // this copy, so they agree even if the server stops or starts meanwhile.
    if (auto holder = app.state().try_get<McpEndpointHolder>()) endpoint = holder->get();
    auto tools = endpoint ? ask_once_tools(current.permissions) : std::vector<std::string>{};
    auto text = session::build_system_prompt(app, current, std::nullopt, system_prompt + "\n\n" + ask_once_note(tools));

    auto paths = app.state().try_get<storage::AppPaths>();
    if (!paths) co_return AppError::coded(codes::not_ready, "The program folders are not ready yet.");
    // A fresh name for each call, shared by its two files, keeps questions that run at the same
    // time from overwriting each other's files.
    auto name = "ask-" + uuid_v4();
    auto path = paths->temp_dir / (name + ".txt");
    if (auto written = storage::write_atomic(path, text); !written) co_return std::move(written).release_error();
    storage::TempFile file(path);
    // Declared outside the block that fills it, because the file has to outlive that block: Claude
    // Code reads it during the run further down.
    std::optional<storage::TempFile> config_file;
    std::optional<std::filesystem::path> config_path;
    if (endpoint) {
        // It holds the server's token: a new file only the owner can read.
        config_path = paths->temp_dir / (name + "-mcp.json");
        // The reading token: the server itself holds this run to the reading tools, whatever it asks for.
        auto reading = *endpoint;
        reading.token = reading.reading_token;
        auto config = session::mcp_config({}, reading).dump(2);
        if (auto written = storage::write_new_private(*config_path, config); !written)
            co_return std::move(written).release_error();
        config_file.emplace(*config_path);
    }

    claude::CliRequest request;
    request.time_limit = ask_once_limit;
    request.program = *program;
    request.args = ask_once_arguments(config_path, tools, path, current.claude.model);
    request.env = std::move(*env);
    request.workdir = workdir;
    request.input = std::move(prompt);
    request.cancel = std::move(cancel);
    // Both temporary files belong to this coroutine's frame, so they stay in place while it is
    // suspended here.
    auto ran = co_await claude::run_cli(app, std::move(request));
    if (!ran) co_return std::move(ran).release_error();

    std::optional<std::string> key_source;
    std::optional<nlohmann::json> result;
    std::string_view rest = ran->stdout_text;
    // Cuts the output into lines; the last one needs no line break. "a\nb" gives "a" with "b" left
    // over, then "b" with nothing left, which ends the loop.
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = unicode::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Lines that are not JSON objects are passed over, so stray text between the messages does
        // not spoil the answer.
        if (line.empty() || line.front() != '{') continue;
        auto value = json_parse::parse_or_discard(line);
        if (value.is_discarded() || !value.is_object()) continue;
        // A missing `type`, or one that is not a string, becomes empty text and matches neither
        // branch below.
        auto type = value.value("type", nlohmann::json()).is_string() ? value["type"].get<std::string>() : "";
        if (type == "system" && value.contains("subtype") && value["subtype"] == "init") {
            if (value.contains("apiKeySource") && value["apiKeySource"].is_string())
                key_source = value["apiKeySource"].get<std::string>();
        } else if (type == "result") {
            // A later result message replaces an earlier one, so the last one counts.
            result = std::move(value);
        }
    }
    // Comes before the result is used, so an answer obtained with an API key is refused in
    // subscription mode even when it is good. If no source was reported, the run is let through;
    // in API mode the source does not matter.
    if (current.claude.mode == ClaudeMode::Subscription && key_source && *key_source != "none") {
        log::error(engine_log, "ask_once in subscription mode reported apiKeySource={}", *key_source);
        co_return AppError::coded("wrong_auth", wrong_auth_text);
    }
    if (!result) {
        // Without a result message, the first line on the error stream that is not blank explains
        // the failure, and the lines after it are dropped. If there is none, the general text
        // below is used.
        std::string_view errors = ran->stderr_text;
        while (!errors.empty()) {
            auto end = errors.find('\n');
            auto line = unicode::trim(errors.substr(0, end));
            if (!line.empty()) co_return claude_error(connection.explain_failure(line, std::nullopt));
            errors = end == std::string_view::npos ? std::string_view() : errors.substr(end + 1);
        }
        co_return claude_error("Claude Code returned an unreadable answer.");
    }
    // The message's own flag decides when it is a boolean, whatever the exit code. Without it the
    // exit code does: 0 is success, 1 a failure.
    bool is_error = result->contains("is_error") && (*result)["is_error"].is_boolean()
                        ? (*result)["is_error"].get<bool>()
                        : ran->code != 0;
    // A result text that is missing or not a string becomes empty, which is still a valid answer
    // when the run did not fail.
    auto answer = result->contains("result") && (*result)["result"].is_string()
                      ? unicode::trim((*result)["result"].get<std::string>())
                      : std::string();
    if (!is_error) co_return answer;
    std::optional<std::string> detail;
    if (result->contains("error") && (*result)["error"].is_string()) detail = (*result)["error"].get<std::string>();
    // In a failed run the result text is the error message, so it goes to explain_failure together
    // with the `error` member, if there is one.
    co_return claude_error(connection.explain_failure(answer, detail));
}

}  // namespace orvo::chat::engine
