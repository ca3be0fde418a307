/*
 * Ends turns and sessions by leaving marks and signals that other code acts on: the stopped flag
 * on a turn, an interrupt line on stdin, a closed stdin queue and, as the last resort, the kill
 * request. Session pointers are copied or moved out of the map under sessions_mutex and signalled
 * after it is released. A stop that comes before the turn has reached a slot can wait in
 * pending_stops, which run_session consumes under the same stops_mutex. Where two locks are held,
 * state_mutex is taken second, after either stops_mutex or sessions_mutex.
 */
#include "chat/engine/session/stop.h"

#include <algorithm>

#include <fmt/format.h>

#include "approvals/approvals.h"
#include "chat/engine/session/permission.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "core/async/sleep.h"
#include "core/async/spawn.h"
#include "common/log.h"
#include "common/uuid.h"

namespace orvo::chat::engine::session {
namespace {

// The mark by itself ends nothing: run_session reads it once the outcome is in and picks the
// stopped ending. False means the slot held no turn, so interrupt_all sends no interrupt to an
// idle session.
bool mark_stopped(ChatSession& session) {
    std::lock_guard lock(session.state_mutex);
    if (!session.slot || !session.slot->turn)
        return false;
    session.slot->turn->stopped = true;
    return true;
}

void send_interrupt(ChatSession& session) {
    session.stdin_queue.push(claude::protocol::interrupt_line("int-" + uuid_v4()));
}

// Waits for every session's exit with one shared deadline, so the wait does not grow with their number.
asio::awaitable<std::vector<SessionPtr>> wait_all(std::vector<SessionPtr> sessions, Millis limit) {
    // Fixed once, while the loop awaits the sessions one after another with whatever is left. With
    // a limit of 5 s and 3 s spent on the first session, the second gets 2 s.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<SessionPtr> running;
    for (auto& session : sessions) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        // The remainder turns negative once the deadline has passed. Clamped to zero, the later
        // sessions are still asked about their exit instead of being skipped.
        auto waiting = session->exit_signal.wait_for(std::max(left, Millis(0)));
        if (!co_await std::move(waiting))
            running.push_back(std::move(session));
    }
    co_return running;
}

}  // namespace

// Finds out under the locks where the turn is and signals after releasing them. A turn in the slot
// is marked and interrupted, one still on its way gets a pending stop, and with neither only the
// conversation's approvals are cancelled.
void stop_turn(ChatEngine& engine, std::string const& conversation_id) {
    auto& shared = *engine.shared;
    bool in_flight = false;
    {
        std::lock_guard lock(engine.turns_mutex);
        if (auto found = engine.running_turns.find(conversation_id); found != engine.running_turns.end())
            in_flight = found->second;
    }
    SessionPtr session;
    {
        std::lock_guard lock(shared.sessions_mutex);
        if (auto found = shared.sessions.find(conversation_id); found != shared.sessions.end())
            session = found->second;
    }
    bool interrupt = false;
    std::uint64_t turn = 0;
    {
        // Covers both the look at the slot and the insert into pending_stops. run_session holds
        // the same mutex while it takes the pending stop and fills the slot, so a turn cannot slip
        // in between the two steps here and miss its stop.
        std::lock_guard stops(shared.stops_mutex);
        if (session) {
            std::lock_guard state(session->state_mutex);
            if (session->slot && session->slot->turn) {
                session->slot->turn->stopped = true;
                // Identifies the turn for the watchdog. Turn 7 may end and turn 8 begin in the
                // same session during the grace period, and 8 must not be killed for 7.
                turn = session->turn_counter;
                interrupt = true;
            }
        }
        // Without the in_flight test, a stop with nothing running would stay in the set and stop
        // the next message.
        if (!interrupt && in_flight)
            shared.pending_stops.insert(conversation_id);
    }
    approvals::cancel_conversation(shared.app, conversation_id);
    if (interrupt) {
        send_interrupt(*session);
        core::async::spawn(shared.app, stop_watchdog(engine.shared, session, turn), "stop watchdog");
    }
}

// Holds its pointers by value, since it outlives the stop_turn call that spawned it. It kills only
// when a turn is still in the slot after the grace period and the counter is the one stop_turn
// saw.
asio::awaitable<void> stop_watchdog(std::shared_ptr<EngineShared> shared, SessionPtr session, std::uint64_t turn) {
    auto grace = shared->options.timings.stop_grace;
    auto sleeping = core::async::sleep_for(grace);
    co_await std::move(sleeping);
    bool busy;
    {
        std::lock_guard lock(session->state_mutex);
        busy = session->slot && session->slot->turn;
    }
    if (busy && session->turn_counter == turn) {
        log::warn(session_log_target, "Claude Code did not stop within {}s for conversation {}; killing it",
                  std::chrono::duration_cast<std::chrono::seconds>(grace).count(), session->conversation_id);
        session->kill_request.set();
    }
}

// Ends the current turns but leaves the sessions in the map, ready for later messages. Unlike
// stop_turn, it starts no watchdog and leaves no pending stop.
void interrupt_all(EngineShared& shared) {
    std::vector<SessionPtr> sessions;
    {
        std::lock_guard lock(shared.sessions_mutex);
        for (auto const& [id, session] : shared.sessions)
            sessions.push_back(session);
    }
    for (auto const& session : sessions) {
        bool busy = mark_stopped(*session);
        approvals::cancel_conversation(shared.app, session->conversation_id);
        if (busy)
            send_interrupt(*session);
    }
}

