// The whole program's controller side against an agent on 127.0.0.2: the device commands through the
// dispatcher and a desktop tool call that names the paired PC.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include "approvals/approvals.h"
#include "lib/setup.h"
#include "mcp/tools/dispatcher.h"
#include "remote/agent/service.h"
#include "support/harness.h"
#include "two_states.h"

namespace orvo::remote {
namespace {

using namespace test;

// An agent named "Office PC" serving on its own thread until the test ends.
struct OfficeAgent {
    asio::io_context io;
    orvo::test::TempDir dir;
    Host host;
    std::uint16_t discovery_port = free_udp_port("127.0.0.2");
    std::shared_ptr<RemoteState> state =
        load_state(dir.path(), host, "Office PC", loopback_network("127.0.0.2", "127.0.0.3", discovery_port));
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;

    OfficeAgent() {
        state->timings_ = short_timings();
        agent::update_config(*state, {.agent_enabled = true, .allow_screen = true, .allow_control = true},
                             state->display_name());
        thread = std::thread([this] { io.run(); });
        asio::co_spawn(io, agent::apply(state), asio::use_future).get();
    }
    ~OfficeAgent() {
        asio::co_spawn(io, agent::stop(*state), asio::use_future).get();
        work.reset();
        thread.join();
    }
    std::uint16_t port() {
        return state->published_agent().running_port.value_or(0);
    }
};

struct RemoteApp : ::testing::Test {
    OfficeAgent office;
    orvo::test::TestApp t{orvo::test::TestApp::Options{.run_setup = false}};

    RemoteApp() {
        // What a test build started for automation registers: this program on 127.0.0.3, the peer probed directly.
        t.app().state().manage(std::make_shared<NetworkOptions>(loopback_network("127.0.0.3", "127.0.0.2",
                                                                                 office.discovery_port)));
        auto started = lib::setup(t.app());
        EXPECT_TRUE(started) << started.error().text();
    }
    ~RemoteApp() override {
        if (auto state = remote_state(t.app())) expect_loopback_probes(**state);
        expect_loopback_probes(*office.state);
    }
};

TEST_F(RemoteApp, PairsThroughTheCommandsAndADesktopToolRunsOnThePairedPc) {
    office.host.executor->canned = {{"os", "Debian 12"},
                                    {"monitors", nlohmann::json::array({{{"width", 2560}, {"height", 1440}}})}};
    open_window(*office.state, "042917");
    auto address = "127.0.0.2:" + std::to_string(office.port());
    auto found = t.call("devices_discover");
    ASSERT_TRUE(found.ok()) << found.message();
    ASSERT_EQ(found.value.size(), 1u);
    EXPECT_EQ(found.value[0]["address"], address);
    EXPECT_EQ(found.value[0]["pairingOpen"], true);
    EXPECT_EQ(found.value[0]["paired"], false);

    auto paired = t.call("device_pair", {{"address", address}, {"code", "042 917"}}, "main", std::chrono::seconds(30));
    ASSERT_TRUE(paired.ok()) << paired.message();
    auto id = paired.value["id"].get<std::string>();
    EXPECT_EQ(paired.value["name"], "Office PC");
    EXPECT_EQ(paired.value["monitors"].size(), 1u);

    office.host.executor->canned["monitors"].push_back({{"width", 1920}, {"height", 1080}, {"x", 2560}});
    auto tested = t.call("device_test", {{"id", id}}, "main", std::chrono::seconds(30));
    ASSERT_TRUE(tested.ok()) << tested.message();
    auto listed = t.call("devices_list");
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value[0]["monitors"].size(), 2u) << "the test read the PC's displays again";
    EXPECT_EQ(listed.value[0]["os"], "Debian 12");

    // The approval flow and the assistant's tool both find the PC by its name.
    EXPECT_EQ(approvals::target_of(t.app(), "mcp__mivor__list_windows", {{"device", "office pc"}}), "device:" + id);
    int runs = office.host.executor->runs;
    auto calling = mcp::tools::call_tool(t.app(), "list_windows", {{"device", "Office PC"}});
    auto result = asio::co_spawn(t.app().runtime().io(), std::move(calling), asio::use_future).get();
    EXPECT_FALSE(result.is_error);
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(result.content[0].value("text", ""))["op"], "listWindows");
    EXPECT_EQ(office.host.executor->runs, runs + 1) << "the call ran on the paired PC";
}

}  // namespace
}  // namespace orvo::remote
