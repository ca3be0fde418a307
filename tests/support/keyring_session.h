// Runs one test of this test program again inside a private D-Bus session with an unlocked gnome-keyring
// (its own home and runtime folder, no display), with `flag` set so the test knows it is the inner run.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace orvo::test {

// The inner run's exit status, or -1 when it did not exit normally.
inline int run_in_keyring_session(std::string const& test_filter, char const* flag) {
    TempDir home;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto runtime = home.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // No display: a prompt the daemon would show fails at once instead of waiting for someone to answer it.
    std::string command = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" +
                          runtime.string() + "' XDG_DATA_HOME='" + home.path().string() + "/data' " + flag +
                          "=1 dbus-run-session -- sh -c \"printf 'keyring-test-password' | gnome-keyring-daemon "
                          "--unlock --components=secrets >/dev/null && '" +
                          self + "' --gtest_filter=" + test_filter + "\" 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvo::test
