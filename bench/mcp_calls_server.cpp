// The core with its local tool server in a throw-away data folder, for the mcp_calls benchmark: prints
// {"port": …, "token": …} on one line and serves until standard input closes.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/engine/mcp_endpoint.h"
#include "core/app.h"
#include "common/log.h"
#include "core/runtime.h"
#include "lib/setup.h"
#include "platform/folders.h"
#include "temp_home.h"

int main() {
    namespace fs = std::filesystem;
    auto home = orvo::bench::make_temp_home("orvo-bench-mcp");
    if (!home) {
        std::cerr << "no temporary folder\n";
        return 1;
    }
    fs::path root = *home;
    orvo::log::init({.dir = {}, .to_stdout = false});

    int status = 0;
    {
        orvo::Runtime runtime(orvo::Runtime::Options{.async_threads = 4, .blocking_threads = 2});
        orvo::App app(runtime, {"orvo"});
        app.state().manage<orvo::platform::KnownFolders>(std::make_shared<orvo::platform::XdgFolders>());
        auto started = orvo::lib::setup(app);
        auto holder = app.state().try_get<orvo::chat::engine::McpEndpointHolder>();
        auto endpoint = holder ? holder->get() : std::nullopt;
        if (!started || !endpoint) {
            std::cerr << "the tool server did not start\n";
            status = 1;
        } else {
            std::cout << nlohmann::json{{"port", endpoint->port}, {"token", endpoint->token}}.dump() << std::endl;
            std::string line;
            while (std::getline(std::cin, line)) {
            }
        }
        runtime.stop();
    }
    fs::remove_all(root);
    return status;
}
