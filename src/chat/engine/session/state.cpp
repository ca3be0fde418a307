#include "chat/engine/session/state.h"

#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>

#include "core/app.h"
#include "common/exception_text.h"
#include "common/log.h"
#include "core/runtime.h"

namespace orvo::chat::engine {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<bool> wait_for(Latch& latch, Millis limit) {
    if (latch.is_set())
        co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto set = latch.wait();
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto first = co_await (std::move(set) || std::move(timed_out));
    co_return first.index() == 0 || latch.is_set();
}

asio::awaitable<void> until_settled(std::shared_ptr<Durable> durable) {
    if (durable && !durable->settled()) {
        auto waiting = durable->wait();
        co_await std::move(waiting);
    }
}

asio::awaitable<void> sleep_for(Millis duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void spawn_task(App& app, asio::awaitable<void> task, char const* what) {
    // Each task runs on a strand of its own: the waits it races against each other may complete on different
    // threads, and the loser's cancellation must not run concurrently with its completion.
    asio::co_spawn(asio::make_strand(app.runtime().io()), std::move(task), [what](std::exception_ptr error) {
        if (error)
            log::error(log_target, "chat task {} failed: {}", what, exception_text(error));
    });
}

bool LineQueue::push(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        lines_.push_back(std::move(line));
    }
    wake_.try_send(boost::system::error_code{});
    return true;
}

void LineQueue::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

bool LineQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

asio::awaitable<std::optional<std::string>> LineQueue::next() {
    for (;;) {
        std::optional<std::string> line;
        bool ended = false;
        {
            std::lock_guard lock(mutex_);
            if (!lines_.empty()) {
                line = std::move(lines_.front());
                lines_.pop_front();
            } else {
                ended = closed_;
            }
        }
        if (line || ended)
            co_return line;
        co_await wake_.async_receive(asio::as_tuple(asio::use_awaitable));
    }
}

SessionTempFiles::~SessionTempFiles() {
    for (auto const& path : paths_) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

std::optional<std::string> ChatSession::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}
void ChatSession::set_last_error(std::string text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(text);
}
std::string ChatSession::error_output() const {
    std::lock_guard lock(output_mutex_);
    return error_output_;
}
void ChatSession::set_error_output(std::string text) {
    std::lock_guard lock(output_mutex_);
    error_output_ = std::move(text);
}
SteadyTime ChatSession::last_activity() const {
    std::lock_guard lock(activity_mutex_);
    return last_activity_;
}
void ChatSession::touch(SteadyTime now) {
    std::lock_guard lock(activity_mutex_);
    last_activity_ = now;
}
double ChatSession::exchange_cost(double cumulative) {
    std::lock_guard lock(cost_mutex_);
    return std::exchange(cost_, cumulative);
}

void ChatSession::add_prompt(std::string request_id, std::string approval_id) {
    std::lock_guard lock(prompts_mutex_);
    prompts_[std::move(request_id)] = std::move(approval_id);
}
std::optional<std::string> ChatSession::take_prompt(std::string const& request_id) {
    std::lock_guard lock(prompts_mutex_);
    auto found = prompts_.find(request_id);
    if (found == prompts_.end())
        return std::nullopt;
    auto approval = std::move(found->second);
    prompts_.erase(found);
    return approval;
}
bool ChatSession::has_prompt(std::string const& request_id) {
    std::lock_guard lock(prompts_mutex_);
    return prompts_.contains(request_id);
}
std::vector<std::string> ChatSession::take_all_prompts() {
    std::unordered_map<std::string, std::string> taken;
    {
        std::lock_guard lock(prompts_mutex_);
        taken.swap(prompts_);
    }
    std::vector<std::string> approvals;
    for (auto& [request, approval] : taken)
        approvals.push_back(std::move(approval));
    return approvals;
}

TurnGuard::~TurnGuard() {
    if (!engine_)
        return;
    std::lock_guard lock(engine_->turns_mutex);
    engine_->running_turns.erase(conversation_id_);
}

Result<std::shared_ptr<ChatEngine>> engine_state(App& app) {
    auto engine = app.state().try_get<ChatEngine>();
    if (!engine)
        return AppError::coded("not_ready", "The chat engine is still starting up \u2014 try again in a moment.");
    return engine;
}

}  // namespace orvo::chat::engine
