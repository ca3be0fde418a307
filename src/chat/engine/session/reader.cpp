/*
 * Four coroutines tend one Claude Code child: read_output turns its stdout lines into changes of
 * the running turn, read_stderr keeps its error text, write_stdin feeds it queued lines, and
 * watch_exit waits for its end or forces it. They meet in the session through signals and flags:
 * input_closed starts the exit deadline, and exit_signal starts the readers' grace. The turn sits
 * in session.slot under state_mutex and is moved out when a result arrives or the output ends,
 * whichever comes first, so its sender gets one outcome from here. Events and outcomes are sent
 * after the lock is released.
 */
#include "chat/engine/session/reader.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "approvals/approvals.h"
#include "approvals/describe.h"
#include "approvals/permissions.h"
#include "chat/engine/session/assembly.h"
#include "chat/engine/session/permission.h"
#include "chat/engine/session/persist.h"
#include "chat/store/store.h"
#include "claude/protocol.h"
#include "core/app.h"
#include "core/async/sleep.h"
#include "common/log.h"
#include "common/unicode.h"
#include "settings/settings.h"

namespace orvo::chat::engine::session {
namespace {

using namespace asio::experimental::awaitable_operators;
using Json = nlohmann::json;
namespace protocol = claude::protocol;

constexpr char const* wrong_auth_text =
    "Claude Code tried to use an API key instead of your subscription, so Orvo stopped it before it could answer. "
    "Check that no ANTHROPIC_API_KEY is set, or switch Orvo to API mode in Settings \u2192 Claude.";

// Completes once the child has exited and `grace` has passed since.
asio::awaitable<void> exit_grace(SessionPtr session, Millis grace) {
    auto exited = session->exit_signal.wait();
    co_await std::move(exited);
    // A read that won the race cancels this wait; it must then end at once rather than sleep on.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
        co_return;
    // The pause lets a reader drain what the child left in the pipe. It is also the way out when a
    // process the child started still holds the pipe open, as no end of file would come then.
    co_await core::async::sleep_for(grace);
}

// Reads a pipe in chunks, framing lines, until its end, a read error or the exit grace.
enum class ReadEnd { Eof, Failed, Grace };

// Both callbacks run inside this coroutine, between reads. `failure` is written only for
// ReadEnd::Failed and is held by reference, so the caller must await the result while that
// variable lives.
template <class OnLine, class OnOverlong>
asio::awaitable<ReadEnd> read_lines(asio::posix::stream_descriptor& pipe, std::size_t chunk, std::size_t max_line,
                                    SessionPtr session, Millis grace, OnLine on_line, OnOverlong on_overlong,
                                    boost::system::error_code& failure) {
    std::vector<char> buffer(chunk);
    process::LineSplitter splitter(max_line);
    for (;;) {
        // Awaitables made with arguments are named first: GCC 12 mishandles such calls inside a co_await.
        auto read = pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        // A new grace wait is made for each read, so output that keeps arriving after the exit
        // keeps the loop going.
        auto ended = exit_grace(session, grace);
        auto first = co_await (std::move(read) || std::move(ended));
        // Index 1 is the grace; the read has been cancelled and a partial line in the splitter is
        // not flushed.
        if (first.index() == 1)
            co_return ReadEnd::Grace;
        auto [ec, n] = std::get<0>(first);
        // Only a true end of file calls finish(), which lets a last line without a newline be
        // handled.
        if (ec == asio::error::eof) {
            splitter.finish(on_line, on_overlong);
            co_return ReadEnd::Eof;
        }
        if (ec) {
            failure = ec;
            co_return ReadEnd::Failed;
        }
        // The view points into the buffer that the next read overwrites, so a callback must copy
        // what it wants to keep.
        splitter.feed(std::string_view(buffer.data(), n), on_line, on_overlong);
    }
}

// Applies a change to the turn in the slot, then emits its events and hands a snapshot to the turn's writer
// outside the lock.
template <class Apply>
void with_turn(EngineShared& shared, ChatSession& session, Apply apply) {
    // These are filled under the lock and used after it, so that emitting and saving don't hold up
    // others who need state_mutex. The shared pointer keeps the writer alive even if the turn is
    // closed in between.
    Events events;
    std::optional<store::ChatMessage> snapshot;
    std::string conversation_id;
    std::shared_ptr<SnapshotWriter> snapshots;
    {
        std::lock_guard lock(session.state_mutex);
        // Output can arrive with no turn in the slot, for instance after its result was delivered;
        // it then changes nothing.
        if (!session.slot || !session.slot->turn)
            return;
        auto& book = session.slot->turn->book;
        // The owner's message could not be stored, so the answer stops growing here and no more of
        // its events go out.
        if (book.durable && book.durable->failed())
            return;
        events = apply(book);
        // The answer is stored only behind the owner's message; until that is stored it only streams.
        if (!book.durable || book.durable->settled())
            snapshot = take_snapshot(book, shared.now(), shared.options.timings.snapshot_interval);
        conversation_id = book.conversation_id;
        snapshots = book.snapshots;
    }
    for (auto const& event : events)
        emit(shared.app, event, session_log_target);
    // take_snapshot has already marked the answer as saved, so the copy must be handed on here;
    // dropping it would leave that text unsaved until the next change.
    if (snapshot)
        snapshots->save(shared.app, conversation_id, std::move(*snapshot));
}

// Returns the first string "text" among the content blocks:
// [{"type":"image"},{"text":"Overloaded"}] gives "Overloaded". A message of another shape gives an
// empty string.
std::string first_text(Json const& message) {
    auto content = message.is_object() ? message.find("content") : Json::const_iterator{};
    if (!message.is_object() || content == message.end() || !content->is_array())
        return {};
    for (auto const& block : *content)
        if (block.is_object())
            if (auto text = block.find("text"); text != block.end() && text->is_string())
                return text->get<std::string>();
    return {};
}

// A missing key, a value of another type and an empty string all come back as empty, so callers
// can't tell them apart.
std::string string_member(Json const& object, std::string_view key) {
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Accepts whole numbers that nlohmann stores as unsigned, which is how it parses 3; -1, 3.0 and
// "3" give nullopt. A value built in C++ from a signed int is not accepted either.
std::optional<std::uint64_t> count_member(Json const& object, std::string_view key) {
    auto found = object.is_object() ? object.find(key) : object.end();
    if (!object.is_object() || found == object.end() || !found->is_number_unsigned())
        return std::nullopt;
    return found->get<std::uint64_t>();
}

// Turns one session's output lines into events, store updates and outcomes, with one `on` overload
// per kind of frame. It remembers which session id and model it has passed to the store, so one
// handler should serve the whole stream.
class OutputHandler {
public:
    OutputHandler(std::shared_ptr<EngineShared> shared, SessionPtr session)
        : shared_(std::move(shared)), session_(std::move(session)) {}

    void line(std::string_view bytes) {
        auto value = protocol::parse_frame(bytes);
        // A line that can't be parsed as a frame is skipped without a log entry and does not count
        // as activity.
        if (!value)
            return;
        handle(protocol::parse_line(std::move(*value)));
    }

    void overlong(std::size_t bytes) {
        log::warn(session_log_target, "skipped an oversized Claude Code output line ({} bytes) in conversation {}",
                  bytes, session_->conversation_id);
    }

private:
    App& app() { return shared_->app; }
    std::string const& conversation_id() const { return session_->conversation_id; }

    void handle(protocol::StreamEvent event) {
        // Touched before the dispatch, so frames that are otherwise ignored still show the session
        // as active.
        session_->touch(shared_->now());
        // The frame is passed as a mutable reference, which lets the Result overload move it into
        // the outcome.
        std::visit([this](auto& e) { on(e); }, event);
    }

    void on(protocol::SystemInit& init) {
        // In subscription mode a reported key source other than "none" means the process would use
        // an API key. An absent source passes.
        if (session_->mode == ClaudeMode::Subscription && init.apiKeySource && *init.apiKeySource != "none") {
            log::error(session_log_target, "subscription session reported apiKeySource={}; stopping the process",
                       *init.apiKeySource);
            // The error is put in the session and in the turn before the kill is requested, so it
            // is already there when the output ends and the turn comes back closed.
            session_->set_last_error(wrong_auth_text);
            {
                std::lock_guard lock(session_->state_mutex);
                if (session_->slot && session_->slot->turn)
                    session_->slot->turn->book.error = ErrorSlot{wrong_auth_text, "wrong_auth"};
            }
            session_->kill_request.set();
            return;
        }
        // Claude Code repeats its init at every turn; what this session stored already is not stored again. The
        // first is stored on the blocking pool: the answer that follows at once never waits for the conversation
        // file, and the turn's result waits for it instead.
        if (!init.session_id.empty() && (stored_session_id_ != init.session_id || stored_model_ != init.model)) {
            // The update runs later on another thread, so it captures copies of the id and model
            // rather than the frame.
            chat::store::update_meta_later(app(), conversation_id(),
                                           [id = init.session_id, model = init.model](store::ConversationMeta& meta) {
                                               meta.claude_session_id = id;
                                               // An init without a model leaves the stored one in
                                               // place.
                                               if (model)
                                                   meta.model = *model;
                                           });
            // Remembered as soon as the update is handed over, not once it is written, so the next
            // identical init queues nothing.
            stored_session_id_ = init.session_id;
            stored_model_ = init.model;
        }
        // Sent for each accepted init, also when there was nothing new to store.
        emit(app(), {store::ChatEvent::Session{conversation_id(), init.session_id, init.model, init.apiKeySource}},
             session_log_target);
    }

    void on(protocol::System& system) {
        log::debug(session_log_target, "[claude {}] system/{}", conversation_id(), system.subtype);
        if (system.subtype != "api_retry")
            return;
        auto text = retry_notice(system.raw);
        // The id is copied under the lock so that the notice can be emitted after it. With no turn
        // there is no answer to attach the notice to, and it is dropped.
        std::optional<std::string> message_id;
        {
            std::lock_guard lock(session_->state_mutex);
            if (session_->slot && session_->slot->turn)
                message_id = session_->slot->turn->book.answer.id;
        }
        if (!message_id)
            return;
        log::info(session_log_target, "Claude Code could not reach the API for conversation {}: {}", conversation_id(),
                  text);
        emit(app(), {store::ChatEvent::Notice{conversation_id(), *message_id, std::move(text)}}, session_log_target);
    }

    void on(protocol::Stream& stream) {
        // Frames with a parent tool id come from work inside a tool call, such as a subagent; they
        // are kept out of the answer. The assistant and user frames below follow the same rule.
        if (stream.parent_tool_use_id)
            return;
        with_turn(*shared_, *session_, [&](AnswerBookkeeping& book) { return apply_stream_event(book, stream.event); });
    }

    void on(protocol::Assistant& assistant) {
        if (assistant.parent_tool_use_id)
            return;
        // An API error arrives in the shape of an assistant message. Its text is kept as the
        // turn's error instead of becoming an answer block, and it sets no anchor.
        if (assistant.api_error) {
            std::lock_guard lock(session_->state_mutex);
            if (session_->slot && session_->slot->turn)
                session_->slot->turn->book.error = ErrorSlot{first_text(assistant.message), assistant.error};
            return;
        }
        // Set before the turn is looked up, so the anchor moves on even when no turn is in the
        // slot.
        if (assistant.uuid && !assistant.uuid->empty())
            shared_->set_anchor(conversation_id(), TurnAnchor{true, *assistant.uuid});
        with_turn(*shared_, *session_,
                  [&](AnswerBookkeeping& book) { return apply_assistant_message(book, assistant.message); });
    }

    void on(protocol::User& user) {
        if (user.parent_tool_use_id)
            return;
        // Tool results come back as user messages, which is why they change the answer here.
        with_turn(*shared_, *session_, [&](AnswerBookkeeping& book) { return apply_tool_results(book, user.message); });
    }

    void on(protocol::Result& result) {
        if (result.session_id && !result.session_id->empty() && stored_session_id_ != *result.session_id)
            chat::store::update_meta_later(app(), conversation_id(), [id = *result.session_id](store::ConversationMeta& meta) {
                // This only fills a gap: an id already in the conversation file is kept, even if
                // the result names another.
                if (!meta.claude_session_id || meta.claude_session_id->empty())
                    meta.claude_session_id = id;
            });
        // The turn ends with its session facts stored, so that whatever follows it (a resume, a retry) finds them.
        chat::store::wait_meta_written(app());
        std::optional<TurnSlot> slot;
        {
            std::lock_guard lock(session_->state_mutex);
            // The slot is emptied before the outcome is sent, so the receiver can start the next
            // turn at once. It also leaves nothing for read_output to report as closed later.
            slot = std::exchange(session_->slot, std::nullopt);
        }
        if (slot && slot->turn && slot->sender)
            slot->sender->send(ResultOutcome{std::move(result), std::move(slot->turn)});
    }

    // A request needs a reply, or Claude Code would keep waiting: unknown kinds get an error line,
    // blocked tools a denial, and the rest go to handle_permission_prompt.
    void on(protocol::ControlRequest& request) {
        auto const& body = request.request;
        if (!body.is_object() || string_member(body, "subtype") != "can_use_tool") {
            session_->stdin_queue.push(protocol::control_error_line(request.request_id));
            return;
        }
        PermissionPrompt prompt;
        prompt.request_id = request.request_id;
        prompt.tool_name = string_member(body, "tool_name");
        prompt.tool_use_id = string_member(body, "tool_use_id");
        auto input = body.find("input");
        // A request without input is treated as one with an empty object, so later code need not
        // handle a missing value.
        prompt.input = input != body.end() ? *input : Json::object();

        // Read for each request, so a permission switched off in mid-session applies to the next
        // tool call.
        auto settings = settings::get(app());
        if (auto refusal = blocked_by_settings(settings.permissions, prompt.tool_name)) {
            std::optional<store::ChatEvent> denied;
            {
                std::lock_guard lock(session_->state_mutex);
                if (session_->slot && session_->slot->turn)
                    denied = mark_tool_denied(session_->slot->turn->book, prompt.tool_use_id, *refusal);
            }
            if (denied)
                emit(app(), *denied, session_log_target);
            // The denial goes out even when no turn is in the slot to be marked.
            session_->stdin_queue.push(protocol::permission_deny_line(prompt.request_id, *refusal));
            return;
        }
        handle_permission_prompt(shared_, session_, std::move(prompt));
    }

    void on(protocol::ControlCancel& cancel) {
        // A prompt still waiting for the owner is withdrawn; nothing else is pending here.
        if (auto approval = session_->take_prompt(cancel.request_id))
            approvals::cancel_request(app(), *approval);
    }

    // std::visit needs an overload for each kind of frame, so these stay although they do nothing.
    void on(protocol::ControlResponse&) {}
    void on(protocol::RateLimit&) {}
    void on(protocol::Other&) {}

    std::shared_ptr<EngineShared> shared_;
    SessionPtr session_;
    // Both are empty until the first init with a session id, which therefore gets stored.
    std::optional<std::string> stored_session_id_;
    std::optional<std::string> stored_model_;
};

}  // namespace

// A retry frame with attempt 2, max_retries 10 and error_status 529 gives "Claude is busy right
// now — trying again (2 of 10)…". No status reads as a failure to reach Claude at all, and 404
// falls through to the text that shows the number.
std::string retry_notice(Json const& retry) {
    auto attempt = count_member(retry, "attempt");
    auto most = count_member(retry, "max_retries");
    auto status = count_member(retry, "error_status");
    std::string what;
    if (!status)
        what = "Can't reach Claude right now";
    else if (*status == 429)
        what = "Claude is limiting requests right now";
    else if (*status == 529 || *status >= 500)
        what = "Claude is busy right now";
    else
        what = fmt::format("Claude answered with an error ({})", *status);
    // The counter needs both numbers; with one missing the short form is used.
    if (attempt && most)
        return fmt::format("{} \u2014 trying again ({} of {})\u2026", what, *attempt, *most);
    return what + " \u2014 trying again\u2026";
}

// Makes a new handler for each call, so nothing is remembered between lines: an init repeated
// through here is stored again.
void handle_output_line(std::shared_ptr<EngineShared> const& shared, SessionPtr const& session, std::string_view line) {
    OutputHandler(shared, session).line(line);
}

// Returns the refusal text, or nullopt when the settings do not stand in the way. The latter is no
// approval: the caller still passes the request on to the permission prompt.
std::optional<std::string> blocked_by_settings(PermissionSettings const& permissions, std::string_view tool_name) {
    auto refusal = [](std::string_view label) {
        return fmt::format("\u201c{}\u201d is turned off in Orvo \u2192 Settings \u2192 Permissions, so this action was "
                           "blocked.",
                           label);
    };
    if (tool_name.starts_with(approvals::own_tool_prefix)) {
        auto needed = approvals::required_permission(permissions, tool_name.substr(approvals::own_tool_prefix.size()));
        // Own tools are decided by their required permission alone; one that needs none is not
        // blocked here.
        if (needed && !needed->enabled)
            return refusal(needed->label);
        return std::nullopt;
    }
    struct Group {
        std::initializer_list<std::string_view> tools;
        bool enabled;
        std::string_view label;
    };
    // Names are compared whole and case-sensitively. With shell off, "Bash" is refused under the
    // label "Running commands", while a tool in no group passes on to the prompt.
    Group const groups[] = {
        {{"Read", "Glob", "Grep", "NotebookRead"}, permissions.filesRead, "Reading files"},
        {{"Edit", "Write", "MultiEdit", "NotebookEdit"}, permissions.filesWrite, "Editing files"},
        {{"Bash", "KillBash", "KillShell", "PowerShell", "BashOutput"}, permissions.shell, "Running commands"},
        {{"WebFetch", "WebSearch"}, permissions.web, "Web access"},
    };
    for (auto const& group : groups)
        for (auto name : group.tools)
            if (name == tool_name)
                return group.enabled ? std::nullopt : std::optional<std::string>(refusal(group.label));
    return std::nullopt;
}

void forget_session(EngineShared& shared, SessionPtr const& session) {
    bool removed = false;
    {
        std::lock_guard lock(shared.sessions_mutex);
        auto found = shared.sessions.find(session->conversation_id);
        // The conversation may already have a newer session under the same id; comparing the
        // pointers keeps that one in the map.
        if (found != shared.sessions.end() && found->second == session) {
            shared.sessions.erase(found);
            removed = true;
        }
    }
    // Only the call that removed the session closes its queue, after the map's lock is released.
    // The closed queue makes write_stdin close the child's input, and from there watch_exit sees
    // to its end.
    if (removed)
        session->stdin_queue.close();
}

asio::awaitable<void> read_output(std::shared_ptr<EngineShared> shared, SessionPtr session, process::Fd out) {
    // release() hands the descriptor to the stream, which closes it when this coroutine ends.
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, out.release());
    OutputHandler handler(shared, session);
    boost::system::error_code failure;
    auto reading = read_lines(
        pipe, limits::output_read_bytes, limits::max_output_line_bytes - 1, session, shared->options.timings.exit_grace,
        [&](std::string_view line) { handler.line(line); }, [&](std::size_t bytes) { handler.overlong(bytes); },
        failure);
    auto end = co_await std::move(reading);
    // Set before the next wait, so that write_stdin, if its queue closes from now on, does not
    // claim to have ended a child that was going already.
    session->output_ended = true;
    if (end == ReadEnd::Failed)
        log::warn(session_log_target, "reading Claude stdout failed: {}", failure.message());
    if (end == ReadEnd::Grace)
        log::warn(session_log_target, "Claude Code (conversation {}) exited but its output stayed open; ending the session",
                  session->conversation_id);

