#include "chat/store/records.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

namespace orvo::chat {
namespace {

using jdoc::Fields;
using jdoc::Node;
using ojson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> role_names{"user", "assistant"};
constexpr std::array<std::string_view, 4> status_names{"complete", "streaming", "error", "stopped"};
constexpr std::array<std::string_view, 3> source_names{"text", "voice", "automation"};
constexpr std::array<std::string_view, 5> tool_status_names{"pending", "running", "done", "error", "denied"};
constexpr std::array<std::string_view, 4> kind_names{"image", "pdf", "text", "other"};
constexpr std::array<std::string_view, 3> block_names{"text", "thinking", "tool"};

template <std::size_t N>
AppError unknown_variant(Node const& node, std::string_view value, std::array<std::string_view, N> const& names) {
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) expected += i + 1 == N ? " or " : ", ";
        expected += fmt::format("`{}`", names[i]);
    }
    return json_doc::error_at(node, fmt::format("unknown variant `{}`, expected {}", value, expected));
}

template <class E, std::size_t N>
Result<E> read_variant(Node const& node, std::array<std::string_view, N> const& names) {
    if (node.kind != Node::Kind::String) return jdoc::invalid_type(node, "a string naming a variant");
    for (std::size_t i = 0; i < N; ++i)
        if (node.string == names[i]) return static_cast<E>(i);
    return unknown_variant(node, node.string, names);
}

template <class E, std::size_t N>
Result<E> required_variant(Fields const& fields, std::string_view key, std::array<std::string_view, N> const& names) {
    auto const* node = fields.find(key);
    if (!node) return fields.missing(key);
    return read_variant<E>(*node, names);
}

ojson optional_text(std::optional<std::string> const& value) { return value ? ojson(*value) : ojson(nullptr); }

}  // namespace

