// Runs the core with its local tool server in an isolated data folder for the end-to-end client test:
// prints {"port": …, "token": …} on one line, then serves until standard input closes.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/engine/mcp_endpoint.h"
#include "core/app.h"
#include "support/harness.h"

int main() {
    orvo::test::TestApp core;
    auto holder = core.app().state().try_get<orvo::chat::engine::McpEndpointHolder>();
    auto endpoint = holder ? holder->get() : std::nullopt;
    if (!endpoint) {
        std::cerr << "the tool server did not start\n";
        return 1;
    }
    std::cout << nlohmann::json{{"port", endpoint->port}, {"token", endpoint->token}}.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
