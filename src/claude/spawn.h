// Starting a streaming Claude Code child: its own process group, exactly the given environment and three pipes,
// with the parent's ends taken out for the caller's tasks.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "claude/connection.h"
#include "common/result.h"
#include "platform/process.h"

namespace orvo::claude {

struct StreamingChild {
    std::unique_ptr<process::Child> child;
    process::Fd in;
    process::Fd out;
    process::Fd err;  // empty when the child has no error pipe
};

// `cli_failed` "Could not start Claude Code: …" when it cannot be started; a message when its input or output
// pipe is missing (the child is then ended).
Result<StreamingChild> spawn_streaming(std::filesystem::path const& program, std::vector<std::string> args,
                                       ChildEnv env, std::filesystem::path const& workdir);

}  // namespace orvo::claude
