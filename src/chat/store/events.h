// The one chat event on "chat://event": every change of the chat model that the UI learns about.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "chat/store/records.h"
#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::chat::store {

inline constexpr char const* chat_event_name = "chat://event";

struct ChatEvent {
    struct UserMessage { std::string conversation_id; ChatMessage message; };
    struct AssistantStart { std::string conversation_id; ChatMessage message; };
    struct Session {
        std::string conversation_id;
        std::string session_id;
        std::optional<std::string> model;
        std::optional<std::string> api_key_source;
    };
    struct TextDelta { std::string conversation_id; std::string message_id; std::string text; };
    struct ThinkingDelta { std::string conversation_id; std::string message_id; std::string text; };
    struct ToolStart { std::string conversation_id; std::string message_id; MessageBlock block; };
    struct ToolEnd {
        std::string conversation_id;
        std::string message_id;
        std::string tool_id;
        ToolStatus status;
        std::optional<std::string> output;
    };
    struct AssistantDone { std::string conversation_id; ChatMessage message; };
    struct Error { std::string conversation_id; std::optional<std::string> message_id; std::string error; };
    // What the reply is waiting for, shown in place of its progress row until it moves on (for instance while
    // Claude Code retries a request it could not send).
    struct Notice { std::string conversation_id; std::string message_id; std::string text; };
    struct ConversationUpdated { ConversationMeta conversation; };

    std::variant<UserMessage, AssistantStart, Session, TextDelta, ThinkingDelta, ToolStart, ToolEnd, AssistantDone,
                 Error, Notice, ConversationUpdated>
        kind;
};

// `type` first, then the kind's fields in order; nones as null.
nlohmann::ordered_json to_json(ChatEvent const& event);

// Broadcasts the event to every window; a failure of the shell comes back to the caller, never retried.
Result<void> emit_event(App& app, ChatEvent const& event);

}  // namespace orvo::chat::store
