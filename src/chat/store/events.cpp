/*
 * Turns chat events into JSON and hands them to the app's event channel. `emit_event` is the
 * sending step: it calls `to_json`, which visits the variant in the event and fills one object,
 * and passes the result on under the shared event name. Nothing is kept between calls, so the
 * order events go out in is the order of the `emit_event` calls.
 */
#include "chat/store/events.h"

#include <exception>

#include "core/app.h"

namespace orvo::chat::store {
namespace {

using ojson = nlohmann::ordered_json;

// Gives none as an explicit JSON null, so the key stays in the object and a reader can tell "no
// value" from an empty string, which is kept as "".
ojson nullable(std::optional<std::string> const& value) { return value ? ojson(*value) : ojson(nullptr); }

// Joins several lambdas into one callable whose overloads are picked by argument type, as
// `std::visit` needs. Since none of the lambdas below is generic, a new alternative in `ChatEvent`
// without its own lambda fails to compile rather than being dropped.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler deduce the lambda types from the constructor arguments, which can't be written
// out by name.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

ojson to_json(ChatEvent const& event) {
    // An ordered object keeps keys in the order they are assigned, so the order of the lines in
    // each lambda is the order of the output.
    ojson out = ojson::object();
    std::visit(Overloaded{
                   [&](ChatEvent::UserMessage const& e) {
                       out["type"] = "userMessage";
                       out["conversationId"] = e.conversation_id;
                       out["message"] = to_json(e.message);
                   },
                   [&](ChatEvent::AssistantStart const& e) {
                       out["type"] = "assistantStart";
                       out["conversationId"] = e.conversation_id;
                       out["message"] = to_json(e.message);
                   },
                   [&](ChatEvent::Session const& e) {
                       out["type"] = "session";
                       out["conversationId"] = e.conversation_id;
                       out["sessionId"] = e.session_id;
                       out["model"] = nullable(e.model);
                       out["apiKeySource"] = nullable(e.api_key_source);
                   },
                   [&](ChatEvent::TextDelta const& e) {
                       out["type"] = "textDelta";
                       out["conversationId"] = e.conversation_id;
                       out["messageId"] = e.message_id;
                       out["text"] = e.text;
                   },
                   [&](ChatEvent::ThinkingDelta const& e) {
                       out["type"] = "thinkingDelta";
                       out["conversationId"] = e.conversation_id;
                       out["messageId"] = e.message_id;
                       out["text"] = e.text;
                   },
                   [&](ChatEvent::ToolStart const& e) {
                       out["type"] = "toolStart";
                       out["conversationId"] = e.conversation_id;
                       out["messageId"] = e.message_id;
                       out["block"] = to_json(e.block);
                   },
                   [&](ChatEvent::ToolEnd const& e) {
                       out["type"] = "toolEnd";
                       out["conversationId"] = e.conversation_id;
                       out["messageId"] = e.message_id;
                       out["toolId"] = e.tool_id;
                       out["status"] = to_text(e.status);
                       out["output"] = nullable(e.output);
                   },
                   [&](ChatEvent::AssistantDone const& e) {
                       out["type"] = "assistantDone";
                       out["conversationId"] = e.conversation_id;
                       out["message"] = to_json(e.message);
                   },
                   [&](ChatEvent::Error const& e) {
                       out["type"] = "error";
                       out["conversationId"] = e.conversation_id;
                       // The message id is optional here, unlike in the delta and notice events,
                       // so an error can belong to the conversation as a whole.
                       out["messageId"] = nullable(e.message_id);
                       out["error"] = e.error;
                   },
                   [&](ChatEvent::Notice const& e) {
                       out["type"] = "notice";
                       out["conversationId"] = e.conversation_id;
                       out["messageId"] = e.message_id;
                       out["text"] = e.text;
                   },
                   [&](ChatEvent::ConversationUpdated const& e) {
                       out["type"] = "conversationUpdated";
                       out["conversation"] = to_json(e.conversation);
                   },
               },
               event.kind);
    return out;
}

Result<void> emit_event(App& app, ChatEvent const& event) {
    try {
        // Building the JSON sits inside the `try` as well, so an exception from serialising comes
        // back as the same shell error as one from sending.
        app.events().emit_ordered(chat_event_name, to_json(event));
    } catch (std::exception const& e) {
        return AppError::shell(e.what());
    }
    return ok();
}

}  // namespace orvo::chat::store
