// The lab tools that ask the research worker, under test: the tools' lab with the stand-in worker as its
// runtime, whose answers the test scripts per method and whose requests it reads back, and the application's
// clock in the test's hand for the twelve-minute waits.
#pragma once

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <thread>

#include "lab/research/runtime/status.h"
#include "lab/research/worker/pool.h"
#include "lab_tools_fixture.h"
#include "runtime_fixture.h"
#include "support/manual_clock.h"
#include "support/processes.h"

namespace orvo::lab::test {

class LabWorkerToolsTest : public LabToolsTest {
protected:
    void SetUp() override {
        LabToolsTest::SetUp();
        lab_.app().state().manage<orvo::core::Clock>(clock_);
        worker::install_worker_state(lab_.app(), StandInLab::quick_timings(), steady_);
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
    }
    void TearDown() override { worker::close_pools(lab_.app()); }

    std::filesystem::path home() { return lab_.state().paths.home; }
    // The stand-in answers `method` by this plan ({"result": …}, {"error": …}, "gate" to wait for a file first).
    void reply(std::string const& method, nlohmann::json plan) {
        methods_[method] = std::move(plan);
        write_text(home() / "stand-in.json", nlohmann::json{{"methods", methods_}}.dump());
    }
    // The params of the latest request of `method`; none when it was not asked.
    std::optional<nlohmann::json> asked(std::string const& method) {
        std::ifstream in(home() / "requests" / (method + ".json"));
        if (!in) return std::nullopt;
        return nlohmann::json::parse(in);
    }
    void forget(std::string const& method) { std::filesystem::remove(home() / "requests" / (method + ".json")); }
    // Lets a gated request go on.
    void release(std::string const& gate) { write_text(home() / gate, ""); }
    void wait_until_asked(std::string const& method) {
        ASSERT_TRUE(orvo::test::eventually([&] { return asked(method).has_value(); }, std::chrono::seconds(10)));
    }
    // Polls the read until it gives `want` (at most 20 s).
    bool becomes(std::function<std::string()> const& read, std::string const& want) {
        return orvo::test::eventually([&] { return read() == want; }, std::chrono::seconds(20));
    }
    // Waits until a call has started its wait: one timer more than `before`.
    void wait_for_timer(std::size_t before) {
        orvo::test::eventually([&] { return clock_->pending() != before; }, std::chrono::seconds(20));
        ASSERT_EQ(clock_->pending(), before + 1);
    }

    std::shared_ptr<orvo::test::ManualClock> clock_ = std::make_shared<orvo::test::ManualClock>();
    std::shared_ptr<orvo::test::ManualClock> steady_ = std::make_shared<orvo::test::ManualClock>();
    nlohmann::json methods_ = nlohmann::json::object();
};

}  // namespace orvo::lab::test
