#pragma once
// Where the running local MCP server listens and the bearer token it expects: what a chat
// session's MCP configuration is built from. Registered as managed state at start-up; empty
// while the server is not running.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::mcp {

struct Endpoint {
  std::uint16_t port = 0;
  std::string token;
};

class EndpointHolder {
 public:
  std::optional<Endpoint> get() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
  }
  void set(std::optional<Endpoint> endpoint) {
    std::lock_guard lock(mutex_);
    endpoint_ = std::move(endpoint);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Endpoint> endpoint_;
};

}  // namespace orvo::mcp