void close_session(EngineShared& shared, std::string const& conversation_id) {
    {
        // Left before the session is looked up, so a turn that is still waiting for a session
        // meets the stop at its hand-over, even if the map holds nothing yet.
        std::lock_guard lock(shared.stops_mutex);
        shared.pending_stops.insert(conversation_id);
    }
    SessionPtr session;
    {
        std::lock_guard lock(shared.sessions_mutex);
        if (auto found = shared.sessions.find(conversation_id); found != shared.sessions.end()) {
            // Taken out of the map before it is signalled, so no later turn finds a session that
            // is about to be killed.
            session = std::move(found->second);
            shared.sessions.erase(found);
        }
    }
    approvals::cancel_conversation(shared.app, conversation_id);
    if (!session)
        return;
    mark_stopped(*session);
    cancel_pending_permissions(shared, *session);
    session->stdin_queue.close();
    // Follows the closed input at once, where stop_all first gives the processes time to exit by
    // themselves.
    session->kill_request.set();
}

asio::awaitable<void> stop_all(std::shared_ptr<EngineShared> shared) {
    std::vector<SessionPtr> sessions;
    {
        std::lock_guard lock(shared->sessions_mutex);
        for (auto& [id, session] : shared->sessions)
            sessions.push_back(std::move(session));
        // Moving the pointers out left null entries behind. Clearing them under the same lock
        // keeps every other reader of the map from meeting one.
        shared->sessions.clear();
    }
    if (sessions.empty())
        co_return;
    for (auto const& session : sessions) {
        mark_stopped(*session);
        cancel_pending_permissions(*shared, *session);
        approvals::cancel_conversation(shared->app, session->conversation_id);
        session->stdin_queue.close();
    }
    auto closing = wait_all(std::move(sessions), shared->options.timings.close_wait);
    auto running = co_await std::move(closing);
    for (auto const& session : running)
        session->kill_request.set();
    // Waits just for the sessions that had to be killed, with a deadline of its own. The result is
    // dropped, as no stronger step is left.
    auto killing = wait_all(std::move(running), shared->options.timings.kill_wait);
    (void)co_await std::move(killing);
}

asio::awaitable<void> close_idle_sessions(std::shared_ptr<EngineShared> shared) {
    auto const& timings = shared->options.timings;
    for (;;) {
        auto sleeping = core::async::sleep_for(timings.idle_check_period);
        co_await std::move(sleeping);
        std::vector<SessionPtr> idle;
        {
            std::lock_guard lock(shared->sessions_mutex);
            auto now = shared->now();
            for (auto it = shared->sessions.begin(); it != shared->sessions.end();) {
                auto const& session = it->second;
                bool empty_slot;
                {
                    std::lock_guard state(session->state_mutex);
                    empty_slot = !session->slot;
                }
                auto elapsed = now - session->last_activity();
                // A turn can touch the session after now was read, which makes the difference
                // negative. That counts as no idle time.
                if (elapsed < SteadyTime::duration::zero())
                    elapsed = SteadyTime::duration::zero();
                // A dead session goes whatever its slot holds. A live one goes only with an empty
                // slot and the full idle limit behind it.
                if (!session->alive || (empty_slot && elapsed >= timings.idle_limit)) {
                    idle.push_back(std::move(it->second));
                    it = shared->sessions.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto const& session : idle) {
            log::info(session_log_target, "closing idle Claude session for conversation {}", session->conversation_id);
            session->stdin_queue.close();
        }
    }
}

void end_least_recently_used(EngineShared& shared, SessionPtr const& keep) {
    std::vector<SessionPtr> ended;
    {
        std::lock_guard lock(shared.sessions_mutex);
        struct Idle {
            SteadyTime used;
            SessionPtr session;
        };
        std::vector<Idle> idle;
        for (auto const& [id, session] : shared.sessions) {
            // One that never held a turn was started for the turn now on its way to it.
            if (session == keep || !session->alive || session->replace || session->turn_counter == 0)
                continue;
            bool empty_slot;
            {
                std::lock_guard state(session->state_mutex);
                empty_slot = !session->slot;
            }
            if (empty_slot)
                idle.push_back({session->last_activity(), session});
        }
        if (idle.size() + 1 <= limits::max_idle_sessions)
            return;
        std::sort(idle.begin(), idle.end(), [](Idle const& a, Idle const& b) { return a.used < b.used; });
        // The 1 stands for keep, which the loop above skipped. Were the limit 3, with 4 idle
        // others, 4 + 1 - 3 = 2 of them would end. The early return keeps this unsigned difference
        // from wrapping.
        auto over = idle.size() + 1 - limits::max_idle_sessions;
        for (auto const& [used, session] : idle) {
            if (over == 0)
                break;
            {
                // Marked under the slot's lock, so a hand-over that found the session before now either got
                // its turn in first (and the session is kept) or sees the mark and starts another.
                std::lock_guard state(session->state_mutex);
                // The slot was empty when the list was made, but a hand-over does not take
                // sessions_mutex and may have filled it since. Such a session is passed over
                // without lowering over, so the next oldest is tried instead.
                if (session->slot)
                    continue;
                session->replace = true;
            }
            shared.sessions.erase(session->conversation_id);
            ended.push_back(session);
            --over;
        }
    }
    for (auto const& session : ended) {
        log::info(session_log_target, "closing idle Claude session for conversation {}: at most {} are kept",
                  session->conversation_id, limits::max_idle_sessions);
        session->stdin_queue.close();
    }
}

}  // namespace orvo::chat::engine::session
