// The lab tools that ask the research worker, under test: the tools' lab with the stand-in worker as its
// runtime, whose answers the test scripts per method and whose requests it reads back.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>

#include "lab/runtime/status.h"
#include "lab/worker/pool.h"
#include "lab_tools_fixture.h"
#include "runtime_fixture.h"

namespace orvo::lab::test {

class LabWorkerToolsTest : public LabToolsTest {
protected:
    void SetUp() override {
        LabToolsTest::SetUp();
        worker::install_worker_state(lab_.app(), StandInLab::quick_timings(), worker_clock_.clock());
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
    }
    void TearDown() override { worker::close_pools(lab_.app()); }

    std::filesystem::path home() { return lab_.state().paths.home; }
    // The worker answers `method` with this reply ({"result": …} or {"error": …}, "seconds" to wait first).
    void reply(std::string const& method, nlohmann::json answer) {
        replies_[method] = std::move(answer);
        write_text(home() / "stand-in-replies.json", replies_.dump());
    }
    // The params of the latest request of `method`; none when it was not asked.
    std::optional<nlohmann::json> asked(std::string const& method) {
        std::ifstream in(home() / "stand-in-asked" / (method + ".json"));
        if (!in) return std::nullopt;
        return nlohmann::json::parse(in);
    }
    void forget(std::string const& method) { std::filesystem::remove(home() / "stand-in-asked" / (method + ".json")); }

    TestClock worker_clock_;
    nlohmann::json replies_ = nlohmann::json::object();
};

}  // namespace orvo::lab::test
