#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "chat/engine/mcp_endpoint.h"
#include "http_client.h"
#include "lab/agents/tools/endpoint.h"
#include "../lab_found_fixture.h"
#include "mcp/run_registry.h"
#include "mcp/server.h"
#include "support/await.h"
#include "support/processes.h"

namespace orvo::lab::test {
namespace {

using nlohmann::json;
using orvo::mcp::test::HttpClient;
using orvo::mcp::test::HttpReply;
using namespace std::chrono_literals;

// A running lab behind a started tool server, with runs registered by their tokens.
class LabToolRoute : public ::testing::Test {
protected:
    void SetUp() override {
        orvo::mcp::register_state(lab_.app());
        auto port = orvo::mcp::serve(lab_.app());
        ASSERT_TRUE(port) << port.error().text();
        port_ = *port;
    }
    void add(std::string token, std::shared_ptr<LabRunContext> run, tools::CallRunner runner = {}) {
        lab_.app().state().try_get<orvo::mcp::RunRegistry>()->register_run(
            std::move(token), std::make_shared<tools::RunEndpoint>(lab_.app(), std::move(run), std::move(runner)));
    }
    HttpReply post(std::string const& token, json const& body) {
        HttpClient client(port_);
        return client.send("POST", "/lab/tools", body.dump(), {{"Authorization", "Bearer " + token}});
    }
    static json rpc(std::string method, json params = json::object()) {
        return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", std::move(method)}, {"params", std::move(params)}};
    }
    static std::shared_ptr<LabRunContext> run_of(std::string agent, std::vector<std::string> profiles) {
        auto run = std::make_shared<LabRunContext>();
        run->agent_id = std::move(agent);
        run->profiles = std::move(profiles);
        run->budget = 40;
        return run;
    }

    RunningLab lab_;
    std::uint16_t port_ = 0;
};

TEST_F(LabToolRoute, ListsTheToolsOfEachRun) {
    add("all", run_of("cqro", {"data", "analysis", "hypothesis", "critic", "manage", "chief", "backtest", "audit"}));
    add("none", run_of("sd", {}));
    add("hypothesis", run_of("sd", {"hypothesis"}));
    add("capital", run_of("sd", {"Hypothesis"}));

    std::ifstream in(std::string(ORVO_LAB_GOLDEN_DIR) + "/lab_tools.json", std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    auto reply = post("all", rpc("tools/list"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + json::parse(golden.str()).dump() + "}}");

    auto count = [&](std::string token) { return json::parse(post(token, rpc("tools/list")).body)["result"]["tools"].size(); };
    EXPECT_EQ(count("none"), 9u);
    EXPECT_EQ(count("hypothesis"), 11u);
    EXPECT_EQ(count("capital"), 9u);
}

TEST_F(LabToolRoute, ANotificationRunsNothingAndACrashLeavesTheServerUp) {
    auto run = run_of("sd", {});
    add("run", run, [](App& app, std::shared_ptr<LabRunContext> r, std::string tool,
                       json args) -> boost::asio::awaitable<orvo::mcp::ToolResult> {
        if (args.contains("crash"))
            throw std::runtime_error("boom");
        co_return co_await tools::run_tool_call(app, std::move(r), std::move(tool), std::move(args));
    });
    auto call = rpc("tools/call", {{"name", "lab_context"}});
    call["id"] = nullptr;
    auto reply = post("run", call);
    EXPECT_EQ(reply.status, 202);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(run->tool_calls, 0u);

    auto crashed = post("run", rpc("tools/call", {{"name", "lab_context"}, {"arguments", {{"crash", true}}}}));
    ASSERT_EQ(crashed.status, 200);
    EXPECT_EQ(json::parse(crashed.body)["result"]["content"][0]["text"], "The lab tool crashed inside Orvo: boom");
    auto context = json::parse(post("run", rpc("tools/call", {{"name", "lab_context"}})).body);
    EXPECT_EQ(context["result"]["isError"], false);
    EXPECT_EQ(json::parse(context["result"]["content"][0]["text"].get<std::string>())["you"]["id"], "sd");
}

TEST_F(LabToolRoute, ASlowCallHoldsUpNoOtherRunsCalls) {
    // Four runs' calls are held inside their tool until the quick run's call has been answered.
    auto entered = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto slow = [=](App& app, std::shared_ptr<LabRunContext> r, std::string tool,
                    json args) -> boost::asio::awaitable<orvo::mcp::ToolResult> {
        ++*entered;
        auto holding = orvo::test::await_eventually([released] { return released->load(); });
        co_await std::move(holding);
        auto call = tools::run_tool_call(app, std::move(r), std::move(tool), std::move(args));
        auto result = co_await std::move(call);
        ++*finished;
        co_return result;
    };
    std::vector<std::thread> waiting;
    for (int i = 0; i < 4; ++i) {
        add("slow-" + std::to_string(i), run_of("sd", {}), slow);
        waiting.emplace_back([&, i] { post("slow-" + std::to_string(i), rpc("tools/call", {{"name", "lab_context"}})); });
    }
    add("quick", run_of("cot", {}));
    ASSERT_TRUE(orvo::test::eventually([&] { return entered->load() == 4; }));
    auto reply = post("quick", rpc("tools/call", {{"name", "lab_context"}}));
    EXPECT_EQ(json::parse(reply.body)["result"]["isError"], false);
    EXPECT_EQ(finished->load(), 0) << "the quick call waited for a slow one";
    *released = true;
    for (auto& thread : waiting)
        thread.join();
    EXPECT_EQ(finished->load(), 4);
}

}  // namespace
}  // namespace orvo::lab::test
