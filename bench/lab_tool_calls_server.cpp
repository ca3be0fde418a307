// The core with its lab and local tool server in a throw-away data folder, for the lab_tool_calls benchmark:
// registers one agent run, prints {"port": …, "token": …} on one line and serves until standard input closes.
// With --in-process SECONDS it instead calls the dispatcher directly for lab_context from 8 concurrent tasks of
// the same run and prints {"calls_per_s": …} on one line; --call-path runs the whole call path in process.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "chat/engine/mcp_endpoint.h"
#include "common/log.h"
#include "core/app.h"
#include "core/runtime.h"
#include "lab/agents/tools/endpoint.h"
#include "lab/home/state.h"
#include "lib/setup.h"
#include "mcp/run_registry.h"
#include "platform/folders.h"
#include "temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

// The dispatcher alone, or with --call-path the whole call path (counting, budget, activity event, cap).
boost::asio::awaitable<long> dispatch_loop(orvo::lab::LabToolCall call, Clock::time_point stop, bool call_path) {
    long calls = 0;
    while (Clock::now() < stop) {
        if (call_path) {
            auto output = co_await orvo::lab::tools::run_tool_call(*call.app, call.run, call.tool, call.args);
            if (output.is_error)
                co_return -1;
        } else if (!co_await orvo::lab::tools::dispatch_tool(call)) {
            co_return -1;
        }
        ++calls;
    }
    co_return calls;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    double in_process = 0;
    bool call_path = false;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--in-process" && i + 1 < argc)
            in_process = std::stod(argv[++i]);
        else if (key == "--call-path")
            call_path = true;
    }
    auto home = orvo::bench::make_temp_home("orvo-bench-lab");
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
        auto until = Clock::now() + std::chrono::seconds(30);
        while (!orvo::lab::lab_state(app) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto holder = app.state().try_get<orvo::chat::engine::McpEndpointHolder>();
        auto endpoint = holder ? holder->get() : std::nullopt;
        if (!started || !endpoint || !orvo::lab::lab_state(app)) {
            std::cerr << "the lab or the tool server did not start\n";
            status = 1;
        } else {
            auto run = std::make_shared<orvo::lab::LabRunContext>();
            run->agent_id = "cqro";
            run->profiles = {"core", "data", "analysis", "manage", "chief", "web"};
            run->budget = std::numeric_limits<std::uint32_t>::max();
            if (in_process > 0) {
                auto stop = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(in_process));
                orvo::lab::LabToolCall call{&app, run, "lab_context", nlohmann::json::object(), {}};
                std::vector<std::future<long>> loops;
                for (int i = 0; i < 8; ++i)
                    loops.push_back(boost::asio::co_spawn(app.runtime().io(), dispatch_loop(call, stop, call_path), boost::asio::use_future));
                long calls = 0;
                for (auto& loop : loops)
                    calls += loop.get();
                std::cout << fmt::format(R"({{"clients":8,"calls":{},"calls_per_s":{:.1f}}})", calls,
                                         static_cast<double>(calls) / in_process)
                          << std::endl;
            } else {
                std::string token = "bench-lab-run-token";
                app.state().try_get<orvo::mcp::RunRegistry>()->register_run(
                    token, std::make_shared<orvo::lab::tools::RunEndpoint>(app, run));
                std::cout << nlohmann::json{{"port", endpoint->port}, {"token", token}}.dump() << std::endl;
                std::string line;
                while (std::getline(std::cin, line)) {
                }
            }
        }
        runtime.stop();
    }
    fs::remove_all(root);
    return status;
}
