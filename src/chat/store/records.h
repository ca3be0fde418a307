// The chat data model (conversations, their summaries, messages, blocks, attachments, usage) and its one
// JSON form, used for the conversation files, the index, the chat events and the command replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "chat/store/fields.h"
#include "common/result.h"

namespace orvo::chat::store {

enum class MessageRole { User, Assistant };
enum class MessageStatus { Complete, Streaming, Error, Stopped };
enum class MessageSource { Text, Voice, Automation };
enum class ToolStatus { Pending, Running, Done, Error, Denied };
enum class AttachmentKind { Image, Pdf, Text, Other };

std::string_view to_text(MessageRole value);
std::string_view to_text(MessageStatus value);
std::string_view to_text(MessageSource value);
std::string_view to_text(ToolStatus value);
std::string_view to_text(AttachmentKind value);

struct Usage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<double> cost_usd;
    std::optional<std::uint64_t> duration_ms;
};

struct Attachment {
    enum class Field { Id, Name, Path, Mime, Size, Kind, Unknown };
    // Exact, case-sensitive key matching; shared with the reader of the send command's attachments.
    static Field field_id(std::string_view key);

    std::string id;
    std::string name;
    std::string path;
    std::string mime;
    std::uint64_t size = 0;
    AttachmentKind kind = AttachmentKind::Other;
};

struct TextBlock {
    std::string text;
};
struct ThinkingBlock {
    std::string text;
};
struct ToolBlock {
    std::string id;
    std::string name;
    std::string title;
    nlohmann::json input;  // any JSON value, null included
    ToolStatus status = ToolStatus::Pending;
    std::optional<std::string> output;
};
using MessageBlock = std::variant<TextBlock, ThinkingBlock, ToolBlock>;

struct ChatMessage {
    std::string id;
    MessageRole role = MessageRole::User;
    std::string created_at;
    std::vector<MessageBlock> blocks;
    std::vector<Attachment> attachments;
    MessageStatus status = MessageStatus::Complete;
    std::optional<std::string> error;
    std::optional<MessageSource> source;
    std::optional<Usage> usage;
};

struct ConversationMeta {
    std::string id;
    std::string title;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> project_id;
    bool pinned = false;
    std::uint32_t message_count = 0;
    std::string preview;
    std::optional<std::string> claude_session_id;
    std::string cwd;
    std::optional<std::string> model;
    friend bool operator==(ConversationMeta const&, ConversationMeta const&) = default;
};

struct Conversation {
    ConversationMeta meta;
    std::vector<ChatMessage> messages;
};

// Writing: every field in table order; nones as null (a tool block's missing output is left out).
nlohmann::ordered_json to_json(Usage const& usage);
nlohmann::ordered_json to_json(Attachment const& attachment);
nlohmann::ordered_json to_json(MessageBlock const& block);
nlohmann::ordered_json to_json(ChatMessage const& message);
nlohmann::ordered_json to_json(ConversationMeta const& meta);
nlohmann::ordered_json to_json(Conversation const& conversation);
nlohmann::ordered_json to_json(std::vector<ConversationMeta> const& metas);

// Reading: exact keys, unknown keys skipped, required keys enforced, errors placed at their value.
Result<Usage> read_usage(jdoc::Node const& node);
Result<Attachment> read_attachment(jdoc::Node const& node);
Result<MessageBlock> read_block(jdoc::Node const& node);
Result<ChatMessage> read_message(jdoc::Node const& node);
Result<ConversationMeta> read_meta(jdoc::Node const& node);
Result<Conversation> read_conversation(jdoc::Node const& node);
Result<std::vector<ConversationMeta>> read_index(jdoc::Node const& node);
// A list of attachments handed over by the UI.
Result<std::vector<Attachment>> read_attachments(nlohmann::json const& value);

// Whole files: one value, nothing but white space around it.
Result<Conversation> parse_conversation(std::string_view text);
Result<std::vector<ConversationMeta>> parse_index(std::string_view text);

// The files' layout: two-space indent, no final line break.
std::string render_pretty(nlohmann::ordered_json const& value);
// One message as its conversation file holds it: pretty, indented to the depth of the file's message list.
std::string render_file_message(ChatMessage const& message);
// A whole conversation file from its summary and its messages each rendered as above: the bytes
// `render_pretty` gives for the conversation, without rendering the messages again.
std::string render_conversation_file(ConversationMeta const& meta, std::vector<std::string> const& messages);
// One summary as the index file holds it, and the whole index file from such entries: the bytes
// `render_pretty` gives for the list.
std::string render_index_entry(ConversationMeta const& meta);
std::string render_index_file(std::vector<std::string> const& entries);
// Event payloads and replies: no white space between tokens.
std::string render_compact(nlohmann::ordered_json const& value);

}  // namespace orvo::chat::store
