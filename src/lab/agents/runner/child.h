// A lab Claude Code child and its four companion tasks: the input writer, the supervisor that owns the
// process (its end on request, or when it lingers after its input closed), and the two output readers; the
// queues, flags and exit watch through which the caller talks to them; and the time limits they all use.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "claude/connection.h"
#include "common/result.h"
#include "core/async/event.h"
#include "core/async/queue.h"
#include "core/wakeup.h"

namespace orvo {
class App;
}

namespace orvo::lab::runner {

inline constexpr char const* log_target = "mivor_lib::lab::runner";

// Every time limit of an attempt, its child and the Massive check; tests register shorter ones.
struct RunnerTimings {
    std::chrono::milliseconds tick{1000};
    std::chrono::milliseconds no_output{600000};
    std::chrono::milliseconds interrupt_grace{60000};
    std::chrono::milliseconds exit_wait{20000};
    std::chrono::milliseconds linger{10000};
    std::chrono::milliseconds kill_wait{5000};
    std::chrono::milliseconds reader_grace{2000};
    std::chrono::milliseconds verify_deadline{45000};
    std::chrono::milliseconds verify_poll{1500};
    std::chrono::milliseconds verify_exit_wait{5000};
};
// The registered timings, else the defaults.
RunnerTimings timings(App& app);

// A visitor made of lambdas.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

inline constexpr std::size_t stdout_line_limit = 67108864;
inline constexpr std::size_t stderr_line_limit = 65536;

// The pieces below wake their waiters through the runtime's own executor, so a task still waiting when the
// runtime stops is freed with it.

struct NotEnded {};
struct Ended {
    std::optional<int> code;  // none when the code is not known
};
using ChildExit = std::variant<NotEnded, Ended>;

// The newest ChildExit, seen by every subscriber; closed once the supervisor is gone.
class ExitWatch {
public:
    explicit ExitWatch(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}
    using Waiter = std::shared_ptr<core::Wakeup>;
    Waiter subscribe();
    void publish(ChildExit value);
    void close();
    ChildExit value() const;
    // When the end was published or the supervisor went away; none before that.
    std::optional<std::chrono::steady_clock::time_point> ended_at() const;
    boost::asio::awaitable<void> wait_ended(Waiter waiter);

private:
    boost::asio::any_io_executor ex_;
    mutable std::mutex mutex_;
    ChildExit value_ = NotEnded{};
    std::optional<std::chrono::steady_clock::time_point> ended_at_;
    std::vector<Waiter> waiters_;
};

struct StdinLine {
    std::string bytes;
};
struct StdinClose {};
using StdinItem = std::variant<StdinLine, StdinClose>;

struct StdoutLine {
    std::string text;
};
struct StdoutTooLong {
    std::size_t bytes = 0;
};
using StdoutItem = std::variant<StdoutLine, StdoutTooLong>;

// The last non-empty standard-error line, redacted and cut to 300 characters.
class LastStderr {
public:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The caller's handle on a started child. Dropping it closes the child's input.
struct ClaudeChild {
    std::shared_ptr<core::async::Queue<StdinItem>> stdin_queue;  // ends once drained after its close
    std::shared_ptr<core::async::Event> kill;  // once given it stays given, however often it is repeated
    std::shared_ptr<ExitWatch> exit;
    std::shared_ptr<LastStderr> last_stderr;
    std::shared_ptr<core::async::Event> stderr_read;  // set once the error-output reader is done with the pipe
    std::shared_ptr<core::async::Queue<StdoutItem>> stdout_queue;

    ClaudeChild() = default;
    ClaudeChild(ClaudeChild&&) = default;
    ClaudeChild& operator=(ClaudeChild&&) = default;
    ~ClaudeChild() {
        if (stdin_queue)
            stdin_queue->close();
    }

    // False when the input is closed already.
    bool send_line(std::string line) { return stdin_queue->push(StdinLine{std::move(line)}); }
    void close_input() { stdin_queue->push(StdinClose{}); }
    // Waits until the child ended and its error output was read (so `last_stderr` is final), or `limit` passed;
    // true when it ended.
    boost::asio::awaitable<bool> wait_exit(std::chrono::milliseconds limit);
};

// Starts `program` with exactly `env`, three pipes, in a process group of its own, and its four tasks on the
// runtime. `cli_failed` when it cannot be started.
Result<ClaudeChild> spawn_claude(App& app, std::filesystem::path const& program, std::vector<std::string> args,
                                 claude::ChildEnv env, std::filesystem::path const& workdir, std::string label);

// The command line of an agent attempt.
std::vector<std::string> build_claude_args(std::filesystem::path const& mcp_config,
                                           std::filesystem::path const& system_prompt, std::string_view model,
                                           std::string_view effort, bool web_allowed,
                                           std::optional<std::string> const& resume);

}  // namespace orvo::lab::runner
