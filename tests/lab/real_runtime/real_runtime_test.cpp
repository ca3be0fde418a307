// The real research runtime, offline: the pinned uv and Debian's python3.11 set up the lab venv from the checked
// wheelhouse, the probe imports the real packages, and the real worker answers over its protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lab/runtime/check.h"
#include "lab/runtime/status.h"
#include "lab/worker/call.h"
#include "runtime_fixture.h"

namespace orvo::lab::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A lab whose source folder is a copy of the shipped lab/python.
class RealLab {
public:
    explicit RealLab(char const* path_env)
        : app_({.run_setup = false}), path_("PATH", std::getenv(path_env)), home_("HOME", (root_ / "home").string()) {
        fs::create_directories(root_ / "source" / "python");
        fs::copy(fs::path(ORVO_LAB_SOURCE_DIR) / "python", root_ / "source" / "python", fs::copy_options::recursive);
        auto paths = paths::resolve_from({root_ / "data", std::nullopt, (root_ / "source").string()});
        EXPECT_TRUE(paths);
        auto opened = store::open(paths->db);
        state_ = std::make_shared<LabState>(*paths, std::move(opened).release_value(), LabSettings::defaults());
        app_.app().state().manage(state_);
    }
    ~RealLab() { worker::close_pools(app_.app()); }

    orvo::test::Answer set_up() { return app_.call("lab_runtime_setup", json::object(), "main", std::chrono::minutes(15)); }
    App& app() { return app_.app(); }
    fs::path requirements() { return root_ / "source" / "python" / "requirements.txt"; }

private:
    orvo::test::TempDir root_;
    orvo::test::TestApp app_;
    ScopedEnv path_, home_;
    std::shared_ptr<LabState> state_;
};

TEST(RealRuntime, UvSetsUpTheLabVenvAndTheRealWorkerAnswers) {
    RealLab lab("ORVO_PATH_WITH_UV");
    auto first = std::async(std::launch::async, [&] { return lab.set_up(); });
    // A second click while the first set-up runs is refused.
    for (int i = 0; i < 1000 && runtime::status(lab.app()).state != "provisioning"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto second = lab.set_up();
    auto answer = first.get();
    EXPECT_EQ(second.code(), "runtime_busy");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();
    EXPECT_EQ(answer.value["method"], "lab venv (uv)");
    EXPECT_EQ(answer.value["pythonVersion"], "3.11.2");

    auto status = await(lab.app(), worker::call(lab.app(), worker::PoolKind::Compute, "no.such_method", json::object(),
                                                std::chrono::seconds(60)));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), "bad_request");

    std::ofstream(lab.requirements(), std::ios::app) << "# changed\n";
    auto stale = await(lab.app(), runtime::ensure_ready(lab.app()));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->state, "missing");
}

TEST(RealRuntime, WithoutUvVenvAndPipSetItUp) {
    RealLab lab("ORVO_PATH_WITHOUT_UV");
    auto answer = lab.set_up();
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();
    EXPECT_EQ(answer.value["method"], "lab venv (pip)");
}

}  // namespace
}  // namespace orvo::lab::test
