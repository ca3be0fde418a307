/*
 * Polls conditions against a steady clock and builds the process helpers on that: watching a pid
 * through /proc, and running this test binary again with a time limit.
 */
#include "support/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

namespace orvo::test {

bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    // One last look after the limit, so a condition that came true during the final sleep still
    // counts and a zero limit still checks once.
    return done();
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name in brackets may itself hold ") "; the state letter follows the last one.
    auto close = line.rfind(')');
    // In `7 (a) b) Z 1` the last bracket is at index 7, so the state is read at index 9. An empty
    // line counts as not gone.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool process_goes(pid_t pid, std::chrono::milliseconds limit) {
    return eventually([pid] { return process_gone(pid); }, limit);
}

std::optional<int> run_self_until_exit(std::string const& test_filter, char const* flag, std::string const& value,
                                       std::chrono::milliseconds limit) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test_filter;
    // The arrays hold pointers into these strings, which must stay alive and unchanged until the
    // spawn call returns.
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::string setting = std::string(flag) + "=" + value;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(setting.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return std::nullopt;
    int status = 0;
    // With WNOHANG the call gives 0 while the child runs and its pid once it is reaped; polling
    // stops there, so it is not waited for twice.
    bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

}  // namespace orvo::test
