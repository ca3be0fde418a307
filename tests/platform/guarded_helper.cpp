// Spawns the test child's "grandchild" mode through the process layer and then waits to be killed; the test
// SIGKILLs this process and checks that the guardian took the child and grandchild with it.
#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    orvo::process::SpawnSpec spec;
    spec.program = argv[1];
    spec.args = {"grandchild", argv[2]};
    spec.stdout_mode = orvo::process::OutputMode::Null;
    auto child = orvo::process::Child::spawn(spec);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().text().c_str());
        return 1;
    }
    for (;;) ::pause();
}
