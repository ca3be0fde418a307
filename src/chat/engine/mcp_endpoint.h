// Where the running local MCP server listens and the bearer token it expects: what a chat
// session's MCP configuration is built from. The server registers it as managed state when it
// starts; empty while the server is not running.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::chat::engine {

struct McpEndpoint {
  std::uint16_t port = 0;
  std::string token;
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
