// Kills a helper program part-way through its work: for tests of what a SIGKILL leaves on disk.
#pragma once

#include <string>
#include <vector>

namespace orvo::test {

struct KilledRun {
    int lines = 0;         // lines the helper printed before the kill
    bool signaled = false;  // it ended by the signal, not on its own
};

// Starts `program` with `args`, reads `lines` lines of its standard output (each one step it finished),
// then SIGKILLs it and reaps it.
KilledRun kill_after_lines(std::string const& program, std::vector<std::string> const& args, int lines);

}  // namespace orvo::test
