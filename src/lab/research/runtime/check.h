// Which Python interpreter the lab uses: the check that turns what it finds into a status (and, when usable, a
// ready interpreter for the workers), and the provisioning of the lab's own virtual environment with uv or an
// installed Python 3.11 to 3.13 and pip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "lab/home/paths.h"
#include "lab/home/research_runtime.h"
#include "lab/research/runtime/tool.h"

namespace orvo {
class App;
}

namespace orvo::lab::runtime {

inline constexpr char const* python_env = "MIVOR_LAB_PYTHON";
inline constexpr char const* fingerprint_file = "mivor-requirements.sha256";
// In the lab venv while its last set-up has not finished: the failure's message, or the note that it was cut short.
inline constexpr char const* setup_failed_file = "mivor-setup-failed.txt";

struct CheckOutcome {
    RuntimeStatus status;
    std::optional<ReadyRuntime> ready;
};

struct InterpreterCandidate {
    unsigned major = 0;
    unsigned minor = 0;
    std::filesystem::path executable;
};

// What the check says when there is no lab venv yet: the interpreter the set-up will use, and with what.
std::string missing_detail(std::optional<InterpreterCandidate> const& chosen, bool with_uv);
// The interpreter the set-up prefers among those the PATH names by version (python3.12, python3.13, python3.11),
// found without starting any: the check never starts a program while there is no lab venv.
std::optional<InterpreterCandidate> named_interpreter();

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
// Picks the interpreter by (is 3.12, major, minor), the later candidate winning a tie; only 3.11 to 3.13, the
// versions the requirements file pins wheels for.
std::optional<InterpreterCandidate> choose_interpreter(std::vector<InterpreterCandidate> const& candidates);
// Probes the installed interpreters (python3.12, python3.13, python3.11, python3 and every python on the PATH) and
// chooses one of them.
boost::asio::awaitable<std::optional<InterpreterCandidate>> find_interpreter(App& app, std::filesystem::path workdir);
// The line of a failed step's output that says what went wrong: its first error line, else its last line.
std::string headline_of(ToolOutput const& output);
void report_progress(App& app, std::string text);
boost::asio::awaitable<Result<void>> run_setup_step(App& app, SetupStep step);
// "uv" or "pip", or the failure.
boost::asio::awaitable<Result<std::string, ProvisionFailure>> provision(App& app, LabPaths paths);

}  // namespace orvo::lab::runtime
