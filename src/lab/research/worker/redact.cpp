/*
 * Blanks secrets out of child output and ends a child with its process group. `redact` works in
 * two passes: known values are replaced first, then whatever follows a key-like marker, found in a
 * lower-case copy whose offsets also fit the original. `terminate` kills the group first and only
 * then waits, racing the child's exit descriptor against a timer.
 */
#include "lab/research/worker/redact.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "common/unicode.h"
#include "lab/research/worker/codes.h"
#include "platform/process.h"

namespace orvo::lab::worker {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Values of five bytes or less are never taken for secrets.
constexpr std::size_t shortest_secret = 6;

// Must be lower case, as they are searched in the lowered text.
constexpr std::string_view markers[] = {"apikey=", "api_key=", "\"api_key\":", "\"apikey\":", "token=", "bearer "};

// `value` must not be empty, or the search would match forever; the caller's length check ensures
// it. The search goes on behind the inserted text, so a value that occurs in "[redacted]" isn't
// replaced again.
void replace_all(std::string& text, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(value, at)) != std::string::npos) {
        text.replace(at, value.size(), redacted_text);
        at += redacted_text.size();
    }
}

bool ends_value(std::string_view text, std::size_t i) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == ',' || c == ';' || c == '&' || c == '}') return true;
    auto at = i;
    auto code = unicode::next(text, at);
    return unicode::is_white_space(code);
}

}  // namespace

std::string redact(std::string_view text, std::vector<std::string> const& known) {
    std::string out(text);
    for (auto const& value : known)
        if (value.size() >= shortest_secret) replace_all(out, value);

    // Lowering only ASCII letters keeps every byte in its place.
    auto lowered = unicode::lower_ascii(out);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (auto marker : markers) {
        std::size_t from = 0;
        while ((from = lowered.find(marker, from)) != std::string::npos) {
            auto start = from + marker.size();
            // Skips the blanks and the opening quote before a value, as in `"api_key": "abcdef"`.
            while (start < lowered.size() && (lowered[start] == ' ' || lowered[start] == '"' || lowered[start] == '\''))
                ++start;
            auto end = start;
            while (end < lowered.size() && !ends_value(lowered, end)) ++end;
            // In `token=abc123 x` the value spans 6 to 12, six bytes, and is just long enough.
            if (end - start >= shortest_secret) ranges.emplace_back(start, end);
            // An empty value would leave `end` on a terminator; stepping past it moves on.
            from = end == start ? end + 1 : end;
        }
    }
    if (ranges.empty()) return out;
    // Ranges were gathered marker by marker, so they aren't in text order yet.
    std::sort(ranges.begin(), ranges.end());
    std::string answer;
    answer.reserve(out.size());
    std::size_t copied = 0;
    for (auto [start, end] : ranges) {
        // A marker inside another's value gives an overlapping range: `token=apikey=abcdef` yields
        // 6 to 19 and 13 to 19, and the first already covers the second.
        if (start < copied) continue;
        answer.append(out, copied, start - copied);
        answer.append(redacted_text);
        copied = end;
    }
    answer.append(out, copied);
    return answer;
}

void kill_worker_tree(process::Child& child) { child.kill_group(SIGKILL); }

asio::awaitable<void> terminate(process::Child& child, std::chrono::milliseconds limit) {
    kill_worker_tree(child);
    if (child.try_wait()) co_return;
    auto ex = co_await asio::this_coro::executor;
    // The stream descriptor closes what it holds, so it gets a duplicate and the child keeps its
    // own.
    int fd = ::dup(child.exit_fd());
    if (fd < 0) {
        log::warn(log_target, "the worker's exit could not be awaited: {}", std::error_code(errno, std::generic_category()).message());
        co_return;
    }
    asio::posix::stream_descriptor exit_fd(ex, fd);
    asio::steady_timer timer(ex, limit);
    auto exited = exit_fd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(exited) || std::move(timed_out));
    // The child may have ended just as the timer fired, so it is asked once more before the
    // warning.
    if (first.index() == 1 && !child.try_wait())
        log::warn(log_target, "the worker's process group did not end in time");
}

}  // namespace orvo::lab::worker
