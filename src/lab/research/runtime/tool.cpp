/*
 * Runs an external program to its end and turns the result into text or a coded error. run_tool
 * moves the command into a closure for core::run_blocking; the closure builds the child's
 * environment from inherited_env plus the command's extra variables, calls process::run and sorts
 * its errors by code. is_denied_env decides which names inherited_env drops, and output_tail
 * shortens captured output to one redacted line.
 */
#include "lab/research/runtime/tool.h"

#include <unistd.h>

#include <fmt/format.h>

#include "common/unicode.h"
#include "core/blocking.h"
#include "lab/research/worker/redact.h"
#include "platform/environment.h"
#include "platform/process.h"

extern char** environ;

namespace orvo::lab::runtime {

namespace {

constexpr std::string_view denied_exact[] = {"CLAUDECODE",   "PYTHONPATH",     "PYTHONHOME",     "VIRTUAL_ENV",
                                             "FRED_API_KEY", "SEC_USER_AGENT", "MASSIVE_API_KEY"};
constexpr std::string_view denied_prefix[] = {"ANTHROPIC_", "CLAUDE_CODE_OAUTH", "AWS_", "AZURE_"};

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Result<ToolOutput> run_blocking(ToolCommand command) {
    process::RunSpec spec;
    spec.spawn.program = command.program;
    spec.spawn.args = command.args;
    auto env = inherited_env();
    for (auto& variable : command.extra_env) {
        // The inherited entry goes first, so that the name appears once and the command's value
        // wins. Extra variables do not pass the deny list: a command may set PYTHONPATH itself
        // although an inherited one is dropped.
        std::erase_if(env, [&](auto const& entry) { return entry.first == variable.first; });
        env.emplace_back(variable.first, variable.second);
    }
    spec.spawn.env = std::move(env);
    if (command.workdir) spec.spawn.workdir = *command.workdir;
    spec.time_limit = command.time_limit;
    auto ran = process::run(std::move(spec));
    auto program = command.program.string();
    if (!ran) {
        auto const& error = ran.error();
        if (error.is(process::codes::spawn_failed))
            return AppError::coded(codes::runtime_failed, fmt::format("Could not start {}: {}", program, error.text()));
        if (error.is(process::codes::timed_out)) {
            // Whole minutes, rounded down: 600,000 ms reads as 10.
            auto minutes = std::chrono::duration_cast<std::chrono::minutes>(command.time_limit).count();
            return AppError::coded(codes::runtime_timeout, fmt::format("{} did not finish within {} minutes.", program, minutes));
        }
        return AppError::coded(codes::runtime_failed, fmt::format("{} failed: {}", program, error.text()));
    }
    return ToolOutput{unicode::to_utf8_lossy(ran->stdout_bytes), unicode::to_utf8_lossy(ran->stderr_bytes), ran->status.code};
}

}  // namespace

bool is_denied_env(std::string_view name) {
    // The shortest denied entry, AWS_, has four characters, so shorter names cannot match. Among
    // longer ones, aws_region becomes AWS_REGION and is caught by its prefix, while PYTHONUTF8
    // passes because the Python names must match in full.
    if (name.size() <= 3) return false;
    auto upper = upper_ascii(name);
    for (auto exact : denied_exact)
        if (upper == exact) return true;
    for (auto prefix : denied_prefix)
        if (upper.size() >= prefix.size() && upper.starts_with(prefix)) return true;
    return false;
}

std::vector<std::pair<std::string, std::string>> inherited_env() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        auto name = text.substr(0, eq);
        if (is_denied_env(name) || platform::is_own_switch(name)) continue;
        out.emplace_back(std::string(name), std::string(text.substr(eq + 1)));
    }
    return out;
}

boost::asio::awaitable<Result<ToolOutput>> run_tool(App& app, ToolCommand command) {
    auto work = [command = std::move(command)]() mutable -> Result<ToolOutput> {
        // A std::exception thrown while running becomes runtime_failed, so callers handle it like
        // the other failures.
        try {
            return run_blocking(std::move(command));
        } catch (std::exception const& e) {
            return AppError::coded(codes::runtime_failed, e.what());
        }
    };
    auto ran = core::run_blocking(app, std::move(work));
    co_return co_await std::move(ran);
}

std::string output_tail(std::string_view text, std::size_t n) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto feed = text.find('\n');
        auto line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!unicode::is_blank(line)) lines.push_back(line);
    }
    std::string joined;
    // With n lines or fewer the start is 0, since the unsigned subtraction would wrap. For n = 2,
    // the text "a\r\n\nb\nc" holds the lines a, b and c and gives "b | c"; n = 0 gives an empty
    // string.
    auto first = lines.size() > n ? lines.size() - n : 0;
    for (auto i = first; i < lines.size(); ++i) {
        if (!joined.empty()) joined += " | ";
        joined += lines[i];
    }
    return worker::redact(joined, {});
}

}  // namespace orvo::lab::runtime
