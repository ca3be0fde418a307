// Runs the core with its lab and local tool server in an isolated data folder for the end-to-end lab client
// test: registers one agent run, prints {"port": …, "token": …} on one line, serves until standard input
// closes, then prints the run's finish report (or null) on one line.
#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/engine/mcp_endpoint.h"
#include "core/app.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/home/state.h"
#include "mcp/run_registry.h"
#include "support/harness.h"
#include "support/processes.h"

int main() {
    orvo::test::TestApp core;
    auto& app = core.app();
    orvo::test::eventually([&] { return static_cast<bool>(orvo::lab::lab_state(app)); }, std::chrono::seconds(30));
    auto holder = app.state().try_get<orvo::chat::engine::McpEndpointHolder>();
    auto endpoint = holder ? holder->get() : std::nullopt;
    if (!endpoint || !orvo::lab::lab_state(app)) {
        std::cerr << "the lab or the tool server did not start\n";
        return 1;
    }
    auto run = std::make_shared<orvo::lab::LabRunContext>();
    run->agent_id = "sd";
    run->profiles = {"core", "data", "analysis", "hypothesis", "web"};
    run->budget = 40;
    std::string token = "lab-e2e-run-token";
    app.state().try_get<orvo::mcp::RunRegistry>()->register_run(
        token, std::make_shared<orvo::lab::tools::RunEndpoint>(app, run));
    std::cout << nlohmann::json{{"port", endpoint->port}, {"token", token}}.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    auto report = run->finish_report();
    std::cout << (report ? nlohmann::json{{"summary", report->summary}, {"outcome", report->outcome}}
                         : nlohmann::json(nullptr))
                     .dump()
              << std::endl;
    return 0;
}
