// Waiting on what the code under test does in the background: a condition polled until it holds, and whether a
// process is gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orvo::test {

// Polls `done` every `every` until it holds or `limit` has passed; answers its last value. A condition that also
// moves the test on (a fake clock's step once the code waits on it) may poll more often.
bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(15),
                std::chrono::milliseconds every = std::chrono::milliseconds(10));

// No such process, or only its zombie left: whoever inherited an orphan may not reap it at once.
bool process_gone(pid_t pid);

// A killed process takes a moment to go; polls `process_gone` up to `limit`.
bool process_goes(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the test `test_filter` of this test program again in a process of its own, with the variable `flag` set to
// `value` so that the test knows it is the inner run; answers its exit status, or none when it was still running
// (then killed) after `limit` or ended by a signal.
std::optional<int> run_self_until_exit(std::string const& test_filter, char const* flag, std::string const& value,
                                       std::chrono::milliseconds limit);

}  // namespace orvo::test
