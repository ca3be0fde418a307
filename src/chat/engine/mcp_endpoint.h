// Where the running local MCP server listens and the bearer tokens it expects: what a chat
// session's MCP configuration is built from. The server registers it as managed state when it
// starts; empty while the server is not running.
#pragma once

#include <cstdint>
#include <mutex>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::chat::engine {

// The tools a caller holding the reading token may use: they only read, so a run with nobody to approve
// an action (an automation's one-shot question) gets these and the server refuses it every other one.
inline constexpr std::array<std::string_view, 5> reading_tool_names = {
    "get_context", "projects_list", "project_get", "automations_list", "email_recent"};

struct McpEndpoint {
  std::uint16_t port = 0;
  // Every tool.
  std::string token;
  // The reading tools only.
  std::string reading_token;
};

class McpEndpointHolder {
 public:
  std::optional<McpEndpoint> get() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
  }
  void set(std::optional<McpEndpoint> endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<McpEndpoint> endpoint_;
};

}  // namespace orvo::chat::engine
