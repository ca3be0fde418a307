// The runner of every program the research runtime's check and set-up start (the interpreter probe, uv,
// python -m venv, pip): one environment rule, one process treatment and one time-limit rule, every failure a
// coded error with one sentence.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::lab::runtime {

inline constexpr std::string_view log_target = "mivor_lib::lab::runtime";

namespace codes {
inline constexpr char const* runtime_failed = "runtime_failed";
inline constexpr char const* runtime_timeout = "runtime_timeout";
inline constexpr char const* runtime_setup_failed = "runtime_setup_failed";
inline constexpr char const* runtime_missing = "runtime_missing";
inline constexpr char const* runtime_busy = "runtime_busy";
}  // namespace codes

struct ToolCommand {
    std::chrono::milliseconds time_limit{0};
    std::filesystem::path program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> extra_env;
    std::optional<std::filesystem::path> workdir;
};

struct ToolOutput {
    std::string stdout_text;  // invalid UTF-8 replaced
    std::string stderr_text;
    std::optional<int> code;
};

// Whether a variable of Orvo's environment is kept from set-up programs (keys, cloud credentials, Python
// settings that would redirect the interpreter); the comparison ignores ASCII letter case.
bool is_denied_env(std::string_view name);
// Orvo's environment without the denied variables.
std::vector<std::pair<std::string, std::string>> inherited_env();

// Runs the program to its end; a non-zero exit is not an error. At the limit its whole process group is killed.
boost::asio::awaitable<Result<ToolOutput>> run_tool(App& app, ToolCommand command);

// The last `n` non-blank lines joined by " | ", with key-like values redacted.
std::string output_tail(std::string_view text, std::size_t n);

}  // namespace orvo::lab::runtime
