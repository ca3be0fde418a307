// Which Python interpreter the lab uses: the check that turns what it finds into a status (and, when usable, a
// ready interpreter for the workers), and the provisioning of the lab's own virtual environment with uv or an
// installed Python 3.11+ and pip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "lab/paths.h"
#include "lab/runtime.h"
#include "lab/runtime/tool.h"

namespace orvo {
class App;
}

namespace orvo::lab::runtime {

inline constexpr char const* python_env = "MIVOR_LAB_PYTHON";
inline constexpr char const* fingerprint_file = "mivor-requirements.sha256";
inline constexpr char const* missing_detail =
    "The Python research runtime is not set up yet. Click Set up: Orvo creates its own Python 3.12 environment with "
    "uv (or an installed Python 3.11+), without admin rights.";

struct CheckOutcome {
    RuntimeStatus status;
    std::optional<ReadyRuntime> ready;
};

struct InterpreterCandidate {
    unsigned major = 0;
    unsigned minor = 0;
    std::filesystem::path executable;
};

struct SetupStep {
    ToolCommand command;
    std::string label;
};

// A provisioning failure with the state it leaves: "missing" for `runtime_missing`, else "error".
struct ProvisionFailure {
    AppError error;
    std::string state;
};

std::filesystem::path venv_python(std::filesystem::path const& venv);
std::optional<std::filesystem::path> python_override();
std::optional<std::filesystem::path> requirements_path(LabPaths const& paths);
Result<std::string> file_sha256_hex(std::filesystem::path const& path);
bool is_usable_interpreter(std::filesystem::path const& path);

// The probe's answer read into a status (steps 7 to 12 of the check); exposed for tests.
CheckOutcome read_probe_answer(ToolOutput const& output, std::filesystem::path const& interpreter,
                               std::string const& method, std::filesystem::path const& python_src);

boost::asio::awaitable<CheckOutcome> check(App& app);
boost::asio::awaitable<std::optional<InterpreterCandidate>> probe_interpreter(App& app, std::filesystem::path program,
                                                                              std::vector<std::string> extra,
                                                                              std::filesystem::path workdir);
// Picks the interpreter by (is 3.12, major, minor), the later candidate winning a tie; none below 3.11.
std::optional<InterpreterCandidate> choose_interpreter(std::vector<InterpreterCandidate> const& candidates);
void report_progress(App& app, std::string text);
boost::asio::awaitable<Result<void>> run_setup_step(App& app, SetupStep step);
// "uv" or "pip", or the failure.
boost::asio::awaitable<Result<std::string, ProvisionFailure>> provision(App& app, LabPaths paths);

}  // namespace orvo::lab::runtime
