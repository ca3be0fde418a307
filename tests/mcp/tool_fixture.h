// Calling desktop tools directly against a started core, with a stand-in for the approval flow.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "approvals/devices.h"
#include "approvals/grants.h"
#include "core/app.h"
#include "core/runtime.h"
#include "lib/setup.h"
#include "mcp/tools/dispatcher.h"
#include "remote/remote.h"
#include "settings/settings.h"
#include "support/harness.h"

namespace orvo::mcp::test {

// Grants recorded with their age; a grant of two minutes or more is refused, and every check uses it up.
class FakeApprovals final : public approvals::ApprovalGrants {
public:
    void grant(std::string key, std::chrono::seconds age = std::chrono::seconds(0)) {
        std::lock_guard lock(mutex_);
        grants_[std::move(key)] = age;
    }
    void set_pending(bool pending) { pending_ = pending; }
    bool take_confirmation(std::string_view key) override {
        std::lock_guard lock(mutex_);
        auto found = grants_.find(std::string(key));
        if (found == grants_.end())
            return false;
        bool fresh = found->second < std::chrono::seconds(120);
        grants_.erase(found);
        return fresh;
    }
    std::optional<std::string> input_pause_reason() override {
        if (!pending_)
            return std::nullopt;
        return "The owner is deciding on a Orvo approval right now, so mouse and keyboard control is paused. Try "
               "again after they answer.";
    }
    std::size_t left() {
        std::lock_guard lock(mutex_);
        return grants_.size();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::chrono::seconds> grants_;
    bool pending_ = false;
};

struct ToolCall {
    bool is_error = false;
    std::string text;
    nlohmann::json json() const { return nlohmann::json::parse(text); }
};

class ToolTest : public ::testing::Test {
protected:
    // The stand-in takes the approval flow's place before start-up, which would register the real one.
    // `before` registers further doubles before start-up.
    explicit ToolTest(std::function<void(App&)> before = {}) {
        t_.app().state().manage<approvals::ApprovalGrants>(approvals_);
        if (before)
            before(t_.app());
        auto started = lib::setup(t_.app());
        EXPECT_TRUE(started) << started.error().text();
    }

    // The whole answer, every content item of it.
    auto call_whole(std::string const& name, nlohmann::json args = nlohmann::json::object()) {
        auto called = tools::call_tool(t_.app(), name, std::move(args));
        return boost::asio::co_spawn(t_.app().runtime().io(), std::move(called), boost::asio::use_future).get();
    }
    // An answer of one text item.
    ToolCall call(std::string const& name, nlohmann::json args = nlohmann::json::object()) {
        auto result = call_whole(name, std::move(args));
        EXPECT_EQ(result.content.size(), 1u);
        if (result.content.empty())
            return {result.is_error, ""};
        return {result.is_error, result.content[0].value("text", "")};
    }
    nlohmann::json ok(std::string const& name, nlohmann::json args = nlohmann::json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer.is_error) << name << ": " << answer.text;
        if (answer.is_error)
            return nullptr;
        return answer.json();
    }
    std::string refused(std::string const& name, nlohmann::json args = nlohmann::json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.is_error) << name << ": " << answer.text;
        return answer.text;
    }
    void edit_settings(std::function<void(Settings&)> edit) { ASSERT_TRUE(settings::update(t_.app(), edit)); }
    // Puts paired PCs into remote control's list, where device targeting finds them.
    void pair(std::vector<remote::PairedDevice> devices) {
        auto state = remote::remote_state(t_.app());
        ASSERT_TRUE(state) << state.error().text();
        (*state)->change_devices([&](auto& list) { list = std::move(devices); });
    }
    std::shared_ptr<FakeApprovals> use_approvals() { return approvals_; }

    std::shared_ptr<FakeApprovals> approvals_ = std::make_shared<FakeApprovals>();
    orvo::test::TestApp t_{orvo::test::TestApp::Options{.run_setup = false}};
};

}  // namespace orvo::mcp::test
