/*
 * Starts the Claude Code child and surrounds it with detached coroutines: one writes its input,
 * one supervises its exit, and one reads each output stream. spawn_claude connects them through
 * the shared queues, events and ExitWatch in the returned ClaudeChild, so the caller talks to the
 * process only through that handle. Input flows from stdin_queue to the pipe, and output lines
 * come back through stdout_queue. The supervisor alone owns the process object and publishes its
 * end. That end starts a grace period for both readers, after which stdout_queue is closed and
 * stderr_read is set.
 */
#include "lab/agents/runner/child.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "claude/command_line.h"
#include "claude/spawn.h"
#include "common/log.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "core/runtime.h"
#include "lab/research/research.h"
#include "platform/process.h"

namespace orvo::lab::runner {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Steady = std::chrono::steady_clock;

bool has_ended(ChildExit const& value) { return std::holds_alternative<Ended>(value); }

// Completes `grace` after the published end of the child (or the supervisor's going).
asio::awaitable<void> after_exit(std::shared_ptr<ExitWatch> watch, ExitWatch::Waiter waiter,
                                 std::chrono::milliseconds grace) {
    // The waiter must already be subscribed. An end published earlier is still seen, because
    // wait_ended checks the recorded time before it sleeps.
    auto ended = watch->wait_ended(waiter);
    co_await std::move(ended);
    // The grace counts from the recorded end, not from when this coroutine resumes: with an end at
    // 10.0 s and a grace of 500 ms, it completes at 10.5 s even if it woke at 10.2 s.
    auto since = watch->ended_at().value_or(Steady::now());
    auto slept = core::async::sleep_until(since + grace);
    co_await std::move(slept);
}

// Waits for the pidfd of `child`; true when it became readable (the child exited).
asio::awaitable<bool> child_exited(process::Child& child) {
    // The stream descriptor closes what it holds when it is destroyed, so it gets a duplicate and
    // the child keeps its own exit descriptor for the next wait.
    int fd = ::dup(child.exit_fd());
    if (fd < 0)
        co_return true;
    asio::posix::stream_descriptor exit_fd(co_await asio::this_coro::executor, fd);
    auto [ec] = co_await exit_fd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    // A wait cancelled because another branch finished first arrives here as an error code and
    // gives false instead of throwing.
    co_return !ec;
}

// Reads the exit status without blocking. An Ended without a code means that no status could be
// collected.
Ended exit_of(process::Child& child) {
    auto status = child.try_wait();
    if (!status)
        return Ended{};
    return Ended{status->code};
}

// Stops the child through worker::terminate, which gets the limit, and then collects whatever
// status is available.
asio::awaitable<Ended> end_tree(process::Child& child, std::chrono::milliseconds limit) {
    auto ending = worker::terminate(child, limit);
    co_await std::move(ending);
    co_return exit_of(child);
}

// Sole writer of the child's input. It ends on a StdinClose item, on an empty pop or on a failed
// write, and all three take the same closing steps below.
asio::awaitable<void> write_stdin(process::Fd in, std::shared_ptr<core::async::Queue<StdinItem>> queue,
                                  std::shared_ptr<core::async::Event> input_closed) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, in.release());
    for (;;) {
        auto next = queue->pop();
        auto item = co_await std::move(next);
        if (!item || std::holds_alternative<StdinClose>(*item))
            break;
        auto const& bytes = std::get<StdinLine>(*item).bytes;
        // Writing an empty buffer would report zero bytes, which the check below takes for a
        // broken pipe, so empty items are skipped.
        if (bytes.empty())
            continue;
        auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (ec || n == 0)
            break;
    }
    boost::system::error_code ignored;
    // Closing the pipe gives the child end of file before input_closed starts the supervisor's
    // linger countdown. Closing the queue last tells the other side that nobody reads it any more.
    pipe.close(ignored);
    input_closed->set();
    queue->close();
}

// Supervises the child until it exits, is killed or outstays its linger time. Wakeups carry no
// result of their own: each turn of the loop checks the kill event, the exit status and the
// deadline afresh.
asio::awaitable<void> watch_child(std::unique_ptr<process::Child> child, std::string label,
                                  std::shared_ptr<core::async::Event> kill, std::shared_ptr<ExitWatch> watch,
                                  std::shared_ptr<core::async::Event> input_closed, RunnerTimings timings) {
    std::optional<Steady::time_point> linger_deadline;
    Ended result;
    for (;;) {
        // The kill request is checked first, so it takes the termination path even when the child
        // has just exited by itself.
        if (kill->is_set()) {
            auto ended = end_tree(*child, timings.kill_wait);
            result = co_await std::move(ended);
            break;
        }
        if (auto status = child->try_wait()) {
            result = Ended{status->code};
            break;
        }
        // The deadline is fixed once, when the closed input is first noticed. With a linger of 5 s
        // and input closed at 10 s, the child is stopped at about 15 s, however often the loop
        // wakes in between.
        if (!linger_deadline && input_closed->is_set())
            linger_deadline = Steady::now() + timings.linger;
        if (linger_deadline && Steady::now() >= *linger_deadline) {
            log::warn(log_target, "[lab run {}] Claude Code lingered after its input closed; stopping it", label);
            auto ended = end_tree(*child, timings.kill_wait);
            result = co_await std::move(ended);
            break;
        }
        auto exited = child_exited(*child);
        auto killed = kill->wait();
        // Once the deadline exists, input_closed is already set, and waiting on it again would
        // return at once and spin the loop. The timer takes its place.
        if (linger_deadline) {
            auto lingered = core::async::sleep_until(*linger_deadline);
            co_await (std::move(exited) || std::move(killed) || std::move(lingered));
        } else {
            auto closed = input_closed->wait();
            co_await (std::move(exited) || std::move(killed) || std::move(closed));
        }
    }
    // The result is published before the process object is released, so waiters can read the exit
    // without depending on the child's lifetime.
    watch->publish(result);
    child.reset();
    watch->close();
}