    // A child that fails writes why to standard error just before its output ends; the turn that comes back
    // closed is explained with that line, so the error reader gets the chance to take it in first.
    auto error_read = session->error_output_done.wait_for(shared->options.timings.exit_grace);
    (void)co_await std::move(error_read);

    // alive and the slot change under one lock, so nobody holding it sees a dead session that
    // still has a turn. A turn still in the slot got no result and goes back as closed.
    std::optional<TurnSlot> slot;
    {
        std::lock_guard lock(session->state_mutex);
        session->alive = false;
        slot = std::exchange(session->slot, std::nullopt);
    }
    // Prompts of a session that has ended can no longer be answered.
    cancel_pending_permissions(*shared, *session);
    // After a failed read the child may still be running with nobody reading its output, so it is
    // stopped. At a grace end it has already exited.
    if (end == ReadEnd::Failed)
        session->kill_request.set();
    if (slot && slot->turn && slot->sender)
        slot->sender->send(ClosedOutcome{std::move(slot->turn)});
}

asio::awaitable<void> read_stderr(std::shared_ptr<EngineShared> shared, SessionPtr session, process::Fd err) {
    // The destructor sets the signal on each way out, including the early return for an invalid
    // descriptor and an exception. Without it read_output would wait out its full limit before
    // closing the turn.
    struct Done {
        ChatSession& session;
        ~Done() { session.error_output_done.set(); }
    } done{*session};
    if (!err.valid())
        co_return;
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, err.release());
    boost::system::error_code failure;
    auto reading = read_lines(
        pipe, limits::stderr_read_bytes, limits::max_stderr_line_bytes - 1, session, shared->options.timings.exit_grace,
        [&](std::string_view bytes) {
            // Standard error can hold any bytes, so they are made valid UTF-8 before being logged
            // or shown.
            auto text = unicode::to_utf8_lossy(bytes);
            auto line = unicode::trim_view(text);
            // Blank lines are skipped so that they can't take the place of a real message.
            if (line.empty())
                return;
            log::debug(session_log_target, "[claude {}] {}", session->conversation_id, line);
            session->set_error_output(unicode::clip(line, limits::error_output_chars));
        },
        [](std::size_t) {}, failure);
    // The reason for the end is not used; read_output is the one that reports how the child's
    // output ended.
    co_await std::move(reading);
}