std::string_view to_text(MessageRole value) { return role_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(MessageStatus value) { return status_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(MessageSource value) { return source_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(ToolStatus value) { return tool_status_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(AttachmentKind value) { return kind_names[static_cast<std::size_t>(value)]; }

Attachment::Field Attachment::field_id(std::string_view key) {
    if (key == "id") return Field::Id;
    if (key == "name") return Field::Name;
    if (key == "path") return Field::Path;
    if (key == "mime") return Field::Mime;
    if (key == "size") return Field::Size;
    if (key == "kind") return Field::Kind;
    return Field::Unknown;
}

ojson to_json(Usage const& usage) {
    ojson out = ojson::object();
    out["inputTokens"] = usage.input_tokens;
    out["outputTokens"] = usage.output_tokens;
    out["costUsd"] = usage.cost_usd && std::isfinite(*usage.cost_usd) ? ojson(*usage.cost_usd) : ojson(nullptr);
    out["durationMs"] = usage.duration_ms ? ojson(*usage.duration_ms) : ojson(nullptr);
    return out;
}

ojson to_json(Attachment const& a) {
    ojson out = ojson::object();
    out["id"] = a.id;
    out["name"] = a.name;
    out["path"] = a.path;
    out["mime"] = a.mime;
    out["size"] = a.size;
    out["kind"] = to_text(a.kind);
    return out;
}

ojson to_json(MessageBlock const& block) {
    ojson out = ojson::object();
    if (auto const* text = std::get_if<TextBlock>(&block)) {
        out["type"] = "text";
        out["text"] = text->text;
    } else if (auto const* thinking = std::get_if<ThinkingBlock>(&block)) {
        out["type"] = "thinking";
        out["text"] = thinking->text;
    } else {
        auto const& tool = std::get<ToolBlock>(block);
        out["type"] = "tool";
        out["id"] = tool.id;
        out["name"] = tool.name;
        out["title"] = tool.title;
        out["input"] = ojson(tool.input);
        out["status"] = to_text(tool.status);
        if (tool.output) out["output"] = *tool.output;
    }
    return out;
}

ojson to_json(ChatMessage const& m) {
    ojson out = ojson::object();
    out["id"] = m.id;
    out["role"] = to_text(m.role);
    out["createdAt"] = m.created_at;
    out["blocks"] = ojson::array();
    for (auto const& block : m.blocks) out["blocks"].push_back(to_json(block));
    out["attachments"] = ojson::array();
    for (auto const& a : m.attachments) out["attachments"].push_back(to_json(a));
    out["status"] = to_text(m.status);
    out["error"] = optional_text(m.error);
    out["source"] = m.source ? ojson(to_text(*m.source)) : ojson(nullptr);
    out["usage"] = m.usage ? to_json(*m.usage) : ojson(nullptr);
    return out;
}

ojson to_json(ConversationMeta const& m) {
    ojson out = ojson::object();
    out["id"] = m.id;
    out["title"] = m.title;
    out["createdAt"] = m.created_at;
    out["updatedAt"] = m.updated_at;
    out["projectId"] = optional_text(m.project_id);
    out["pinned"] = m.pinned;
    out["messageCount"] = m.message_count;
    out["preview"] = m.preview;
    out["claudeSessionId"] = optional_text(m.claude_session_id);
    out["cwd"] = m.cwd;
    out["model"] = optional_text(m.model);
    return out;
}

ojson to_json(Conversation const& c) {
    ojson out = to_json(c.meta);
    out["messages"] = ojson::array();
    for (auto const& m : c.messages) out["messages"].push_back(to_json(m));
    return out;
}

ojson to_json(std::vector<ConversationMeta> const& metas) {
    ojson out = ojson::array();
    for (auto const& m : metas) out.push_back(to_json(m));
    return out;
}

Result<Usage> read_usage(Node const& node) {
    auto f = TRY(Fields::open(node, "struct Usage"));
    Usage u;
    u.input_tokens = TRY(f.unsigned_int("inputTokens", UINT64_MAX, "u64"));
    u.output_tokens = TRY(f.unsigned_int("outputTokens", UINT64_MAX, "u64"));
    u.cost_usd = TRY(f.optional_number("costUsd"));
    u.duration_ms = TRY(f.optional_unsigned("durationMs"));
    return u;
}

Result<Attachment> read_attachment(Node const& node) {
    auto f = TRY(Fields::open(node, "struct Attachment"));
    Attachment a;
    bool seen[6] = {};
    for (auto const& [key, value] : node.members) {
        auto field = Attachment::field_id(key);
        switch (field) {
        case Attachment::Field::Id: a.id = TRY(jdoc::read_text(value)); break;
        case Attachment::Field::Name: a.name = TRY(jdoc::read_text(value)); break;
        case Attachment::Field::Path: a.path = TRY(jdoc::read_text(value)); break;
        case Attachment::Field::Mime: a.mime = TRY(jdoc::read_text(value)); break;
        case Attachment::Field::Size: a.size = TRY(jdoc::read_unsigned(value, UINT64_MAX, "u64")); break;
        case Attachment::Field::Kind: a.kind = TRY(read_variant<AttachmentKind>(value, kind_names)); break;
        case Attachment::Field::Unknown: continue;
        }
        seen[static_cast<int>(field)] = true;
    }
    static constexpr std::string_view keys[] = {"id", "name", "path", "mime", "size", "kind"};
    for (int i = 0; i < 6; ++i)
        if (!seen[i]) return f.missing(keys[i]);
    return a;
}

Result<MessageBlock> read_block(Node const& node) {
    auto f = TRY(Fields::open(node, "internally tagged enum MessageBlock"));
    auto const* type = f.find("type");
    if (!type) return f.missing("type");
    auto kind = TRY(read_variant<int>(*type, block_names));
    if (kind == 0) return MessageBlock(TextBlock{TRY(f.text("text"))});
    if (kind == 1) return MessageBlock(ThinkingBlock{TRY(f.text("text"))});
    ToolBlock tool;
    tool.id = TRY(f.text("id"));
    tool.name = TRY(f.text("name"));
    tool.title = TRY(f.text("title"));
    auto const* input = f.find("input");
    if (!input) return f.missing("input");
    tool.input = json_doc::to_json(*input);
    tool.status = TRY(required_variant<ToolStatus>(f, "status", tool_status_names));
    tool.output = TRY(f.optional_text("output"));
    return MessageBlock(std::move(tool));
}

Result<ChatMessage> read_message(Node const& node) {
    auto f = TRY(Fields::open(node, "struct ChatMessage"));
    ChatMessage m;
    m.id = TRY(f.text("id"));
    m.role = TRY(required_variant<MessageRole>(f, "role", role_names));
    m.created_at = TRY(f.text("createdAt"));
    m.blocks = TRY(f.list<MessageBlock>("blocks", jdoc::Presence::Required, read_block));
    m.attachments = TRY(f.list<Attachment>("attachments", jdoc::Presence::DefaultEmpty, read_attachment));
    m.status = TRY(required_variant<MessageStatus>(f, "status", status_names));
    m.error = TRY(f.optional_text("error"));
    if (auto const* source = f.find("source"); source && !source->is_null())
        m.source = TRY(read_variant<MessageSource>(*source, source_names));
    if (auto const* usage = f.find("usage"); usage && !usage->is_null())
        m.usage = TRY(read_usage(*usage));
    return m;
}

namespace {

Result<ConversationMeta> read_meta_fields(Fields const& f) {
    ConversationMeta m;
    m.id = TRY(f.text("id"));
    m.title = TRY(f.text("title"));
    m.created_at = TRY(f.text("createdAt"));
    m.updated_at = TRY(f.text("updatedAt"));
    m.project_id = TRY(f.optional_text("projectId"));
    m.pinned = TRY(f.boolean_or("pinned", false));
    if (f.find("messageCount"))
        m.message_count = static_cast<std::uint32_t>(TRY(f.unsigned_int("messageCount", UINT32_MAX, "u32")));
    m.preview = TRY(f.text_or("preview", ""));
    m.claude_session_id = TRY(f.optional_text("claudeSessionId"));
    m.cwd = TRY(f.text_or("cwd", ""));
    m.model = TRY(f.optional_text("model"));
    return m;
}

}  // namespace

Result<ConversationMeta> read_meta(Node const& node) {
    auto f = TRY(Fields::open(node, "struct ConversationMeta"));
    return read_meta_fields(f);
}

Result<Conversation> read_conversation(Node const& node) {
    auto f = TRY(Fields::open(node, "struct Conversation"));
    Conversation c;
    c.meta = TRY(read_meta_fields(f));
    c.messages = TRY(f.list<ChatMessage>("messages", jdoc::Presence::DefaultEmpty, read_message));
    return c;
}

Result<std::vector<ConversationMeta>> read_index(Node const& node) {
    if (node.kind != Node::Kind::Array) return jdoc::invalid_type(node, "a sequence");
    std::vector<ConversationMeta> out;
    out.reserve(node.items.size());
    for (auto const& item : node.items) out.push_back(TRY(read_meta(item)));
    return out;
}

Result<std::vector<Attachment>> read_attachments(nlohmann::json const& value) {
    auto node = json_doc::from_json(value);
    if (node.kind != Node::Kind::Array) return jdoc::invalid_type(node, "a sequence");
    std::vector<Attachment> out;
    for (auto const& item : node.items) out.push_back(TRY(read_attachment(item)));
    return out;
}

Result<Conversation> parse_conversation(std::string_view text) {
    auto node = TRY(jdoc::parse(text));
    return read_conversation(node);
}

Result<std::vector<ConversationMeta>> parse_index(std::string_view text) {
    auto node = TRY(jdoc::parse(text));
    return read_index(node);
}

std::string render_pretty(ojson const& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string render_compact(ojson const& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvo::chat
