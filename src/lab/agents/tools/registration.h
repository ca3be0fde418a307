// Registering a lab agent run under a fresh bearer token, finding its record again (also after it ended),
// ending it, and the run's MCP configuration that points Claude Code at the lab tool route with that token.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/home/run_context.h"

namespace orvo {
class App;
}

namespace orvo::lab::tools {

// 64 lower-case hexadecimal characters from 32 random bytes.
std::string new_run_token();

// Stores the run under a new token in the application's registry (made when missing) and returns the token.
std::string register_run(App& app, std::shared_ptr<LabRunContext> run);
// The run's record while it is live or among the recently ended runs.
std::shared_ptr<LabRunContext> find_run(App& app, std::string const& token);
// The route refuses the token from now on; the record stays findable.
void end_run(App& app, std::string const& token);

// {"mcpServers": {"lab": …, "massive": …}}: "lab" when the local server's port is known, "massive" when given.
nlohmann::json run_mcp_config(std::optional<std::uint16_t> port, std::string const& token,
                              std::optional<nlohmann::json> massive);

}  // namespace orvo::lab::tools