asio::awaitable<void> write_stdin(SessionPtr session, process::Fd in) {
    {
        // The inner block sets the pipe's lifetime: it must be destroyed before input_closed is
        // set below, because watch_exit takes that signal to mean the child has seen its input
        // end.
        asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, in.release());
        for (;;) {
            auto line = co_await session->stdin_queue.pop();
            if (!line) {
                // A child whose output already ended is going by itself (a crash, say), whatever closes its input.
                if (!session->output_ended)
                    session->input_ended_by_us = true;
                break;
            }
            // Writing an empty line would return n == 0, which the check below takes for a failed
            // write and would end the session's input.
            if (line->empty())
                continue;
            // async_write goes on until the whole line is written or an error occurs, so a long
            // line is not cut short.
            auto [ec, n] = co_await asio::async_write(pipe, asio::buffer(*line), asio::as_tuple(asio::use_awaitable));
            if (ec || n == 0) {
                log::warn(session_log_target, "writing to Claude Code failed: {}", ec ? ec.message() : "nothing written");
                // input_ended_by_us stays unset here, so a failing exit after a broken pipe is
                // logged as the child's own.
                break;
            }
        }
    }
    // The pipe is closed here, which ends the child's input.
    session->stdin_queue.close();
    // Set on both ways out of the loop; it starts the deadline by which the child has to exit.
    session->input_closed.set();
}

