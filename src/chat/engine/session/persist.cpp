/*
 * Snapshots of a growing answer go to disk on the runtime's blocking pool, one write at a time per
 * writer, while the end of a turn is stored and announced by the caller itself. SnapshotWriter
 * keeps a single waiting copy under mutex_, so a burst of saves ends in one write of the newest. A
 * turn closes in a fixed order: finish_turn puts the answer in its final state in memory, then
 * close_with settles the writer, stores the answer and emits the last events. Settling must come
 * before that store, or an older snapshot could land on top of the final answer.
 */
#include "chat/engine/session/persist.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/core.h>

#include "chat/store/store.h"
#include "claude/protocol.h"
#include "common/unicode.h"
#include "common/log.h"
#include "core/app.h"
#include "core/runtime.h"

namespace orvo::chat::engine {

void SnapshotWriter::save(App& app, std::string const& conversation_id, store::ChatMessage snapshot) {
    std::lock_guard lock(mutex_);
    // A copy not yet written is replaced: while A is being written, saving B and then C leaves
    // only C for the next pass, and B is skipped.
    waiting_ = std::move(snapshot);
    // A job that is queued or writing will pick up waiting_ itself, so no second one is posted.
    if (queued_ || writing_)
        return;
    queued_ = true;
    // The job holds a shared pointer, so the writer can outlive its turn; app is held by reference
    // and must outlive the job.
    boost::asio::post(app.runtime().blocking(), [self = shared_from_this(), &app, conversation_id, round = round_] {
        self->write(app, conversation_id, round);
    });
}

void SnapshotWriter::write(App& app, std::string const& conversation_id, std::uint64_t round) {
    std::unique_lock lock(mutex_);
    // settle() has raised round_ since this job was posted, so its snapshot was given up and the
    // flags may already belong to a newer job.
    if (round != round_)
        return;
    queued_ = false;
    writing_ = true;
    while (waiting_) {
        auto next = std::move(*waiting_);
        waiting_.reset();
        // The store is called unlocked so that save() can leave a newer copy meanwhile, which the
        // loop then picks up.
        lock.unlock();
        session::persist_answer(app, conversation_id, next);
        lock.lock();
    }
    writing_ = false;
    idle_.notify_all();
}

void SnapshotWriter::settle() {
    std::unique_lock lock(mutex_);
    waiting_.reset();
    // A write still queued is given up; one under way is waited for.
    ++round_;
    queued_ = false;
    idle_.wait(lock, [this] { return !writing_; });
}

void SnapshotWriter::wait_written() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !queued_ && !writing_; });
}

}  // namespace orvo::chat::engine