// Logs each non-blank stderr line and keeps the latest one in last. Overlong lines are dropped,
// and reading stops at end of file or on a read error.
asio::awaitable<void> stderr_lines(process::Fd err, std::string label, std::shared_ptr<LastStderr> last) {
    worker::PipeReader reader(co_await asio::this_coro::executor, err.release(), 8192);
    std::string line;
    for (;;) {
        auto reading = worker::read_bounded_line(reader, line, stderr_line_limit);
        auto read = co_await std::move(reading);
        if (!read || read->kind == worker::LineRead::Kind::End)
            co_return;
        if (read->kind == worker::LineRead::Kind::TooLong)
            continue;
        auto decoded = unicode::to_utf8_lossy(line);
        auto text = unicode::trim_view(decoded);
        if (text.empty())
            continue;
        auto redacted = worker::redact(text, {});
        log::debug(log_target, "[lab run {}] {}", label, redacted);
        // Clipping comes after redaction, so redaction works on the whole line and not on a piece
        // cut at 300.
        last->set(unicode::clip(redacted, 300));
    }
}

asio::awaitable<void> read_stderr(process::Fd err, std::string label, std::shared_ptr<LastStderr> last,
                                  std::shared_ptr<core::async::Event> done, std::shared_ptr<ExitWatch> watch,
                                  ExitWatch::Waiter waiter, std::chrono::milliseconds grace) {
    {
        auto lines = stderr_lines(std::move(err), std::move(label), std::move(last));
        auto ended = after_exit(watch, std::move(waiter), grace);
        // A descendant that inherited the pipe can hold it open after the child is gone, so end of
        // file may never come. The race with after_exit bounds that wait.
        co_await (std::move(lines) || std::move(ended));
    }
    // Set whether the stream ended or the grace ran out; wait_exit relies on it to know that
    // last_stderr will not change any more.
    done->set();
}

// Turns stdout into queue items in the order read. Unlike on stderr, an overlong line is not
// dropped silently: its length is queued so that the consumer learns of the gap.
asio::awaitable<void> stdout_lines(process::Fd out, std::shared_ptr<core::async::Queue<StdoutItem>> queue) {
    worker::PipeReader reader(co_await asio::this_coro::executor, out.release(), 65536);
    std::string line;
    line.reserve(16384);
    for (;;) {
        auto reading = worker::read_bounded_line(reader, line, stdout_line_limit);
        auto read = co_await std::move(reading);
        if (!read || read->kind == worker::LineRead::Kind::End)
            co_return;
        if (read->kind == worker::LineRead::Kind::TooLong)
            queue->push(StdoutTooLong{read->length});
        else
            queue->push(StdoutLine{unicode::is_valid_utf8(line) ? line : unicode::to_utf8_lossy(line)});
    }
}

asio::awaitable<void> read_stdout(process::Fd out, std::shared_ptr<core::async::Queue<StdoutItem>> queue,
                                  std::shared_ptr<ExitWatch> watch, ExitWatch::Waiter waiter,
                                  std::chrono::milliseconds grace) {
    {
        auto lines = stdout_lines(std::move(out), queue);
        auto ended = after_exit(watch, std::move(waiter), grace);
        co_await (std::move(lines) || std::move(ended));
    }
    // Closed only after the reader has finished or been cancelled, so no line is pushed after the
    // close.
    queue->close();
}

}  // namespace

// Timings registered in the app state take precedence; otherwise the defaults of RunnerTimings
// apply.
RunnerTimings timings(App& app) {
    if (auto registered = app.state().try_get<RunnerTimings>())
        return *registered;
    return {};
}

ExitWatch::Waiter ExitWatch::subscribe() {
    auto waiter = std::make_shared<core::Wakeup>(ex_);
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
    return waiter;
}

