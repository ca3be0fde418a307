// The core with the approvals state on a manual clock, fake windows, a recording notifier and one paired PC,
// and a stand-in for the chat session whose Claude Code asked: it records the answer lines and tool marks.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "approvals/approvals.h"
#include "approvals/describe.h"
#include "approvals/devices.h"
#include "chat/engine_fixture.h"
#include "fakes/shell_fakes.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/harness.h"
#include "support/manual_clock.h"

namespace orvo::test {

// The approval task calls the overrides while the test polls the getters, so each method takes the
// lock, and the getters return copies that stay valid after it is released.
class FakePromptSession final : public approvals::PromptSession {
public:
    bool holds_prompt(std::string const& request_id) override {
        std::lock_guard lock(mutex_);
        return prompts_.contains(request_id);
    }
    // Erasing an id that is not held does nothing, so forgetting twice is harmless.
    void forget_prompt(std::string const& request_id) override {
        std::lock_guard lock(mutex_);
        prompts_.erase(request_id);
    }
    void mark_denied(std::string const& tool_use_id, std::string const& text) override {
        std::lock_guard lock(mutex_);
        marks_.push_back("denied " + tool_use_id + ": " + text);
    }
    void mark_running(std::string const& tool_use_id) override {
        std::lock_guard lock(mutex_);
        marks_.push_back("running " + tool_use_id);
    }
    void send_line(std::string line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Ignores the settings and the tool name: the answer is whatever block() stored, and nullopt,
    // the starting value, means not blocked.
    std::optional<std::string> blocked_by_settings(PermissionSettings const&, std::string const&) override {
        std::lock_guard lock(mutex_);
        return blocked_;
    }

    void add_prompt(std::string const& request_id) {
        std::lock_guard lock(mutex_);
        prompts_.insert(request_id);
    }
    void block(std::string text) {
        std::lock_guard lock(mutex_);
        blocked_ = std::move(text);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> marks() {
        std::lock_guard lock(mutex_);
        return marks_;
    }
    // Tells a test whether the flow has forgotten what add_prompt registered.
    bool holds_any() {
        std::lock_guard lock(mutex_);
        return !prompts_.empty();
    }

private:
    std::mutex mutex_;
    std::set<std::string> prompts_;
    std::vector<std::string> lines_;
    std::vector<std::string> marks_;
    std::optional<std::string> blocked_;
};

// The id and name matter to the tests: the text "kitchen pc" has to resolve to the target
// device:pc-2.
class OnePairedPc final : public approvals::PairedDevices {
public:
    std::vector<approvals::PairedDevice> snapshot() const override {
        return {approvals::PairedDevice{.id = "pc-2", .name = "Kitchen PC", .online = true}};
    }
};

class FlowHarness {
public:
    struct Call {
        std::shared_ptr<FakePromptSession> session;
        std::string request_id;
        approvals::ApprovalRequest request;
    };

    // Setup is held back so that the fakes are registered before lib::setup runs; it is then
    // called by hand. A failed start is reported with ADD_FAILURE because the fatal gtest asserts
    // return from the function, which a constructor does not allow.
    FlowHarness() : t_(TestApp::Options{.run_setup = false}) {
        auto& state = t_.app().state();
        state.manage<core::Windows>(windows);
        state.manage<platform::Notifier>(notifier);
        state.manage<approvals::PairedDevices>(std::make_shared<OnePairedPc>());
        state.manage(std::make_shared<approvals::ApprovalsState>(clock));
        // The owner starts out looking at the main window, so a question raises no notification
        // unless a test changes this.
        windows->windows["main"] = FakeWindows::Window{.visible = true, .minimized = false, .focused = true};
        auto started = lib::setup(t_.app());
        if (!started)
            ADD_FAILURE() << "start-up failed: " << started.error().text();
    }

    TestApp& t() { return t_; }
    App& app() { return t_.app(); }
    std::shared_ptr<approvals::ApprovalsState> state() { return app().state().try_get<approvals::ApprovalsState>(); }

    void set_policy(ConfirmPolicy policy) {
        // A failed assert leaves just this helper; the calling test goes on.
        ASSERT_TRUE(settings::update(app(), [policy](Settings& s) { s.permissions.confirmPolicy = policy; }));
    }

    // Starts the approval task for one tool call, as the session reader does.
    Call start(std::string const& tool, Json const& input, std::string const& conversation = "conv-1") {
        // The counter is raised here and read again below, so the first call gets perm-1 and
        // toolu_1, the second perm-2 and toolu_2. Tests compare against these ids.
        Call call{std::make_shared<FakePromptSession>(), "perm-" + std::to_string(++calls_),
                  approvals::build_request(tool, input, conversation)};
        // Must come before the task starts: a request whose prompt the session does not hold is
        // denied as withdrawn.
        call.session->add_prompt(call.request_id);
        approvals::handle_permission_request(app(), {call.request, call.request_id, "toolu_" + std::to_string(calls_),
                                                     input, call.session});
        return call;
    }

    // The one control response the task sent, or null when none came in time.
    Json answer(Call const& call) {
        if (!eventually([&] { return !call.session->lines().empty(); }))
            return nullptr;
        auto lines = call.session->lines();
        // The lines are not consumed, so answer() can be called again for the same call, and a
        // second response to one request shows up here.
        EXPECT_EQ(lines.size(), 1u);
        return Json::parse(lines.front());
    }
    // "none" stands for an answer that never came, which keeps a timeout apart from a deny.
    static std::string behavior(Json const& line) {
        return line.is_null() ? "none" : line["response"]["response"].value("behavior", "");
    }

    std::vector<Json> requests() {
        std::vector<Json> out;
        for (auto const& e : t_.events().named("approval://request"))
            out.push_back(e.payload);
        return out;
    }
    bool shown(Call const& call) {
        for (auto const& r : requests())
            if (r["id"] == call.request.id)
                return true;
        return false;
    }
    bool wait_shown(Call const& call) { return eventually([&] { return shown(call); }); }
    // Counts instead of stopping at the first match, so a request resolved twice is noticed. The
    // payload must be exactly the id; an event with further members is not counted.
    std::size_t resolved(Call const& call) {
        std::size_t n = 0;
        for (auto const& e : t_.events().named("approval://resolved"))
            if (e.payload == Json{{"id", call.request.id}})
                ++n;
        return n;
    }

    Answer respond(Call const& call, Json decision) {
        return t_.call("approval_respond", {{"id", call.request.id}, {"decision", std::move(decision)}});
    }

    // Runs the call to its end: answered at once ("allow"/"deny"), or shown and then answered with `decision`
    // ("asked allow", "asked deny").
    std::string run(std::string const& tool, Json const& input, std::string const& conversation = "conv-1",
                    Json const& decision = "allow") {
        auto call = start(tool, input, conversation);
        // Either sign ends the wait: a request event means the owner is asked, an answer line
        // without one means the flow decided alone. With neither in time the result is "stuck",
        // which matches no expected value.
        if (!eventually([&] { return shown(call) || !call.session->lines().empty(); }))
            return "stuck";
        if (!shown(call))
            return behavior(answer(call));
        EXPECT_TRUE(respond(call, decision).ok());
        return "asked " + behavior(answer(call));
    }

    // Declared before the app, so these three exist when the constructor registers them and the
    // harness still holds them while the app is destroyed. Tests reach them directly to move time,
    // change the window or read notifications.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();

private:
    TestApp t_;
    int calls_ = 0;
};

}  // namespace orvo::test
