#include "chat/engine/session/launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chat/engine/session/prompt.h"
#include "chat/engine/session/reader.h"
#include "approvals/describe.h"
#include "chat/store/store.h"
#include "claude/command_line.h"
#include "claude/protocol.h"
#include "claude/spawn.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "common/log.h"
#include "core/runtime.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "projects/store.h"
#include "settings/settings.h"
#include "storage/paths.h"
#include "storage/write_atomic.h"

#include <boost/asio/io_context.hpp>

namespace orvo::chat::engine::session {
namespace {

using Json = nlohmann::json;
using unicode::trim_view;

constexpr char const* mcp_log_target = "mivor_lib::mcp";

std::atomic<std::uint64_t> launch_counter{0};

std::string derive_key(std::string_view text) {
    text = trim_view(text);
    std::string key;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t width = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (c < 0x80 && (std::isalnum(c) || c == '_'))
            key += static_cast<char>(std::tolower(c));
        else
            key += '-';
        i += width;
    }
    for (auto at = key.find("--"); at != std::string::npos; at = key.find("--"))
        key.erase(at, 1);
    while (!key.empty() && key.front() == '-')
        key.erase(0, 1);
    while (!key.empty() && key.back() == '-')
        key.pop_back();
    if (key.size() > 40)
        key.resize(40);
    return key;
}

std::optional<projects::Project> find_project(App& app, std::string const& id) {
    auto store = projects::store(app);
    if (!store)
        return std::nullopt;
    std::lock_guard lock((*store)->mutex_);
    for (auto const& project : (*store)->projects_)
        if (project.id == id)
            return project;
    return std::nullopt;
}

std::string random_part() {
    auto id = uuid_v4();
    std::erase(id, '-');
    return id.substr(0, 16);
}

}  // namespace

std::filesystem::path resolve_workdir(App& app, std::string_view requested) {
    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    auto wanted = trim_view(requested);
    if (!wanted.empty()) {
        std::filesystem::path folder{std::string(wanted)};
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec))
            return folder;
        std::filesystem::create_directories(folder, ec);
        if (!ec && std::filesystem::is_directory(folder, ec))
            return folder;
        log::warn(session_log_target, "conversation cwd \u201c{}\u201d is unusable; falling back to the workspace", wanted);
    }
    std::error_code ec;
    std::filesystem::create_directories(paths->workspace_dir, ec);
    if (std::filesystem::is_directory(paths->workspace_dir, ec))
        return paths->workspace_dir;
    return paths->data_dir;
}

ToolLists claude_tool_lists(PermissionSettings const& p) {
    ToolLists lists;
    lists.allowed.push_back("TodoWrite");
    for (auto name : {"get_context", "projects_list", "project_get", "automations_list", "list_devices",
                      "list_monitors", "wait"})
        lists.allowed.push_back(std::string(approvals::own_tool_prefix) + name);
    lists.disallowed = {"CronCreate",    "CronDelete",   "CronList",    "RemoteTrigger", "ScheduleWakeup",
                        "PushNotification", "EnterWorktree", "ExitWorktree", "DesignSync", "SendMessage",
                        "ListAgents",    "Monitor",      "Workflow",    "ReportFindings"};
    struct Group {
        bool enabled;
        bool own;
        std::vector<char const*> tools;
    };
    Group const groups[] = {
        {p.filesRead, false, {"Read", "Glob", "Grep", "NotebookRead"}},
        {p.filesWrite, false, {"Write", "Edit", "MultiEdit", "NotebookEdit"}},
        {p.shell, false, {"Bash", "PowerShell"}},
        {p.web, false, {"WebFetch", "WebSearch"}},
        {p.apps, true, {"open_app", "list_apps", "open_url", "open_path", "play_youtube"}},
        {p.screen, true, {"screenshot", "ui_tree"}},
        {p.computerControl, true,
         {"mouse_move", "mouse_click", "drag", "scroll", "type_text", "press_keys", "ui_action", "list_windows",
          "focus_window"}},
        {p.vault, true, {"vault_list", "vault_get_secret"}},
        {p.email, true, {"email_recent"}},
    };
    for (auto const& group : groups) {
        if (group.enabled)
            continue;
        for (auto const* tool : group.tools)
            lists.disallowed.push_back(group.own ? std::string(approvals::own_tool_prefix) + tool : std::string(tool));
    }
    return lists;
}

