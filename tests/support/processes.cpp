#include "support/processes.h"

#include <fstream>
#include <string>
#include <thread>

namespace orvo::test {

bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(every);
    }
    return done();
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name in brackets may itself hold ") "; the state letter follows the last one.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool process_goes(pid_t pid, std::chrono::milliseconds limit) {
    return eventually([pid] { return process_gone(pid); }, limit);
}

}  // namespace orvo::test
