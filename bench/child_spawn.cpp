// Starting a child from a process that holds a lot of memory: Orvo's process layer against a plain fork and
// execve (what it used before), both timed until the child has executed its program.
//
// Usage: bench_child_spawn [--megabytes N] [--times N]
// Prints the medians and the fastest starts, then {"bench": "child_spawn", "ours": …, "baseline": …, "unit": "ms", "ratio": …}.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

// fork, then execve in the child; returns once the program runs (the close-on-exec pipe closes).
double fork_exec(char const* program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(1);
    char* argv[] = {const_cast<char*>(program), nullptr};
    char* envp[] = {nullptr};
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execve(program, argv, envp);
        ::_exit(127);
    }
    ::close(fds[1]);
    char byte;
    while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    auto took = ms(start);
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return took;
}

double ours(char const* program) {
    orvo::process::SpawnSpec spec;
    spec.program = program;
    spec.stdout_mode = orvo::process::OutputMode::Null;
    spec.stderr_mode = orvo::process::OutputMode::Null;
    auto start = Clock::now();
    auto child = orvo::process::Child::spawn(spec);
    auto took = ms(start);
    if (!child) {
        std::cerr << "spawn failed: " << child.error().text() << std::endl;
        std::exit(1);
    }
    (void)(*child)->wait();
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 1024;
    int times = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--megabytes") megabytes = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--times") times = std::atoi(argv[i + 1]);
    }
    char const* program = "/bin/true";
    orvo::process::ensure_guardian();
    // Memory the process really holds: every page written.
    std::vector<char> held(megabytes << 20);
    for (std::size_t at = 0; at < held.size(); at += 4096) held[at] = static_cast<char>(at);

    // Ours first, then the fork+exec baseline: a fork leaves the kernel tearing down the copy of the page tables
    // it made (and the parent's pages marked copy-on-write), work that would land in the next start measured.
    std::vector<double> ours_ms, fork_ms;
    for (int i = 0; i < times; ++i) ours_ms.push_back(ours(program));
    for (int i = 0; i < times; ++i) fork_ms.push_back(fork_exec(program));
    auto o = median(ours_ms), f = median(fork_ms);
    // The fastest start shows the cost without the machine's other load in it.
    std::cout << fmt::format("holding {} MB: spawn {:.3f} ms (fastest {:.3f}), fork+exec {:.3f} ms (fastest {:.3f}); "
                             "medians of {}",
                             megabytes, o, *std::min_element(ours_ms.begin(), ours_ms.end()), f,
                             *std::min_element(fork_ms.begin(), fork_ms.end()), times)
              << std::endl;
    std::cout << fmt::format(R"({{"bench": "child_spawn", "ours": {:.3f}, "baseline": {:.3f}, "unit": "ms", "ratio": {:.3f}}})",
                             o, f, f > 0 ? o / f : 0.0)
              << std::endl;
    if (!held.empty()) {
        volatile char kept = held[held.size() / 2];
        (void)kept;
    }
    return 0;
}