namespace {

// Whichever wait ends first, the answer comes from try_wait(), so an exit just at the limit is
// still noticed. nullopt means no exit was seen in time.
asio::awaitable<std::optional<process::ExitStatus>> wait_exit_for(asio::posix::stream_descriptor& exit_fd,
                                                                 process::Child& child, Millis limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto exited = exit_fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)co_await (std::move(exited) || std::move(timed_out));
    co_return child.try_wait();
}

// Ends the child with everything it started in its process group, then waits for its exit.
asio::awaitable<std::optional<process::ExitStatus>> kill_tree(asio::posix::stream_descriptor& exit_fd,
                                                             process::Child& child) {
    // SIGKILL can't be caught or ignored, so the wait that follows is short and bounded rather
    // than open-ended.
    child.kill_group(SIGKILL);
    auto waiting = wait_exit_for(exit_fd, child, limits::kill_wait);
    co_return co_await std::move(waiting);
}

}  // namespace

asio::awaitable<void> watch_exit(std::shared_ptr<EngineShared> shared, SessionPtr session,
                                 std::unique_ptr<process::Child> child) {
    auto executor = co_await asio::this_coro::executor;
    // The stream closes the descriptor it owns, so it gets a duplicate and the child keeps its
    // own.
    asio::posix::stream_descriptor exit_fd(executor, ::dup(child->exit_fd()));
    auto const& id = session->conversation_id;
    std::optional<process::ExitStatus> status;
    bool observed = false;
    // False while the child's input is open, when there is no time limit. Once the input has
    // closed it turns true and the deadline counts.
    bool armed = false;
    asio::steady_timer deadline(executor);
    for (;;) {
        auto exited = exit_fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (!armed) {
            auto killed = session->kill_request.wait();
            auto closed = session->input_closed.wait();
            // Index 0 is an exit, 1 a kill request and 2 the closed input; the order of the
            // operands decides these numbers.
            auto first = co_await (std::move(exited) || std::move(killed) || std::move(closed));
            if (first.index() == 0) {
                status = child->try_wait();
                observed = true;
                break;
            }
            if (first.index() == 1) {
                auto killing = kill_tree(exit_fd, *child);
                status = co_await std::move(killing);
                observed = true;
                break;
            }
            // The next pass no longer waits for input_closed, which is already set and would win
            // at once. The loop therefore runs twice at most.
            armed = true;
            deadline.expires_after(shared->options.timings.input_closed_grace);
            continue;
        }
        // A kill request still counts after the input has closed, so a session can be stopped
        // before the deadline.
        auto killed = session->kill_request.wait();
        auto late = deadline.async_wait(asio::as_tuple(asio::use_awaitable));
        auto first = co_await (std::move(exited) || std::move(killed) || std::move(late));
        if (first.index() == 0) {
            status = child->try_wait();
        } else {
            // Index 2 is the deadline and gets a warning; index 1 was asked for and doesn't. Both
            // end in the same kill. The log shows whole seconds, so a grace of 2500 ms reads as
            // 2s.
            if (first.index() == 2)
                log::warn(session_log_target,
                          "Claude Code (conversation {}) was still running {}s after its input closed; stopping it", id,
                          std::chrono::duration_cast<std::chrono::seconds>(shared->options.timings.input_closed_grace)
                              .count());
            auto killing = kill_tree(exit_fd, *child);
            status = co_await std::move(killing);
        }
        observed = true;
        break;
    }
    (void)observed;
    // The status is also missing when the kill was sent but no exit was seen within the limit.
    if (!status)
        log::warn(session_log_target, "could not confirm that Claude Code (conversation {}) exited", id);
    else if (status->success())
        log::debug(session_log_target, "Claude Code (conversation {}) exited", id);
    else if (session->input_ended_by_us || session->kill_request.is_set())
        // Claude Code ends with a failure code when its input closes; that is how Orvo ends a session.
        log::debug(session_log_target, "Claude Code (conversation {}) ended by Orvo ({})", id, status->describe());
    else
        log::info(session_log_target, "Claude Code (conversation {}) exited with {}", id, status->describe());
    // Only a child that shut down by itself saved its session's total for the next one.
    if (status && status->code)
        if (auto total = session->last_total())
            shared->set_session_cost(total->first, total->second);
    // Set after the status is logged and the cost handed over, so whoever waits for the exit finds
    // both done. It also starts the grace for readers whose pipe is still open.
    session->exit_signal.set();
    // Dropping the child ends whatever is left of its process group and reaps it.
    child.reset();
}

}  // namespace orvo::chat::engine::session
