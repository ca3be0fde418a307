/*
 * Starts, repeats and stops the turns of a conversation. chat_send and chat_retry both claim the
 * conversation's turn slot first, then build a ChatTurn and hand it to session::launch_turn
 * together with the guard of that slot; they reply with the two message ids without waiting for
 * the answer to finish. They differ in storage: chat_send launches while its messages are still
 * being written and reports the outcome through a shared Durable, whereas chat_retry saves first
 * and launches afterwards. chat_stop claims no slot, so it can reach a turn that is running.
 */
#include "chat/engine/commands.h"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "chat/engine/engine.h"
#include "chat/engine/session/persist.h"
#include "chat/engine/session/state.h"
#include "chat/engine/session/stop.h"
#include "chat/engine/session/turn.h"
#include "chat/store/attachments.h"
#include "chat/store/events.h"
#include "chat/store/store.h"
#include "common/time_text.h"
#include "claude/protocol.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/async/spawn.h"
#include "core/args.h"
#include "core/blocking.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "common/log.h"
#include "core/runtime.h"
#include "common/uuid.h"
#include "storage/paths.h"

namespace orvo::chat::engine {
namespace {

using Json = nlohmann::json;

// What the owner is told with a spoken message, so that the answer can be read aloud.
constexpr std::string_view voice_prefix =
    "[Voice mode: the owner is speaking to you and will hear your reply read aloud. Answer in 1\u20133 short, natural "
    "spoken sentences. No markdown, lists, code blocks, or emoji.]\n\n";

// The decoded `input` argument of chat_send. The initial values here are what a request gets when
// it leaves out the attachments, the source or the model.
struct SendMessageInput {
    std::string conversation_id;
    std::string text;
    std::vector<store::Attachment> attachments;
    store::MessageSource source = store::MessageSource::Text;
    std::optional<std::string> model;
};

// The match is exact, so "Voice" with a capital is refused, and the error names the accepted
// values.
Result<store::MessageSource> read_source(Json const& value) {
    auto text = TRY(json_read::as<std::string>(value));
    if (text == "text")
        return store::MessageSource::Text;
    if (text == "voice")
        return store::MessageSource::Voice;
    if (text == "automation")
        return store::MessageSource::Automation;
    return AppError::message(
        fmt::format("unknown variant `{}`, expected one of `text`, `voice`, `automation`", text));
}

// The conversation id and the text are required, though the text may be empty at this point:
// chat_send decides whether attachments make up for it. For attachments and source, null counts
// the same as a missing member.
Result<SendMessageInput> read_input(Json const& value) {
    auto record = TRY(json_read::Record::open(value, "struct SendMessageInput"));
    SendMessageInput input;
    input.conversation_id = TRY(record.field<std::string>("conversationId"));
    input.text = TRY(record.field<std::string>("text"));
    if (auto found = value.find("attachments"); found != value.end() && !found->is_null())
        input.attachments = TRY(chat::store::read_attachments(*found));
    if (auto found = value.find("source"); found != value.end() && !found->is_null())
        input.source = TRY(read_source(*found));
    input.model = TRY(record.optional_field<std::string>("model"));
    return input;
}

// Returns a message without blocks or attachments, under a new id; the caller adds the content.
// chat_retry later replaces the id of its answer with the old one.
store::ChatMessage new_message(store::MessageRole role, store::MessageStatus status, store::MessageSource source) {
    store::ChatMessage message;
    message.id = uuid_v4();
    message.role = role;
    message.created_at = time_text::now_rfc3339();
    message.status = status;
    message.source = source;
    return message;
}

// Makes sure Claude Code is ready, then takes the conversation's one turn slot (`busy` while a turn runs)
// and forgets a stop asked for before this turn.
asio::awaitable<Result<TurnGuard>> claim_turn(App& app, std::string const& id) {
    // The readiness check does not depend on a registered engine: without one the default check
    // runs, so its error is reported before engine_state gets a chance to fail.
    auto registered = app.state().try_get<ChatEngine>();
    auto ensure_ready = registered ? registered->shared->options.claude.ensure_ready
                                   : default_options().claude.ensure_ready;
    auto checking = ensure_ready(app);
    CO_TRY(co_await std::move(checking));
    CO_TRY_ASSIGN(auto engine, engine_state(app));
    {
        std::lock_guard lock(engine->turns_mutex);
        // Looking up a new id creates its entry as false. The test and the setting share one lock,
        // so of two sends arriving together just one gets the slot and the other is told `busy`.
        auto& in_flight = engine->running_turns[id];
        if (in_flight)
            co_return AppError::coded("busy", "Orvo is still working on the previous message in this conversation.");
        in_flight = true;
    }
    TurnGuard guard(engine, id);
    {
        // Forgotten after the slot is won, not before: otherwise a second send that ends in `busy`
        // would wipe out a stop meant for the turn still running.
        std::lock_guard lock(engine->shared->stops_mutex);
        engine->shared->pending_stops.erase(id);
    }
    co_return guard;
}

asio::awaitable<Result<nlohmann::ordered_json>> chat_send(App& app, SendMessageInput input) {
    // Text of nothing but spaces counts as empty and is refused unless there are attachments. With
    // attachments the message goes out, and no text block is added to it below.
    auto text = std::string(unicode::trim_view(input.text));
    if (text.empty() && input.attachments.empty())
        co_return AppError::coded("empty", "Type a message first.");
    // Only files Orvo imported itself may be handed to Claude Code or read back in.
    if (!input.attachments.empty()) {
        auto paths = app.state().try_get<storage::AppPaths>();
        ORVO_VERIFY(paths);
        for (auto const& attachment : input.attachments)
            CO_TRY(chat::store::attachment_folder(paths->attachments_dir, attachment));
    }

    // A reference into `input`, which lives in this coroutine's frame, so it stays valid across
    // the waits below.
    auto const& id = input.conversation_id;
    auto claiming = claim_turn(app, id);
    CO_TRY_ASSIGN(auto guard, co_await std::move(claiming));
    CO_TRY_ASSIGN(auto engine, engine_state(app));

    // The summary in memory is all a session needs to start; the stored conversation is read once, when the
    // message is added to it.
    CO_TRY_ASSIGN(auto meta, chat::store::find_meta(app, id));
    auto user = new_message(store::MessageRole::User, store::MessageStatus::Complete, input.source);
    if (!text.empty())
        user.blocks.emplace_back(store::TextBlock{text});
    user.attachments = input.attachments;
    auto answer = new_message(store::MessageRole::Assistant, store::MessageStatus::Streaming, input.source);
    // A blank model counts as none given, and the conversation keeps its own. One that is given,
    // trimmed, is used for this turn through `meta` and passed to append_messages further down.
    std::optional<std::string> model;
    if (input.model)
        if (auto trimmed = unicode::trim_view(*input.model); !trimmed.empty())
            model = std::string(trimmed);
    if (model)
        meta.model = model;

    // The voice instruction goes just into the text for Claude Code. The message in `user` keeps
    // the owner's own words, which is why chat_retry can add the prefix again without doubling it.
    auto turn_text = input.source == store::MessageSource::Voice ? std::string(voice_prefix) + text : text;
    auto content = build_user_content(turn_text, input.attachments);

    auto turn = std::make_unique<ChatTurn>();
    turn->user_line = claude::protocol::user_message_line(user.id, std::move(content));
    turn->user_message_id = user.id;
    // On a first send the prompt carries the id of the stored message. After a retry the two
    // differ, so code that looks for the prompt in Claude's session must use prompt_uuid.
    turn->prompt_uuid = user.id;
    turn->source = input.source;
    turn->started = engine->shared->now();
    turn->book.answer = answer;
    turn->book.conversation_id = id;
    turn->book.last_save = turn->started;
    turn->meta = std::move(meta);
    // Shared between the turn, which waits on it before storing or ending the answer, and this
    // coroutine, which reports below how the write went.
    auto durable = std::make_shared<Durable>(app.runtime().io().get_executor());
    turn->book.durable = durable;

    // The line goes to Claude Code while the message is being stored; the answer streams meanwhile, and is
    // stored and ended only behind the message.
    session::emit(app, {store::ChatEvent::UserMessage{id, user}}, log_target);
    // Both events are sent before the launch, so the UI knows the answer's id before any of its
    // text arrives.
    session::emit(app, {store::ChatEvent::AssistantStart{id, answer}}, log_target);
    core::async::spawn(app, session::launch_turn(engine->shared, std::move(turn), std::move(guard)), "chat turn");
    // Apart from the app, the lambda holds copies, since it runs away from the event loop. The
    // answer stored here is the empty one, still marked as streaming; the turn fills in its own
    // copy.
    auto storing = [&app, id, user, answer, model] {
        return chat::store::append_messages(app, id, {user, answer}, model);
    };
    auto storing_off_the_loop = core::run_blocking(app, storing);
    auto stored = co_await std::move(storing_off_the_loop);
    // Both outcomes must reach `durable`, because the turn is already running and its answer waits
    // for this report. On failure the command also returns the error, although the turn was
    // launched.
    if (!stored) {
        durable->not_stored(stored.error().text());
        co_return std::move(stored).release_error();
    }
    durable->stored();

    nlohmann::ordered_json reply;
    reply["userMessageId"] = user.id;
    reply["assistantMessageId"] = answer.id;
    co_return reply;
}

// Joins the text blocks with a blank line between them, so "a" and "b" give "a\n\nb"; other kinds
// of block are left out. A message that had just attachments gives empty text.
std::string text_of(store::ChatMessage const& message) {
    std::string text;
    for (auto const& block : message.blocks)
        if (auto const* part = std::get_if<store::TextBlock>(&block))
            text += (text.empty() ? "" : "\n\n") + part->text;
    return std::string(unicode::trim_view(text));
}

// Repeats the conversation's last turn: its answer starts over under the same id, the owner's message stays
// as it is, and Claude Code's session is taken back to before that message so the model gets it once.
asio::awaitable<Result<nlohmann::ordered_json>> chat_retry(App& app, std::string id) {
    auto claiming = claim_turn(app, id);
    CO_TRY_ASSIGN(auto guard, co_await std::move(claiming));
    CO_TRY_ASSIGN(auto engine, engine_state(app));

    // Loaded after the slot is claimed, so no other turn of this conversation is under way while
    // its messages are changed and saved.
    CO_TRY_ASSIGN(auto conversation, chat::store::load(app, id));
    auto& messages = conversation.messages;
    auto last_user = std::find_if(messages.rbegin(), messages.rend(),
                                  [](store::ChatMessage const& m) { return m.role == store::MessageRole::User; });
    if (last_user == messages.rend())
        co_return AppError::coded("empty", "There is no message to repeat in this conversation.");
    // A copy, because the erase and push_back below change the list the iterator points into.
    auto user = *last_user;
    // The base of a reverse iterator points one past its element. With question 1, answer 1,
    // question 2, answer 2, the search stops at question 2 and `after` points at answer 2.
    auto after = last_user.base();
    auto old_answer = std::find_if(after, messages.end(),
                                   [](store::ChatMessage const& m) { return m.role == store::MessageRole::Assistant; });
    auto source = user.source.value_or(store::MessageSource::Text);
    auto answer = new_message(store::MessageRole::Assistant, store::MessageStatus::Streaming, source);
    // With the old id the UI can restart the answer in its place. If no answer was stored after
    // the message, the new id stays.
    if (old_answer != messages.end())
        answer.id = old_answer->id;
    // Everything behind the owner's last message goes, so the list in the example ends up as
    // question 1, answer 1, question 2 and the new empty answer.
    messages.erase(after, messages.end());
    messages.push_back(answer);
    // Saved before the event and the launch, so a failed write ends the retry with nothing
    // announced or started. The message is already stored at this point, which is why this turn
    // gets no Durable.
    CO_TRY(chat::store::save_message(app, conversation));
    session::emit(app, {store::ChatEvent::AssistantStart{id, answer}}, log_target);

    auto text = text_of(user);
    auto turn_text = source == store::MessageSource::Voice ? std::string(voice_prefix) + text : text;
    auto turn = std::make_unique<ChatTurn>();
    // A new id for each repeat, while user_message_id keeps pointing at the stored message. A
    // further retry takes the id of the latest attempt from last_turn for its rewind.
    turn->prompt_uuid = uuid_v4();
    turn->user_line = claude::protocol::user_message_line(turn->prompt_uuid, build_user_content(turn_text, user.attachments));
    turn->user_message_id = user.id;
    turn->source = source;
    turn->started = engine->shared->now();
    turn->book.answer = answer;
    turn->book.conversation_id = id;
    turn->book.last_save = turn->started;
    // Going back is needed just when the engine remembers the last turn, that turn was for this
    // same message, and the message was delivered. In any other case the turn is sent like a new
    // one.
    if (auto last = engine->shared->last_turn(id); last && last->user_message_id == user.id && last->delivered) {
        // Three cases: if the earlier position is unknown, the message is sent again and the model
        // sees it twice; if an assistant message came before it, the session is rewound to that
        // one; if none did, there is nothing to go back to and the turn starts fresh.
        if (!last->before.known)
            log::info(log_target, "repeating the last turn of conversation {} without knowing where its Claude session "
                                  "stood; Claude Code gets the message again", id);
        else if (last->before.last_assistant)
            turn->rewind = Rewind{*last->before.last_assistant, last->prompt_uuid};
        else
            turn->fresh = true;
    }

    nlohmann::ordered_json reply;
    reply["userMessageId"] = user.id;
    reply["assistantMessageId"] = answer.id;
    // Comes last because it gives away the turn and the slot's guard; neither may be used here
    // afterwards.
    core::async::spawn(app, session::launch_turn(engine->shared, std::move(turn), std::move(guard)), "chat turn");
    co_return reply;
}

}  // namespace

void register_commands(core::Dispatcher& dispatcher) {
    // The reply keeps its member order.
    core::add_ordered_coroutine(dispatcher, "chat_send",
                               [](App& app, core::Args args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
                                   // Decoded before chat_send begins, so a malformed request never
                                   // claims the turn slot.
                                   auto input = args.required_with("input", read_input);
                                   if (!input)
                                       co_return std::move(input).release_error();
                                   auto sending = chat_send(app, std::move(input).release_value());
                                   co_return co_await std::move(sending);
                               });
    core::add_ordered_coroutine(dispatcher, "chat_retry",
                               [](App& app, core::Args args) -> asio::awaitable<Result<nlohmann::ordered_json>> {
                                   CO_TRY_ASSIGN(auto id, args.required<std::string>("conversationId"));
                                   auto retrying = chat_retry(app, std::move(id));
                                   co_return co_await std::move(retrying);
                               });
    core::add_coroutine(dispatcher, "chat_stop", [](App& app, core::Args args) -> asio::awaitable<Result<Json>> {
        CO_TRY_ASSIGN(auto id, args.required<std::string>("conversationId"));
        CO_TRY_ASSIGN(auto engine, engine_state(app));
        // The reply is null in every case that gets this far; whether a turn was there to stop is
        // not reported.
        session::stop_turn(*engine, id);
        co_return Json(nullptr);
    });
}

}  // namespace orvo::chat::engine
