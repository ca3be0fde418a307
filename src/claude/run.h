// One-shot Claude Code runs (the status queries, sign-out, the automations' questions) and the one sentence the
// owner is shown for an error text from Claude Code or the Anthropic API.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "claude/connection.h"
#include "claude/codes.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::process {
class CancelSignal;
}

namespace orvo::claude {

struct CliRequest {
    std::chrono::milliseconds time_limit{0};
    std::filesystem::path program;  // from `cli_path` or `locate_cli`
    std::vector<std::string> args;  // each passed as one argument
    ChildEnv env;                   // the child's complete environment
    std::filesystem::path workdir;  // from `cli_workdir`
    std::optional<std::string> input;  // none: the child's input is the null device
    std::shared_ptr<process::CancelSignal> cancel{};  // fired: the run ends at once, its process group killed
};

struct CliOutput {
    std::string stdout_text;  // decoded as UTF-8, invalid sequences replaced by U+FFFD
    std::string stderr_text;
    std::optional<int> code;  // present when the child ended by itself
};

// Runs the program to its end on the calling thread. A non-zero exit is not an error; `cli_failed` when it cannot
// be started or waited for, `cli_timeout` when the time limit passes and `cli_cancelled` when the cancel fires,
// either after its whole process group was killed.
Result<CliOutput> run_cli_blocking(CliRequest request);
// The same on the blocking pool, resuming on the caller's executor.
boost::asio::awaitable<Result<CliOutput>> run_cli(App& app, CliRequest request);

// The sentence to show for an error text and an optional machine-readable kind; never fails.
std::string explain_failure(std::string_view text, std::optional<std::string_view> code);

}  // namespace orvo::claude
