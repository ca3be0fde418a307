// A core over a data folder with the automations' manual clock (a local zone the test may name), and the
// small builders the automation suites share.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "automations/model.h"
#include "chat/fixture.h"
#include "support/manual_clock.h"
#include "vault/state.h"

namespace orvo::test {

class AutomationsCore {
public:
    AutomationsCore() : clock_(std::make_shared<ManualClock>()), core_(std::make_unique<Core>(dir_.path())) {
        core_->app().state().manage<core::Clock>(clock_);
    }

    App& app() { return core_->app(); }
    ManualClock& clock() { return *clock_; }
    RecordingEmitter& events() { return core_->events(); }
    std::filesystem::path data() { return core_->paths().data_dir; }
    std::filesystem::path file(std::string_view name) { return data() / name; }
    // A new core over the same folder and clock, as after a restart.
    void restart() {
        core_.reset();
        core_ = std::make_unique<Core>(dir_.path());
        core_->app().state().manage<core::Clock>(clock_);
    }

private:
    TempDir dir_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<Core> core_;
};

// The instant of a UTC date and time.
inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    return std::chrono::sys_days{std::chrono::year{y} / mo / d} + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(s);
}

// An automation as the UI sends it, with one notification action unless actions are given.
inline automations::Automation sample(std::string name = "Sample",
                                      automations::Trigger trigger = automations::IntervalTrigger{60},
                                      std::vector<automations::Action> actions = {
                                          automations::NotifyAction{"Hello", "World"}}) {
    automations::Automation a;
    a.id = "";
    a.name = std::move(name);
    a.enabled = true;
    a.trigger = std::move(trigger);
    a.actions = std::move(actions);
    a.created_at = "x";
    a.updated_at = "x";
    return a;
}

}  // namespace orvo::test