std::string server_key(McpServerConfig const& server, std::vector<std::string> const& taken) {
    auto key = derive_key(server.name);
    if (key.empty())
        key = derive_key(server.id);
    if (key.empty())
        key = "server";
    auto is_taken = [&](std::string const& k) { return std::find(taken.begin(), taken.end(), k) != taken.end(); };
    if (!is_taken(key))
        return key;
    for (int n = 2;; ++n) {
        auto candidate = fmt::format("{}-{}", key, n);
        if (!is_taken(candidate))
            return candidate;
    }
}

Json mcp_config(std::vector<McpServerConfig> const& servers, std::optional<McpEndpoint> const& local) {
    Json entries = Json::object();
    std::vector<std::string> taken;
    if (local) {
        entries["mivor"] = Json{{"alwaysLoad", true},
                                {"headers", {{"Authorization", fmt::format("Bearer {}", local->token)}}},
                                {"timeout", 600000},
                                {"type", "http"},
                                {"url", fmt::format("http://127.0.0.1:{}/tools", local->port)}};
        taken.push_back("mivor");
    }
    for (auto const& server : servers) {
        if (!server.enabled)
            continue;
        Json entry;
        if (server.transport == "http" || server.transport == "streamable-http") {
            auto url = server.url ? trim_view(*server.url) : std::string_view();
            if (url.empty()) {
                log::warn(mcp_log_target, "MCP server \u201c{}\u201d has no URL \u2014 skipped", server.name);
                continue;
            }
            Json headers = Json::object();
            if (server.headers)
                for (auto const& [k, v] : *server.headers)
                    headers[k] = v;
            entry = Json{{"headers", std::move(headers)}, {"type", "http"}, {"url", std::string(url)}};
        } else if (server.transport == "stdio") {
            auto command = server.command ? trim_view(*server.command) : std::string_view();
            if (command.empty()) {
                log::warn(mcp_log_target, "MCP server \u201c{}\u201d has no command \u2014 skipped", server.name);
                continue;
            }
            Json env = Json::object();
            if (server.env)
                for (auto const& [k, v] : *server.env)
                    env[k] = v;
            entry = Json{{"args", server.args ? Json(*server.args) : Json::array()},
                         {"command", std::string(command)},
                         {"env", std::move(env)},
                         {"type", "stdio"}};
        } else {
            log::warn(mcp_log_target, "MCP server \u201c{}\u201d uses unsupported transport \u201c{}\u201d \u2014 skipped",
                      server.name, server.transport);
            continue;
        }
        auto key = server_key(server, taken);
        taken.push_back(key);
        entries[key] = std::move(entry);
    }
    return Json{{"mcpServers", std::move(entries)}};
}

std::vector<std::string> session_arguments(ArgumentInputs const& in) {
    claude::CommandLine line;
    line.print().stream_input().stream_output().partial_messages().permission_prompts().mcp_config(in.mcp_file)
        .strict_mcp_config().no_setting_sources().append_system_prompt_file(in.prompt_file).chosen_model(in.model);
    if (in.resume && !in.resume->empty()) {
        line.resume(*in.resume);
        if (in.rewind) line.resume_at(in.rewind->anchor, in.rewind->drop);
    }
    for (auto const& dir : in.allowed_dirs)
        if (!trim_view(dir).empty()) line.add_dir(dir);
    line.add_dir(in.attachments_dir.string());
    if (!in.tools.allowed.empty()) line.allowed_tools(in.tools.allowed);
    if (!in.tools.disallowed.empty()) line.disallowed_tools(in.tools.disallowed);
    return std::move(line).args();
}

Result<std::filesystem::path> write_private_file(std::filesystem::path const& folder, std::string_view prefix,
                                                 std::uint64_t n, std::string_view extension, std::string_view bytes) {
    auto path = folder / fmt::format("{}{}-{}{}", prefix, n, random_part(), extension);
    TRY(storage::write_new_private(path, bytes));
    return path;
}