// Stores the value and, for an Ended, the time of the first end; a later publish does not move
// that time, so running grace periods stay put.
void ExitWatch::publish(ChildExit value) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        value_ = value;
        if (has_ended(value) && !ended_at_)
            ended_at_ = Steady::now();
        waiters = waiters_;
    }
    // Notified from a copy outside the lock, because a woken waiter calls ended_at, which takes
    // the same mutex.
    for (auto const& waiter : waiters)
        waiter->notify();
}

// Marks the watch as ended even when no Ended was published, so that wait_ended cannot hang once
// the supervisor is gone. The stored value stays as it was.
void ExitWatch::close() {
    std::vector<Waiter> waiters;
    {
        std::lock_guard lock(mutex_);
        if (!ended_at_)
            ended_at_ = Steady::now();
        waiters = waiters_;
    }
    for (auto const& waiter : waiters)
        waiter->notify();
}

ChildExit ExitWatch::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::optional<Steady::time_point> ExitWatch::ended_at() const {
    std::lock_guard lock(mutex_);
    return ended_at_;
}

// Rechecks after each wakeup, since a publish of a value other than Ended also notifies.
asio::awaitable<void> ExitWatch::wait_ended(Waiter waiter) {
    while (!ended_at())
        co_await waiter->wait();
}

// Waits for the exit and then for the stderr reader under one shared deadline: with a limit of
// 2000 ms and an exit after 1500 ms, 500 ms remain for stderr. The result tells only whether an
// Ended was published; a late stderr reader does not make it false.
asio::awaitable<bool> ClaudeChild::wait_exit(std::chrono::milliseconds limit) {
    auto waiter = exit->subscribe();
    auto deadline = Steady::now() + limit;
    while (!exit->ended_at()) {
        auto woken = waiter->wait_until(deadline);
        if (!co_await std::move(woken))
            break;
    }
    if (exit->ended_at() && stderr_read) {
        auto read = stderr_read->wait_until(deadline);
        co_await std::move(read);
    }
    co_return has_ended(exit->value());
}

Result<ClaudeChild> spawn_claude(App& app, std::filesystem::path const& program, std::vector<std::string> args,
                                 claude::ChildEnv env, std::filesystem::path const& workdir, std::string label) {
    // A failed start returns here, before any coroutine or shared object exists, so there is
    // nothing to undo.
    auto started = TRY(claude::spawn_streaming(program, std::move(args), std::move(env), workdir));
    auto child = std::move(started.child);
    auto in = std::move(started.in);
    auto out = std::move(started.out);
    auto err = std::move(started.err);

    auto limits = timings(app);
    asio::any_io_executor ex = app.runtime().io().get_executor();
    ClaudeChild handle;
    handle.stdin_queue = std::make_shared<core::async::Queue<StdinItem>>(ex);
    handle.kill = std::make_shared<core::async::Event>(ex);
    handle.exit = std::make_shared<ExitWatch>(ex);
    handle.last_stderr = std::make_shared<LastStderr>();
    handle.stderr_read = std::make_shared<core::async::Event>(ex);
    handle.stdout_queue = std::make_shared<core::async::Queue<StdoutItem>>(ex);
    // Kept out of the returned handle: it links only the input writer, which sets it, with the
    // supervisor, which starts the linger time from it.
    auto input_closed = std::make_shared<core::async::Event>(ex);

    core::async::spawn(app, write_stdin(std::move(in), handle.stdin_queue, input_closed), "lab Claude Code input writer");
    core::async::spawn(app, watch_child(std::move(child), label, handle.kill, handle.exit, input_closed, limits),
                       "lab Claude Code supervisor");
    if (err.valid())
        core::async::spawn(app,
                           read_stderr(std::move(err), label, handle.last_stderr, handle.stderr_read, handle.exit,
                                       handle.exit->subscribe(), limits.reader_grace),
                           "lab Claude Code error-output reader");
    else
        handle.stderr_read->set();
    core::async::spawn(app,
                       read_stdout(std::move(out), handle.stdout_queue, handle.exit, handle.exit->subscribe(),
                                   limits.reader_grace),
                       "lab Claude Code output reader");
    return handle;
}

// Builds the argument list for a streaming session. The web flag decides only the tools list,
// which is WebSearch and WebFetch or empty; mcp__lab is allowed either way.
std::vector<std::string> build_claude_args(std::filesystem::path const& mcp_config,
                                           std::filesystem::path const& system_prompt, std::string_view model,
                                           std::string_view effort, bool web_allowed,
                                           std::optional<std::string> const& resume) {
    claude::CommandLine line;
    line.print().stream_input().stream_output().partial_messages().permission_prompts().mcp_config(mcp_config)
        .strict_mcp_config().no_setting_sources().system_prompt_file(system_prompt).model(model).effort(effort)
        .tools(web_allowed ? std::vector<std::string>{"WebSearch", "WebFetch"} : std::vector<std::string>{})
        .allowed_tools({"mcp__lab"});
    // Only an absent value leaves the option out; an empty string that is present is still passed
    // on.
    if (resume) line.resume(*resume);
    return std::move(line).args();
}

}  // namespace orvo::lab::runner
