// The real research runtime, offline: the pinned uv and Debian's python3.11 set up the lab venv from the checked
// wheelhouse, the probe imports the real packages, and the real worker answers over its protocol; every CPython the
// set-up can choose installs the pinned wheels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lab/research/runtime/check.h"
#include "lab/research/runtime/status.h"
#include "lab/research/worker/call.h"
#include "runtime_fixture.h"
#include "support/processes.h"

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
        state_ = std::make_shared<LabState>(*paths, std::move(opened).release_value(), LabSettings::defaults(),
                                            store_lane(app_.app()));
        app_.app().state().manage(state_);
    }
    ~RealLab() { worker::close_pools(app_.app()); }

    void use_path(std::string const& path) { ::setenv("PATH", path.c_str(), 1); }
    orvo::test::Answer set_up() { return app_.call("lab_runtime_setup", json::object(), "main", std::chrono::minutes(15)); }
    App& app() { return app_.app(); }
    fs::path home() { return state_->paths.home; }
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
    orvo::test::eventually([&] { return runtime::status(lab.app()).state == "provisioning"; }, std::chrono::seconds(10));
    auto second = lab.set_up();
    auto answer = first.get();
    EXPECT_EQ(second.code(), "runtime_busy");
    ASSERT_TRUE(answer.ok()) << answer.value.dump();
    EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();
    EXPECT_EQ(answer.value["method"], "lab venv (uv)");
    EXPECT_EQ(answer.value["pythonVersion"], "3.11.2");
    // The set-up compiled the backtest's walk into the folder the workers load it from.
    bool walk_cached = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(compiled_folder(lab.home()), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        walk_cached = walk_cached || (name.find("simulate._walk") != std::string::npos && name.ends_with(".nbi"));
    }
    EXPECT_TRUE(walk_cached) << compiled_folder(lab.home());

    auto status = await(lab.app(), worker::call(lab.app(), worker::PoolKind::Compute, "no.such_method", json::object(),
                                                std::chrono::seconds(60)));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), "bad_request");

    std::ofstream(lab.requirements(), std::ios::app) << "# changed\n";
    auto stale = await(lab.app(), runtime::ensure_ready(lab.app()));
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->state, "missing");
}

// Each Python on its own PATH in turn, in one lab: the pinned hashes fit each, and a venv of the previous Python is
// made afresh with the new one rather than installed into.
TEST(RealRuntime, EachPythonTheSetUpCanChooseInstallsThePinnedWheels) {
    std::vector<std::pair<std::string, std::string>> pythons;
    std::istringstream listed(std::getenv("ORVO_PATHS_PER_PYTHON") ? std::getenv("ORVO_PATHS_PER_PYTHON") : "");
    for (std::string entry; listed >> entry;)
        if (auto eq = entry.find('='); eq != std::string::npos) pythons.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    if (pythons.empty()) GTEST_SKIP() << "no CPython 3.11 to 3.13 found";
    RealLab lab("ORVO_PATH_WITH_UV");
    for (auto const& [version, path] : pythons) {
        SCOPED_TRACE(version);
        lab.use_path(path);
        auto answer = lab.set_up();
        ASSERT_TRUE(answer.ok()) << answer.value.dump();
        EXPECT_EQ(answer.value["state"], "ready") << answer.value.dump();
        EXPECT_TRUE(answer.value["pythonVersion"].get<std::string>().starts_with(version + "."))
            << answer.value["pythonVersion"];
    }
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