namespace orvo::chat::engine::session {

void emit(App& app, store::ChatEvent const& event, char const* target) {
    if (auto sent = chat::store::emit_event(app, event); !sent)
        log::warn(target, "could not emit chat event: {}", sent.error().text());
}

std::optional<store::ChatMessage> take_snapshot(AnswerBookkeeping& book, SteadyTime now, Millis interval) {
    // With an interval of 500 ms, an answer last saved at 1000 ms yields nothing at 1400 ms and a
    // copy at 1500 ms; unsaved stays set in between, so the change is not lost.
    if (!book.unsaved || now - book.last_save < interval)
        return std::nullopt;
    book.last_save = now;
    book.unsaved = false;
    return book.answer;
}

void persist_answer(App& app, std::string const& conversation_id, store::ChatMessage const& answer) {
    auto saved = chat::store::put_message(app, conversation_id, answer);
    // A conversation deleted meanwhile, or whose file is damaged (its opening names that), is left alone.
    if (!saved && saved.error().code() != "not_found" && saved.error().kind() != AppError::Kind::Json)
        log::warn(session_log_target, "could not persist streaming message: {}", saved.error().text());
}

void finish_turn(AnswerBookkeeping& book, store::MessageStatus status, std::optional<std::string> error,
                 std::optional<store::Usage> usage) {
    auto& blocks = book.answer.blocks;
    for (auto& block : blocks) {
        auto* tool = std::get_if<store::ToolBlock>(&block);
        // Tools that already ended keep their status; only open ones follow the fate of the turn.
        if (!tool || (tool->status != store::ToolStatus::Pending && tool->status != store::ToolStatus::Running))
            continue;
        if (status == store::MessageStatus::Complete) {
            tool->status = store::ToolStatus::Done;
        } else {
            tool->status = store::ToolStatus::Error;
            if (!tool->output)
                tool->output = "Interrupted before the tool finished.";
        }
    }
    std::erase_if(blocks, [](store::MessageBlock const& block) {
        if (auto const* text = std::get_if<store::TextBlock>(&block))
            return unicode::trim_view(text->text).empty();
        if (auto const* thinking = std::get_if<store::ThinkingBlock>(&block))
            return unicode::trim_view(thinking->text).empty();
        return false;
    });
    book.answer.status = status;
    book.answer.error = std::move(error);
    // Without new usage, figures already in the answer stay.
    if (usage)
        book.answer.usage = std::move(usage);
    book.unsaved = false;
}

namespace {

// The store's reason is told as it is: a folder that can't be written stays so on a second try.
std::string unsaved_text(std::string_view reason) {
    // Closing dots are cut because the sentence adds its own: "disk full.." becomes "disk full"
    // and ends in a single dot. A reason made of dots alone gets the general text.
    auto why = unicode::trim_view(reason);
    while (!why.empty() && why.back() == '.') why.remove_suffix(1);
    if (why.empty()) return "Your message could not be saved, so Orvo stopped the answer. Please try again.";
    return fmt::format("Your message could not be saved, so Orvo stopped the answer: {}.", why);
}

void close_with(App& app, AnswerBookkeeping& book, std::optional<std::string> const& error) {
    book.snapshots->settle();
    // A message that could not be stored keeps no answer either; the answer shown so far ends as failed.
    if (book.durable && book.durable->failed()) {
        auto text = unsaved_text(book.durable->reason());
        book.answer.status = store::MessageStatus::Error;
        book.answer.error = text;
        emit(app, {store::ChatEvent::Error{book.conversation_id, book.answer.id, text}}, log_target);
        emit(app, {store::ChatEvent::AssistantDone{book.conversation_id, book.answer}}, log_target);
        return;
    }
    persist_answer(app, book.conversation_id, book.answer);
    if (error) {
        // The reason is Orvo's or Claude Code's error text; the owner's message never goes into the log.
        log::warn(log_target, "reply {} in conversation {} failed: {}", book.answer.id, book.conversation_id, *error);
        emit(app, {store::ChatEvent::Error{book.conversation_id, book.answer.id, *error}}, log_target);
    }
    // AssistantDone comes last on both paths, after any Error event for the same answer.
    emit(app, {store::ChatEvent::AssistantDone{book.conversation_id, book.answer}}, log_target);
}

}  // namespace

void finish_turn_with_error(App& app, std::unique_ptr<ChatTurn> turn, std::string text) {
    finish_turn(turn->book, store::MessageStatus::Error, text, std::nullopt);
    close_with(app, turn->book, text);
}

void finish_turn_stopped(App& app, std::unique_ptr<ChatTurn> turn) {
    finish_turn(turn->book, store::MessageStatus::Stopped, std::nullopt, std::nullopt);
    close_with(app, turn->book, std::nullopt);
}

void finish_turn_with_result(App& app, std::unique_ptr<ChatTurn> turn, store::MessageStatus status,
                             std::optional<std::string> error, claude::protocol::Result const& result,
                             std::optional<double> turn_cost) {
    store::Usage usage;
    usage.input_tokens = result.input_tokens;
    usage.output_tokens = result.output_tokens;
    // When the result reports no total, cost_usd is left unset here even if turn_cost holds a
    // value.
    if (result.total_cost_usd)
        usage.cost_usd = turn_cost;
    usage.duration_ms = result.duration_ms;
    // close_with takes a present error as a failed reply, so text handed in with any other status
    // is dropped first.
    if (status != store::MessageStatus::Error)
        error.reset();
    finish_turn(turn->book, status, error, usage);
    close_with(app, turn->book, error);
}

}  // namespace orvo::chat::engine::session
