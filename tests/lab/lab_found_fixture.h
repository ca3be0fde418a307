// A running lab for foundation tests: the core without start-up, a lab.db in a temporary folder registered
// as the lab state, and helpers to write fixture files.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "lab/home/state.h"
#include "lab_fixture.h"
#include "lane_fixture.h"
#include "support/harness.h"
#include "support/whole_file.h"

namespace orvo::lab::test {

// 2026-03-04T05:06:07.089Z: the store's clock in the tests of the lab commands' answers and lists.
inline std::chrono::system_clock::time_point commands_time() {
    using namespace std::chrono;
    return sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7} + milliseconds{89};
}

using orvo::test::write_text;

// Sets an environment variable for the life of the object and restores the previous value.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::optional<std::string> value) : name_(name) {
        if (char const* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    char const* name_;
    std::optional<std::string> old_;
};

// A lab.db in `dir` with the runs and workspace folders an agent attempt needs, registered on `app`; `more`
// may set further paths.
inline std::shared_ptr<LabState> manage_lab_in(App& app, std::filesystem::path const& dir,
                                               std::function<void(LabPaths&)> const& more = {}) {
    auto opened = store::open(dir / "lab.db");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().fmt());
    if (!opened) return nullptr;
    LabPaths paths;
    paths.home = dir;
    paths.db = dir / "lab.db";
    paths.runs = dir / "runs";
    paths.workspace = dir / "workspace";
    paths.indicators = dir / "indicators";
    if (more) more(paths);
    std::filesystem::create_directories(paths.workspace);
    auto state = std::make_shared<LabState>(paths, std::move(opened).release_value(), LabSettings::defaults(), store_lane(app));
    app.state().manage(state);
    return state;
}

class RunningLab {
public:
    explicit RunningLab(std::optional<std::filesystem::path> agents = std::nullopt) : t_({.run_setup = false}) {
        auto opened = store::open(dir_ / "lab.db");
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().fmt());
        LabPaths paths;
        paths.home = dir_.path();
        paths.db = dir_ / "lab.db";
        paths.artifacts = dir_ / "artifacts";
        paths.indicators = dir_ / "indicators";
        paths.data = dir_ / "data";
        paths.agents = std::move(agents);
        state_ = std::make_shared<LabState>(paths, std::move(opened).release_value(), LabSettings::defaults(),
                                            store_lane(t_.app()));
        t_.app().state().manage(state_);
    }

    App& app() { return t_.app(); }
    orvo::test::TestApp& test_app() { return t_; }
    LabState& state() { return *state_; }
    LabState::LaneHold store() { return hold_store(app(), *state_); }
    // Runs where the caller runs: on the store lane as it is (a stand-in the lab calls there), elsewhere with
    // the lane held.
    template <class F>
    void with_store(F&& work) {
        if (state_->lane().running_in_this_thread()) work(*state_->store());
        else work(*store());
    }
    void plant(store::Ident table, store::Cells const& cells) {
        with_store([&](store::LabStore& s) { seed::row(s, table, cells); });
    }
    void update(store::Ident table, std::string_view id, store::Cells const& cells) {
        with_store([&](store::LabStore& s) { seed::update(s, table, id, cells); });
    }
    void update_all(store::Ident table, store::Cells const& cells, std::optional<store::Match> const& where = {}) {
        with_store([&](store::LabStore& s) { seed::update_all(s, table, cells, where); });
    }
    void fail_writes(store::PlantedFailure const& failure) {
        with_store([&](store::LabStore& s) { seed::fail_writes(s, failure); });
    }
    void stop_failing(store::Ident table) {
        with_store([&](store::LabStore& s) { seed::stop_failing(s, table); });
    }

private:
    orvo::test::TempDir dir_;
    orvo::test::TestApp t_;
    std::shared_ptr<LabState> state_;
};

}  // namespace orvo::lab::test