Result<SessionPtr> launch(std::shared_ptr<EngineShared> const& shared, std::string const& conversation_id,
                          FreshStart fresh, std::optional<Rewind> const& rewind,
                          std::optional<store::ConversationMeta> known) {
    auto& app = shared->app;
    auto const& claude = shared->options.claude;
    auto meta = known ? std::move(*known) : TRY(chat::store::find_meta(app, conversation_id));
    auto settings = settings::get(app);

    auto program = claude.cli_path(app);
    if (!program)
        return AppError::coded("not_installed", "Claude Code is not installed.");
    auto mode = settings.claude.mode;
    auto env = TRY(claude.child_env(app, mode));
    auto workdir = resolve_workdir(app, meta.cwd);

    std::optional<projects::Project> project;
    if (meta.project_id)
        project = find_project(app, *meta.project_id);
    auto prompt = build_system_prompt(app, settings, project, std::nullopt);

    auto paths = app.state().try_get<storage::AppPaths>();
    ORVO_VERIFY(paths);
    auto n = ++launch_counter;
    SessionTempFiles files;
    auto prompt_file = TRY(write_private_file(paths->temp_dir, "mivor-persona-", n, ".txt", prompt));
    files.add(prompt_file);
    std::optional<McpEndpoint> endpoint;
    if (auto holder = app.state().try_get<McpEndpointHolder>())
        endpoint = holder->get();
    auto config = mcp_config(settings.mcpServers, endpoint).dump(2);
    auto mcp_file = TRY(write_private_file(paths->temp_dir, "mivor-mcp-", n, ".json", config));
    files.add(mcp_file);

    ArgumentInputs inputs;
    inputs.mcp_file = mcp_file;
    inputs.prompt_file = prompt_file;
    auto const& own_model = meta.model;
    inputs.model = own_model && !trim_view(*own_model).empty() ? *own_model : settings.claude.model;
    if (fresh == FreshStart::No && meta.claude_session_id && !meta.claude_session_id->empty())
        inputs.resume = meta.claude_session_id;
    if (inputs.resume)
        inputs.rewind = rewind;
    inputs.allowed_dirs = settings.permissions.allowedDirs;
    inputs.attachments_dir = paths->attachments_dir;
    inputs.tools = claude_tool_lists(settings.permissions);

    auto started = TRY(claude::spawn_streaming(*program, session_arguments(inputs), std::move(env), workdir));
    auto child = std::move(started.child);
    auto in = std::move(started.in);
    auto out = std::move(started.out);
    auto err = std::move(started.err);

    auto executor = app.runtime().io().get_executor();
    auto carried = inputs.resume ? shared->session_cost(*inputs.resume) : 0.0;
    auto session = std::make_shared<ChatSession>(executor, conversation_id, child->pid(), mode, std::move(files),
                                                 shared->now(), carried);
    core::async::spawn(app, watch_exit(shared, session, std::move(child)), "exit watcher");
    core::async::spawn(app, read_stderr(shared, session, std::move(err)), "error-output reader");
    core::async::spawn(app, write_stdin(session, std::move(in)), "input writer");
    core::async::spawn(app, read_output(shared, session, std::move(out)), "output reader");

    SessionPtr replaced;
    {
        std::lock_guard lock(shared->sessions_mutex);
        auto& entry = shared->sessions[conversation_id];
        if (entry && entry->alive && !entry->replace && !inputs.rewind) {
            // Another launch for this conversation got there first; ours ends through its closed input.
            session->stdin_queue.close();
            entry->touch(shared->now());
            return entry;
        }
        replaced = std::exchange(entry, session);
    }
    if (replaced)
        replaced->stdin_queue.close();
    if (!inputs.resume)
        shared->set_anchor(conversation_id, TurnAnchor{true, std::nullopt});
    else if (inputs.rewind)
        shared->set_anchor(conversation_id, TurnAnchor{true, inputs.rewind->anchor});
    return session;
}

}  // namespace orvo::chat::engine::session
