/*
 * Holds the locked accessors of a session's record, the wait for a turn's message to be stored,
 * and the clean-up done by destructors. Session tasks and turns share one record, so text, time,
 * cost and prompts each sit behind their own short lock, and getters return copies that outlive
 * it.
 */
#include "chat/engine/session/state.h"

#include <algorithm>
#include <system_error>

#include "core/app.h"

namespace orvo::chat::engine {

// The pointer is taken by value, so the coroutine's frame keeps the record alive while it is
// suspended.
asio::awaitable<void> until_settled(std::shared_ptr<Durable> durable) {
    if (durable && !durable->settled()) {
        auto waiting = durable->wait();
        co_await std::move(waiting);
    }
}

SessionTempFiles::~SessionTempFiles() {
    for (auto const& path : paths_) {
        // The overload with an error code keeps a file that is already gone from throwing out of
        // the destructor.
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
double ChatSession::turn_cost(double cumulative, std::optional<std::string> claude_session_id) {
    std::lock_guard lock(cost_mutex_);
    // A result without an id keeps the one known before.
    if (claude_session_id && !claude_session_id->empty())
        claude_session_id_ = std::move(claude_session_id);
    auto before = std::exchange(cost_, cumulative);
    // The exchange runs first, so the first total always ends the carried state. With 0.50
    // carried, a first total of 0.70 costs 0.20, while 0.10 costs the whole 0.10; a later drop
    // costs 0.
    if (std::exchange(carried_, false) && cumulative < before)
        before = 0;
    return std::max(0.0, cumulative - before);
}
std::optional<std::pair<std::string, double>> ChatSession::last_total() const {
    std::lock_guard lock(cost_mutex_);
    if (!claude_session_id_)
        return std::nullopt;
    return std::pair{*claude_session_id_, cost_};
}

void ChatSession::add_prompt(std::string request_id, std::string approval_id) {
    std::lock_guard lock(prompts_mutex_);
    prompts_[std::move(request_id)] = std::move(approval_id);
}
// Lookup and removal share one lock, so of two callers with the same id only one gets the
// approval.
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
        // Swapping empties the map in one step; a prompt added afterwards waits for the next call.
        std::lock_guard lock(prompts_mutex_);
        taken.swap(prompts_);
    }
    std::vector<std::string> approvals;
    for (auto& [request, approval] : taken)
        approvals.push_back(std::move(approval));
    return approvals;
}

TurnGuard::~TurnGuard() {
    // A guard that was moved from holds no engine and must leave the entry to its successor.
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
