// Getting Claude Code onto the machine and managing its sign-in: install from the pinned npm release into the
// owner's own prefix, the sign-in in a terminal window of its own, and sign-out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "claude/install_manifest.h"
#include "claude/codes.h"
#include "claude/status.h"

namespace orvo::claude {

// Installs Claude Code unless it is found already, then answers the refreshed status.
boost::asio::awaitable<Result<ClaudeStatus>> install(App& app);
// The same install without the program running (the set-up's): blocking; answers where Claude Code is.
Result<std::filesystem::path> install_program(ClaudeOptions const& options = {});
// What npm's error output says went wrong, in the owner's words: a registry out of reach says there is no
// network, a refused archive that it is not the pinned release; otherwise its first line that says why.
std::string install_failure_reason(std::string_view npm_stderr);
// Opens the sign-in window and returns once it runs; the status is refreshed in the background when it closes.
Result<void> start_sign_in(App& app);
// Stops the chat sessions, signs Claude Code out and answers the refreshed status.
boost::asio::awaitable<Result<ClaudeStatus>> sign_out(App& app);

// The package.json and package-lock.json that make `npm ci` fetch exactly the pinned package and check it.
struct InstallFiles {
    std::string package_json;
    std::string package_lock;
};
InstallFiles install_files(install_manifest::Package const& package);

}  // namespace orvo::claude
