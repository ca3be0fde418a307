/*
 * Starts a Claude Code child and hands its pipe ends to the caller beside the `Child` they were
 * taken from, so reading and writing no longer go through that object.
 */
#include "claude/spawn.h"

#include <fmt/format.h>

namespace orvo::claude {

Result<StreamingChild> spawn_streaming(std::filesystem::path const& program, std::vector<std::string> args,
                                       ChildEnv env, std::filesystem::path const& workdir) {
    process::SpawnSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env = std::move(env);
    spec.workdir = workdir;
    spec.stdin_mode = process::StdinMode::Pipe;
    auto spawned = process::Child::spawn(spec);
    if (!spawned)
        return AppError::coded("cli_failed", fmt::format("Could not start Claude Code: {}", spawned.error().text()));
    StreamingChild started;
    started.child = std::move(spawned).release_value();
    started.in = started.child->take_stdin();
    started.out = started.child->take_stdout();
    started.err = started.child->take_stderr();
    // The error pipe is not tested: callers must check `err` before reading it.
    if (!started.in.valid() || !started.out.valid())
        return AppError::message("Claude Code's input/output pipes were not available");
    return started;
}

}  // namespace orvo::claude
