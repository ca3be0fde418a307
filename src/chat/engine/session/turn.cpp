/*
 * Carries one message to a finished answer in a coroutine that owns the turn except while a
 * session's slot holds it. Each pass of the loop finds or launches a session, moves the turn into
 * its slot, pushes the line to stdin and waits on a channel for the outcome, which brings the turn
 * back. A retired or dead session, or a resume that Claude Code does not know, leads to another
 * pass; the other routes end in one of the finish_turn calls. Stops arrive through pending_stops
 * before the hand-over and through the turn's stopped mark after it.
 */
#include "chat/engine/session/turn.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "chat/engine/session/launch.h"
#include "chat/engine/session/persist.h"
#include "chat/engine/session/reader.h"
#include "chat/engine/session/stop.h"
#include "chat/store/store.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "common/log.h"
#include "core/runtime.h"

#include <boost/asio/io_context.hpp>

namespace orvo::chat::engine::session {
namespace {

namespace protocol = claude::protocol;

constexpr char const* busy_text = "Orvo is still working on the previous message in this conversation.";
// Looked for in result texts, error lists and the process's error output. The search is by exact
// text, case included, so it must match the wording Claude Code uses.
constexpr std::string_view unknown_resume = "No conversation found";

// Best effort: a failed update is dropped and the turn goes on.
void clear_stored_session_id(App& app, std::string const& conversation_id) {
    (void)chat::store::update_meta(app, conversation_id, [](store::ConversationMeta& meta) { meta.claude_session_id.reset(); });
}

bool mentions_unknown_resume(protocol::Result const& result) {
    if (result.result && result.result->find(unknown_resume) != std::string::npos)
        return true;
    return std::any_of(result.errors.begin(), result.errors.end(),
                       [](std::string const& e) { return e.find(unknown_resume) != std::string::npos; });
}

std::string explain(EngineShared const& shared, ErrorSlot const& error) {
    return shared.options.claude.explain_failure(
        error.message, error.code ? std::optional<std::string_view>(*error.code) : std::nullopt);
}

// The result of trying to put the turn into a slot. Only Accepted moves the turn away; after the
// other four run_session still owns it and has to finish it or loop with it.
enum class HandOver { Stopped, Dead, Retired, Busy, Accepted };

}  // namespace

asio::awaitable<void> launch_turn(std::shared_ptr<EngineShared> shared, std::unique_ptr<ChatTurn> turn,
                                  TurnGuard guard) {
    auto held = std::move(guard);  // ends with the turn and frees the conversation for its next message
    auto body = run_session(std::move(shared), std::move(turn));
    co_await std::move(body);
}

asio::awaitable<void> run_session(std::shared_ptr<EngineShared> shared, std::unique_ptr<ChatTurn> turn) {
    auto& app = shared->app;
    // A copy, because the id is needed while the turn itself sits in the slot or is already gone.
    auto const id = turn->book.conversation_id;
    // What is left to close the answer with should the session lose the turn altogether.
    auto const skeleton = turn->book.answer;
    int dead = 0;
    // Starts as the turn's own wish. An unknown resume can switch it to Yes later, and retried
    // limits that to one time per message.
    auto fresh = turn->fresh ? FreshStart::Yes : FreshStart::No;
    bool retried = false;
    // Every way the turn ends reports its answer, so each waits for the owner's message to be stored first.
    auto const durable = turn->book.durable;
    // Written here with the last flag false, and again with the anchor and true only after a
    // session has accepted the turn.
    shared->set_last_turn(id, LastTurn{turn->user_message_id, turn->prompt_uuid, {}, false});
    if (turn->fresh)
        clear_stored_session_id(app, id);

    for (;;) {
        // Find a session that can take the turn, or start one.
        SessionPtr session, stale;
        {
            std::lock_guard lock(shared->sessions_mutex);
            if (auto found = shared->sessions.find(id); found != shared->sessions.end()) {
                // A fresh start and a rewind both need a process launched for them, so even a
                // healthy session is then taken out of the map and ended.
                if (found->second->alive && !found->second->replace && fresh == FreshStart::No && !turn->rewind) {
                    session = found->second;
                    session->touch(shared->now());
                } else {
                    stale = std::move(found->second);
                    shared->sessions.erase(found);
                }
            }
        }
        if (stale) {
            stale->stdin_queue.close();
            // A child resuming the session reads what the ending one saves as it shuts down.
            if (fresh == FreshStart::No) {
                auto ended = stale->exit_signal.wait();
                co_await std::move(ended);
            }
        }
        if (!session) {
            // The exchange leaves nullopt behind, so a launch in a later pass gets no metadata
            // instead of a moved-from value.
            auto started = launch(shared, id, fresh, turn->rewind, std::exchange(turn->meta, std::nullopt));
            if (!started) {
                auto settling = until_settled(durable);
                co_await std::move(settling);
                finish_turn_with_error(app, std::move(turn), std::string(started.error().text()));
                co_return;
            }
            session = std::move(started).release_value();
            end_least_recently_used(*shared, session);
            if (shared->options.after_launch)
                shared->options.after_launch([session] { return session->alive.load(); });
        }

        // A message that could not be stored is not sent at all.
        if (durable && durable->failed()) {
            finish_turn_stopped(app, std::move(turn));
            co_return;
        }
        // Hand the turn over, unless the owner stopped it on its way here.
        auto channel = std::make_shared<OutcomeChannel>(app.runtime().io().get_executor());
        // This and the next two values are copied now, since the turn belongs to the slot once it
        // is accepted. The turn keeps its own line, so a retry can send it again.
        auto line = turn->user_line;
        auto const user_message_id = turn->user_message_id;
        auto const prompt_uuid = turn->prompt_uuid;
        HandOver verdict;
        {
            std::lock_guard stops(shared->stops_mutex);
            // Erasing is also the test: the stop is used up by this turn and cannot hit the next
            // message. It comes before the checks on the session, so a stopped turn is not
            // restarted because its session died.
            if (shared->pending_stops.erase(id) > 0) {
                verdict = HandOver::Stopped;
            } else {
                std::lock_guard state(session->state_mutex);
                if (!session->alive) {
                    verdict = HandOver::Dead;
                } else if (session->slot) {
                    verdict = HandOver::Busy;
                } else if (session->replace) {
                    verdict = HandOver::Retired;
                } else {
                    // Raised under the same lock that fills the slot, so stop_turn cannot pair the
                    // new turn with the previous number.
                    ++session->turn_counter;
                    session->slot = TurnSlot{std::move(turn), OutcomeSender(channel)};
                    verdict = HandOver::Accepted;
                }
            }
        }
        if (verdict != HandOver::Accepted) {
            auto settling = until_settled(durable);
            co_await std::move(settling);
        }
        if (verdict == HandOver::Stopped) {
            finish_turn_stopped(app, std::move(turn));
            co_return;
        }
        if (verdict == HandOver::Busy) {
            finish_turn_with_error(app, std::move(turn), busy_text);
            co_return;
        }
        if (verdict == HandOver::Retired) {
            // Retired between finding it and handing over: the turn goes to a session of its own.
            forget_session(*shared, session);
            continue;
        }
        if (verdict == HandOver::Dead) {
            forget_session(*shared, session);
            // Counts over all passes for this message. With a limit of 2, the first and second
            // dead session would be replaced and the third would end the turn.
            if (++dead > limits::max_dead_restarts) {
                finish_turn_with_error(app, std::move(turn),
                                       "Claude Code keeps stopping right after it starts. Please try again.");
                co_return;
            }
            continue;
        }
        session->touch(shared->now());
        shared->set_last_turn(id, LastTurn{user_message_id, prompt_uuid, shared->anchor(id), true});
        // Pushed only after the slot is filled, so whatever the process answers finds its turn
        // there.
        session->stdin_queue.push(std::move(line));
        // Claude Code already works while the message is being stored. If storing fails, the turn
        // has to be stopped through stop_turn like an owner's stop, because the slot owns it now
        // and it cannot be finished from here.
        auto settling = until_settled(durable);
        co_await std::move(settling);
        if (durable && durable->failed())
            if (auto engine = engine_state(app))
                stop_turn(**engine, id);

        auto reported = channel->receive();
        auto outcome = co_await std::move(reported);

        // The channel ended without an outcome and the turn did not come back. A new turn, filled
        // with the saved answer and the id, carries the error in its place.
        if (!outcome) {
            forget_session(*shared, session);
            auto lost = std::make_unique<ChatTurn>();
            lost->book.answer = skeleton;
            lost->book.conversation_id = id;
            finish_turn_with_error(app, std::move(lost), "The reply was lost. Please try again.");
            co_return;
        }

        // The session ended without a result but gave the turn back. The tests run in order of
        // precedence: an error recorded on the session, a stop, an error noted on the turn, a
        // resume that was not found, and last a general message.
        if (auto* closed = std::get_if<ClosedOutcome>(&*outcome)) {
            turn = std::move(closed->turn);
            forget_session(*shared, session);
            if (auto last = session->last_error()) {
                finish_turn_with_error(app, std::move(turn), *last);
            } else if (turn->stopped) {
                finish_turn_stopped(app, std::move(turn));
            } else if (turn->book.error) {
                // Built in a statement of its own, because the finishing call moves away the turn
                // that holds this error.
                auto text = explain(*shared, *turn->book.error);
                finish_turn_with_error(app, std::move(turn), std::move(text));
            } else if (!retried && turn->book.answer.blocks.empty() &&
                       session->error_output().find(unknown_resume) != std::string::npos) {
                // Reached only while the answer has no blocks, so nothing already produced is
                // asked for twice. With fresh set to Yes, the next pass launches a new session
                // instead of taking a running one.
                clear_stored_session_id(app, id);
                fresh = FreshStart::Yes;
                retried = true;
                turn->retry = true;
                turn->rewind.reset();
                continue;
            } else {
                auto output = session->error_output();
                finish_turn_with_error(app, std::move(turn),
                                       output.empty() ? std::string("Claude Code stopped unexpectedly. Please try again.")
                                                      : fmt::format("Claude Code stopped unexpectedly ({}). Please try "
                                                                    "again.",
                                                                    output));
            }
            co_return;
        }

        auto& done = std::get<ResultOutcome>(*outcome);
        turn = std::move(done.turn);
        auto const& result = done.result;
        // Stays empty when the result names no total, so an unknown cost is not passed on as zero.
        std::optional<double> turn_cost;
        if (result.total_cost_usd) {
            turn_cost = session->turn_cost(*result.total_cost_usd, result.session_id);
        }
        if (!retried && mentions_unknown_resume(result)) {
            auto conversation = chat::store::load(app, id);
            // A retry needs a stored id to clear. Without one a fresh start would change nothing,
            // and the result is treated like any other below.
            if (conversation && conversation->meta.claude_session_id && !conversation->meta.claude_session_id->empty()) {
                clear_stored_session_id(app, id);
                forget_session(*shared, session);
                fresh = FreshStart::Yes;
                retried = true;
                turn->retry = true;
                turn->rewind.reset();
                continue;
            }
        }
        // The stop is tested first, so an interrupted turn counts as stopped even when its result
        // reports an error.
        if (turn->stopped) {
            finish_turn_with_result(app, std::move(turn), store::MessageStatus::Stopped, std::nullopt, result, turn_cost);
        } else if (turn->book.error) {
            auto text = explain(*shared, *turn->book.error);
            finish_turn_with_result(app, std::move(turn), store::MessageStatus::Error, std::move(text), result, turn_cost);
        } else if (result.terminal_reason && result.terminal_reason->starts_with("aborted")) {
            // A terminal reason that begins with aborted counts as a stop even without the mark.
            // It is tested before is_error, which would otherwise decide between complete and
            // failed.
            finish_turn_with_result(app, std::move(turn), store::MessageStatus::Stopped, std::nullopt, result, turn_cost);
        } else if (!result.is_error) {
            finish_turn_with_result(app, std::move(turn), store::MessageStatus::Complete, std::nullopt, result, turn_cost);
        } else {
            // Filled from the first source that has something: the result's own text, a text for
            // its terminal reason, then a general sentence. An empty result text counts as none.
            std::string message;
            if (auto text = protocol::result_error_text(result); text && !text->empty()) {
                std::optional<std::string_view> hint;
                // HTTP status 401 means the request was not authenticated. The hint hands that on
                // as a code, so the explanation need not rest on the message text alone.
                if (result.api_error_status == 401u)
                    hint = "authentication_failed";
                message = shared->options.claude.explain_failure(*text, hint);
            } else if (auto reason = result.terminal_reason ? protocol::terminal_reason_text(*result.terminal_reason)
                                                            : std::nullopt) {
                message = *reason;
            } else {
                message = "Claude Code reported an error.";
            }
            finish_turn_with_result(app, std::move(turn), store::MessageStatus::Error, std::move(message), result, turn_cost);
        }
        // A session with a recorded error or the replace mark is not kept for the next message. A
        // good one is idle from now on, so the limit on idle sessions is applied again with this
        // one spared.
        if (session->last_error() || session->replace)
            forget_session(*shared, session);
        else
            end_least_recently_used(*shared, session);
        co_return;
    }
}

}  // namespace orvo::chat::engine::session
