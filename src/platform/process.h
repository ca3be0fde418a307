// Child processes: spawn from an argv with a complete environment, each child in its own process group that a
// guardian process kills when Orvo ends; pipes, line splitting with a length limit, and a one-shot run helper.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace orvo::process {

namespace codes {
inline constexpr char const* spawn_failed = "spawn_failed";  // the program could not be started
inline constexpr char const* wait_failed = "wait_failed";    // it started, but waiting or reading failed
inline constexpr char const* timed_out = "timed_out";        // the time limit passed; its group was killed
inline constexpr char const* cancelled = "cancelled";        // stopped by its cancel signal; its group was killed
}  // namespace codes

// An owned file descriptor; -1 when empty.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset();

private:
    int fd_ = -1;
};

enum class StdinMode { Null, Pipe };
enum class OutputMode { Pipe, Null };

struct SpawnSpec {
    // The executable's path; it is not looked up along PATH.
    std::filesystem::path program;
    // The arguments after the program; each is passed as one argument, never through a shell.
    std::vector<std::string> args;
    // The child's complete environment: nothing of Orvo's own is inherited.
    std::vector<std::pair<std::string, std::string>> env;
    // The child's working folder; empty keeps Orvo's.
    std::filesystem::path workdir;
    StdinMode stdin_mode = StdinMode::Null;
    OutputMode stdout_mode = OutputMode::Pipe;
    OutputMode stderr_mode = OutputMode::Pipe;
};

struct ExitStatus {
    std::optional<int> code;    // the exit code when the child ended by itself
    std::optional<int> signal;  // the signal that ended it otherwise
    bool success() const { return code == 0; }
    // "exit code 3" or "signal 9 (Killed)".
    std::string describe() const;
    friend bool operator==(ExitStatus const&, ExitStatus const&) = default;
};

// A started child, the leader of its own process group. Waiting reports the exit but leaves the child unreaped, so
// its group id stays ours; dropping the child kills the whole group and reaps it, so nothing the child started
// in its group outlives its owner. Safe to kill from one thread while another waits.
class Child {
public:
    // Returns once the program was executed or failed to be: a missing program, a folder that does not exist or
    // an exec error come back as `spawn_failed` with the system's text.
    static Result<std::unique_ptr<Child>> spawn(SpawnSpec const& spec);
    ~Child();
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    pid_t pid() const { return pid_; }

    // The parent's ends of the pipes; empty when the stream was not piped or was taken already.
    Fd take_stdin() { return std::move(stdin_); }
    Fd take_stdout() { return std::move(stdout_); }
    Fd take_stderr() { return std::move(stderr_); }

    // Writes all bytes to the child's input (blocking); fails once the child closed it.
    Result<void> write_stdin(std::string_view bytes);
    void close_stdin() { stdin_.reset(); }

    // Readable (for poll or an Asio descriptor) once the child has exited.
    int exit_fd() const { return pidfd_.get(); }
    std::optional<ExitStatus> try_wait();
    Result<ExitStatus> wait();
    // Sends `signal` to every process of the child's group (the child and what it started in the group), also
    // after the child itself has exited.
    void kill_group(int signal);

private:
    Child(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    std::optional<ExitStatus> reap_locked(bool block);

    pid_t pid_;
    Fd pidfd_;
    Fd stdin_, stdout_, stderr_;
    std::mutex mutex_;
    std::optional<ExitStatus> status_;
};

// The file mode mask every child starts with (the one the owner started Orvo with, while Orvo's own keeps
// what it creates private); until set, children keep Orvo's.
void set_child_file_mask(unsigned mask);

// Starts the guardian process now rather than at the first spawn (it is best started while Orvo is small).
// Returns whether the guardian runs; without it children still start but do not end with Orvo.
bool ensure_guardian();

// Splits a byte stream into lines ended by "\n" (a "\r" before it is kept; callers trim). A line longer than the
// limit is not delivered: its bytes are dropped up to the next "\n" and `on_overlong` hears the dropped count.
class LineSplitter {
public:
    using LineFn = std::function<void(std::string_view line)>;
    using OverlongFn = std::function<void(std::size_t dropped_bytes)>;

    explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}
    void feed(std::string_view bytes, LineFn const& on_line, OverlongFn const& on_overlong = {});
    // Delivers an unterminated last line at the end of the stream.
    void finish(LineFn const& on_line, OverlongFn const& on_overlong = {});

private:
    std::size_t max_;
    std::string pending_;
    bool discarding_ = false;
    std::size_t dropped_ = 0;
};

// Reads `fd` to its end on the calling thread, handing every line to `on_line`; returns the read error, if any.
Result<void> read_lines(int fd, std::size_t max_line_bytes, LineSplitter::LineFn const& on_line,
                        LineSplitter::OverlongFn const& on_overlong = {});

// A stop that another thread gives a one-shot run. Once fired it stays fired: a run still going kills its
// child's whole group at once, a run not yet started does not start. Safe to fire from any thread.
class CancelSignal {
public:
    CancelSignal();
    CancelSignal(CancelSignal const&) = delete;
    CancelSignal& operator=(CancelSignal const&) = delete;

    void fire();
    bool fired() const { return fired_.load(); }
    // Readable once fired; -1 when the system gave no descriptor (a run then looks at `fired` often).
    int fd() const { return fd_.get(); }

private:
    Fd fd_;
    std::atomic<bool> fired_{false};
};

struct RunSpec {
    SpawnSpec spawn;  // stdin_mode is set from `input`; both outputs are piped
    std::optional<std::string> input;  // written while the output is read, then the input is closed
    std::chrono::milliseconds time_limit{0};
    std::shared_ptr<CancelSignal> cancel{};  // none: only the time limit ends the run early
};

struct RunOutput {
    std::string stdout_bytes;  // collected in full
    std::string stderr_bytes;
    ExitStatus status;
};

// Runs a child to its end on the calling thread (a blocking-pool task). A non-zero exit is not an error. When the
// time limit passes first, the child's whole process group is killed, grandchildren included, and the error is
// `timed_out` naming the whole seconds of the limit; when the cancel signal fires first, the same with `cancelled`.
Result<RunOutput> run(RunSpec spec);

// The program's quit: from now on every run in flight ends at once as `cancelled`, its process group killed,
// and a later run ends so before it starts. Never undone while the process lives.
void stop_every_run();

}  // namespace orvo::process
