/*
 * Ties an agent run to a random token that serves as both registry key and bearer credential.
 * register_run wraps the run in a RunEndpoint and stores it under the token, find_run unwraps it
 * again, and run_mcp_config writes the same token into the header the agent sends. The token it is
 * given must therefore be the one register_run returned.
 */
#include "lab/agents/tools/registration.h"

#include <sodium.h>

#include <array>

#include <fmt/format.h>

#include "common/log.h"
#include "core/app.h"
#include "lab/agents/tools/endpoint.h"
#include "mcp/run_registry.h"

namespace orvo::lab::tools {
namespace {

// The run registry's lines keep the target the lab's log readers know.
constexpr char const* log_target = "mivor_lib::lab::mcp";

// Made on first use, then read back from the application state, so callers share the instance held
// there.
std::shared_ptr<orvo::mcp::RunRegistry> registry(App& app) {
    if (auto found = app.state().try_get<orvo::mcp::RunRegistry>())
        return found;
    app.state().manage(std::make_shared<orvo::mcp::RunRegistry>());
    return app.state().try_get<orvo::mcp::RunRegistry>();
}

}  // namespace

std::string new_run_token() {
    // The static initialiser runs sodium_init once, even when first calls overlap, and ahead of
    // the first random bytes.
    static bool const ready = sodium_init() >= 0;
    (void)ready;
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string token;
    token.reserve(64);
    // Padding to two digits keeps the length fixed: byte 10 gives "0a", not "a".
    for (auto byte : bytes)
        token += fmt::format("{:02x}", byte);
    return token;
}

std::string register_run(App& app, std::shared_ptr<LabRunContext> run) {
    // Logged before the run is moved into its endpoint below, after which the pointer is empty.
    log::info(log_target, "lab MCP: run registered for {} ({}, at most {} tool calls)", run->task_id, run->agent_id,
              run->budget);
    auto token = new_run_token();
    registry(app)->register_run(token, std::make_shared<RunEndpoint>(app, std::move(run)));
    return token;
}

std::shared_ptr<LabRunContext> find_run(App& app, std::string const& token) {
    // The cast gives null for an unknown token as well as for a route of another type, so both end
    // as nullptr.
    auto endpoint = std::dynamic_pointer_cast<RunEndpoint>(registry(app)->find(token));
    return endpoint ? endpoint->run() : nullptr;
}

void end_run(App& app, std::string const& token) { registry(app)->end_run(token); }

nlohmann::json run_mcp_config(std::optional<std::uint16_t> port, std::string const& token,
                              std::optional<nlohmann::json> massive) {
    // Starts as an object so that "mcpServers" is {} rather than null when neither server is
    // added.
    nlohmann::json servers = nlohmann::json::object();
    if (port)
        servers["lab"] = {{"alwaysLoad", true},
                          {"headers", {{"Authorization", "Bearer " + token}}},
                          {"timeout", 900000},
                          {"type", "http"},
                          {"url", fmt::format("http://127.0.0.1:{}/lab/tools", *port)}};
    if (massive)
        servers["massive"] = std::move(*massive);
    return {{"mcpServers", std::move(servers)}};
}

}  // namespace orvo::lab::tools
