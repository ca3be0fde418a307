#include "support/killed_child.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

extern char** environ;

namespace orvo::test {

KilledRun kill_after_lines(std::string const& program, std::vector<std::string> const& args, int lines) {
    KilledRun run;
    int out[2];
    if (::pipe(out) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* output = ::fdopen(out[0], "r");
    if (spawned != 0) {
        std::fclose(output);
        return run;
    }
    char line[64];
    while (run.lines < lines && std::fgets(line, sizeof line, output)) ++run.lines;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(output);
    run.signaled = WIFSIGNALED(status);
    return run;
}

}  // namespace orvo::test
