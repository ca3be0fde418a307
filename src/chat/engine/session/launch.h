// Starting a conversation's Claude Code session: working folder, system prompt and MCP configuration files,
// tool lists, command line and child; the session's tasks; and its exit watcher.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "chat/engine/mcp_endpoint.h"
#include "chat/engine/session/state.h"
#include "settings/types.h"

namespace orvo::chat::engine::session {

enum class FreshStart { No, Yes };

// The requested folder when usable (created when missing), else the workspace, else the data folder.
std::filesystem::path resolve_workdir(App& app, std::string_view requested);

struct ToolLists {
    std::vector<std::string> allowed;
    std::vector<std::string> disallowed;
};
ToolLists claude_tool_lists(PermissionSettings const& permissions);

// The key of a user MCP server in the configuration, free among `taken`.
std::string server_key(McpServerConfig const& server, std::vector<std::string> const& taken);
// The session's MCP configuration: the local server while it runs, then the enabled user servers.
nlohmann::json mcp_config(std::vector<McpServerConfig> const& servers, std::optional<McpEndpoint> const& local);

struct ArgumentInputs {
    std::filesystem::path mcp_file;
    std::filesystem::path prompt_file;
    std::string model;  // the conversation's, else the settings'
    std::optional<std::string> resume;
    std::optional<Rewind> rewind;  // only with `resume`
    std::vector<std::string> allowed_dirs;
    std::filesystem::path attachments_dir;
    ToolLists tools;
};
std::vector<std::string> session_arguments(ArgumentInputs const& in);

// Writes a new file of its own (never an existing name or a link) readable only by the owner.
Result<std::filesystem::path> write_private_file(std::filesystem::path const& folder, std::string_view prefix,
                                                 std::uint64_t n, std::string_view extension,
                                                 std::string_view bytes);

// Starts the child and its tasks and registers the session, or answers the session that won a race to it.
// A `rewind` resumes the stored session cut back to it, in a child of its own.
// `known`: the conversation's summary when the caller has it; otherwise the index entry is used.
Result<SessionPtr> launch(std::shared_ptr<EngineShared> const& shared, std::string const& conversation_id,
                          FreshStart fresh, std::optional<Rewind> const& rewind = std::nullopt,
                          std::optional<store::ConversationMeta> known = std::nullopt);

}  // namespace orvo::chat::engine::session
