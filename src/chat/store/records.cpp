/*
 * Maps the chat records to JSON and back through tables that pair a JSON key with a struct member
 * and a codec. Reading goes from text to a `Node` tree and then through `json_record::read` with
 * the record's table; writing runs the same table the other way into ordered JSON. Message blocks
 * take one more step, as their `type` key picks the table. The rendering part joins whole files
 * from pieces rendered earlier, and the result has to equal one pretty dump of the whole value,
 * which ties it to the order of the table fields.
 */
#include "chat/store/records.h"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "common/verify.h"

namespace orvo::chat::store {
namespace {

using json_record::Codec;
using json_record::member;
using json_record::Need;
using json_record::Table;
using jdoc::Node;
using jdoc::wording;
using ojson = nlohmann::ordered_json;

// Apart from `block_names`, each array follows the order of its enum in records.h: `to_text`
// indexes it with the enum value and `read_variant` casts the position back.
// `MessageStatus::Error` is 2 and `status_names[2]` is "error"; a new enumerator put in the middle
// of one side only would shift all names after it.
constexpr std::array<std::string_view, 2> role_names{"user", "assistant"};
constexpr std::array<std::string_view, 4> status_names{"complete", "streaming", "error", "stopped"};
constexpr std::array<std::string_view, 3> source_names{"text", "voice", "automation"};
constexpr std::array<std::string_view, 5> tool_status_names{"pending", "running", "done", "error", "denied"};
constexpr std::array<std::string_view, 4> kind_names{"image", "pdf", "text", "other"};
// No enum stands behind these. `read_block` compares the positions 0, 1 and 2 itself, and
// `to_json` writes the same three words as tags, so a change here has to be made in both.
constexpr std::array<std::string_view, 3> block_names{"text", "thinking", "tool"};

template <std::size_t N>
AppError unknown_variant(Node const& node, std::string_view value, std::array<std::string_view, N> const& names) {
    // The last name is joined with "or", the ones before it with commas: the three block names
    // give "`text`, `thinking` or `tool`", the two roles "`user` or `assistant`".
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) expected += i + 1 == N ? " or " : ", ";
        expected += fmt::format("`{}`", names[i]);
    }
    return json_doc::error_at(node, fmt::format("unknown variant `{}`, expected {}", value, expected));
}

// Compares exactly, case included, and casts the matching position to `E`: "done" is at 2 in
// `tool_status_names`, which is `ToolStatus::Done`. A value of another JSON type and a string that
// matches no name are told apart in the error.
template <class E, std::size_t N>
Result<E> read_variant(Node const& node, std::array<std::string_view, N> const& names) {
    if (node.kind != Node::Kind::String) return json_record::invalid_type(node, "a string naming a variant", wording);
    for (std::size_t i = 0; i < N; ++i)
        if (node.string == names[i]) return static_cast<E>(i);
    return unknown_variant(node, node.string, names);
}

// The reading half keeps a reference to `names`, so the array must outlive the codec. The constant
// arrays above do; a local array would leave it dangling.
template <class E, std::size_t N>
Codec<E> variant(std::array<std::string_view, N> const& names) {
    return {[&names](Node const& n, json_record::Wording const&) { return read_variant<E>(n, names); },
            [](E const& v) { return ojson(to_text(v)); }};
}

// Objects at this level are initialized in the order they are defined in the file, so `text` has
// to stay above `optional_text`, which is built from it.
Codec<std::string> const text = json_record::text();
Codec<std::optional<std::string>> const optional_text = json_record::optional(text);
Codec<std::uint64_t> const u64 = json_record::unsigned_integer(UINT64_MAX, "u64");

// Like the other tables, this one is a local static, built on the first call and shared from then
// on. The cost codec borrows the reading half of the usual optional number and replaces only the
// writing half, because JSON has no notation for NaN or infinity.
Table<Usage> const& usage_table() {
    // A cost that is not a finite number is written as null.
    static Codec<std::optional<double>> const cost{
        json_record::optional(json_record::number()).read,
        [](std::optional<double> const& v) { return v && std::isfinite(*v) ? ojson(*v) : ojson(nullptr); }};
    static Table<Usage> const table{"struct Usage", wording,
                                    {member("inputTokens", &Usage::input_tokens, u64, Need::Required),
                                     member("outputTokens", &Usage::output_tokens, u64, Need::Required),
                                     member("costUsd", &Usage::cost_usd, cost),
                                     member("durationMs", &Usage::duration_ms, json_record::optional(u64))}};
    return table;
}

// Attachments are read in the order their members are given.
Table<Attachment> const& attachment_table() {
    using A = Attachment;
    // The flag is set on a copy, so the tables that use the shared `wording` are not affected.
    auto in_text_order = wording;
    in_text_order.text_order = true;
    static Table<A> const table{"struct Attachment", in_text_order,
                                {member("id", &A::id, text, Need::Required),
                                 member("name", &A::name, text, Need::Required),
                                 member("path", &A::path, text, Need::Required),
                                 member("mime", &A::mime, text, Need::Required),
                                 member("size", &A::size, u64, Need::Required),
                                 member("kind", &A::kind, variant<AttachmentKind>(kind_names), Need::Required)}};
    return table;
}

// Text and thinking blocks have the same single member, and each type gets its own static table
// from this template. `B` needs a string member called `text`.
template <class B>
Table<B> const& text_block_table() {
    static Table<B> const table{"internally tagged enum MessageBlock", wording,
                                {member("text", &B::text, text, Need::Required)}};
    return table;
}

// The table has no entry for `type`: `tagged` adds that key on writing, and `read_block` has
// looked at it before this table is used.
Table<ToolBlock> const& tool_block_table() {
    using T = ToolBlock;
    static Table<T> const table{"internally tagged enum MessageBlock", wording,
                                {member("id", &T::id, text, Need::Required),
                                 member("name", &T::name, text, Need::Required),
                                 member("title", &T::title, text, Need::Required),
                                 member("input", &T::input, json_record::any(), Need::Required),
                                 member("status", &T::status, variant<ToolStatus>(tool_status_names), Need::Required),
                                 member("output", &T::output, optional_text, Need::WrittenWhenSet)}};
    return table;
}

// The block's type first, then the members of its kind.
template <class B>
ojson tagged(std::string_view type, B const& block, Table<B> const& table) {
    // An ordered object keeps its keys in the order they were inserted, so setting `type` before
    // the copy is what puts it first: a text block holding "hi" becomes
    // {"type":"text","text":"hi"}. The values can be moved out because `members` is local.
    ojson out = ojson::object();
    out["type"] = type;
    auto members = json_record::write(block, table);
    for (auto& [key, value] : members.items()) out[key] = std::move(value);
    return out;
}

// Lets a list of blocks be read and written like any other list, though a variant has no table of
// its own. Both halves go through the public functions, so a block inside a message and a block on
// its own have the same form.
Codec<MessageBlock> const block{[](Node const& n, json_record::Wording const&) { return read_block(n); },
                                [](MessageBlock const& b) { return to_json(b); }};

// The order of the entries is the order of the keys in the files and events. Attachments and usage
// are nested by naming their table functions.
Table<ChatMessage> const& message_table() {
    using M = ChatMessage;
    static Table<M> const table{
        "struct ChatMessage",
        wording,
        {member("id", &M::id, text, Need::Required),
         member("role", &M::role, variant<MessageRole>(role_names), Need::Required),
         member("createdAt", &M::created_at, text, Need::Required),
         member("blocks", &M::blocks, json_record::list(block), Need::Required),
         member("attachments", &M::attachments, json_record::list(json_record::record(attachment_table))),
         member("status", &M::status, variant<MessageStatus>(status_names), Need::Required),
         member("error", &M::error, optional_text),
         member("source", &M::source, json_record::optional(variant<MessageSource>(source_names))),
         member("usage", &M::usage, json_record::optional(json_record::record(usage_table)))}};
    return table;
}

// The one list of summary fields, used by the index through `meta_table` and by the conversation
// files through `conversation_table`. A field added here appears in both.
std::vector<json_record::Field<ConversationMeta>> const& meta_fields() {
    using M = ConversationMeta;
    static std::vector<json_record::Field<M>> const fields{
        member("id", &M::id, text, Need::Required),
        member("title", &M::title, text, Need::Required),
        member("createdAt", &M::created_at, text, Need::Required),
        member("updatedAt", &M::updated_at, text, Need::Required),
        member("projectId", &M::project_id, optional_text),
        member("pinned", &M::pinned, json_record::boolean()),
        member("messageCount", &M::message_count, json_record::unsigned_as<std::uint32_t>("u32")),
        member("preview", &M::preview, text),
        member("claudeSessionId", &M::claude_session_id, optional_text),
        member("cwd", &M::cwd, text),
        member("model", &M::model, optional_text)};
    return fields;
}

Table<ConversationMeta> const& meta_table() {
    static Table<ConversationMeta> const table{"struct ConversationMeta", wording, meta_fields()};
    return table;
}

// A conversation file is its summary's members followed by the messages.
Table<Conversation> const& conversation_table() {
    // `lift` makes the summary's fields reach through `Conversation::meta`, so they stand at the
    // top level of the file and not under a key of their own. `messages` has to stay last, since
    // `render_conversation_file` adds it after the summary by hand.
    static Table<Conversation> const table = [] {
        Table<Conversation> t{"struct Conversation", wording, json_record::lift(&Conversation::meta, meta_fields())};
        t.fields.push_back(member("messages", &Conversation::messages,
                                  json_record::list(json_record::record(message_table))));
        return t;
    }();
    return table;
}

Codec<std::vector<ConversationMeta>> const index = json_record::list(json_record::record(meta_table));
Codec<std::vector<Attachment>> const attachments = json_record::list(json_record::record(attachment_table));

}  // namespace

// These five index without a range check, so the value must be one of the enumerators; a number
// cast to the enum from elsewhere could read past the array.
std::string_view to_text(MessageRole value) { return role_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(MessageStatus value) { return status_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(MessageSource value) { return source_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(ToolStatus value) { return tool_status_names[static_cast<std::size_t>(value)]; }
std::string_view to_text(AttachmentKind value) { return kind_names[static_cast<std::size_t>(value)]; }

// The names repeat the keys of `attachment_table` and have to be kept equal to them. A key such as
// "ID" or "Size" gives `Unknown`.
Attachment::Field Attachment::field_id(std::string_view key) {
    if (key == "id") return Field::Id;
    if (key == "name") return Field::Name;
    if (key == "path") return Field::Path;
    if (key == "mime") return Field::Mime;
    if (key == "size") return Field::Size;
    if (key == "kind") return Field::Kind;
    return Field::Unknown;
}

ojson to_json(Usage const& usage) { return json_record::write(usage, usage_table()); }
ojson to_json(Attachment const& a) { return json_record::write(a, attachment_table()); }

// The tags must be the words in `block_names`, or `read_block` would refuse what was written here.
// Once the first two kinds are ruled out, `std::get` can rely on a tool block.
ojson to_json(MessageBlock const& block) {
    if (auto const* text = std::get_if<TextBlock>(&block)) return tagged("text", *text, text_block_table<TextBlock>());
    if (auto const* thinking = std::get_if<ThinkingBlock>(&block))
        return tagged("thinking", *thinking, text_block_table<ThinkingBlock>());
    return tagged("tool", std::get<ToolBlock>(block), tool_block_table());
}

ojson to_json(ChatMessage const& m) { return json_record::write(m, message_table()); }
ojson to_json(ConversationMeta const& m) { return json_record::write(m, meta_table()); }
ojson to_json(Conversation const& c) { return json_record::write(c, conversation_table()); }
ojson to_json(std::vector<ConversationMeta> const& metas) { return index.write(metas); }

Result<Usage> read_usage(Node const& node) { return json_record::read(node, usage_table()); }
Result<Attachment> read_attachment(Node const& node) { return json_record::read(node, attachment_table()); }

Result<MessageBlock> read_block(Node const& node) {
    // The type check comes first because only an object has members to search for `type`.
    if (node.kind != Node::Kind::Object)
        return json_record::invalid_type(node, "internally tagged enum MessageBlock", wording);
    auto const* type = node.find("type");
    if (!type) return json_record::detail::missing(node, "type", wording);
    // Reads the tag as its position in `block_names`: "thinking" gives 1. An unknown tag ends here
    // with an error that lists the three valid ones.
    auto kind = TRY(read_variant<int>(*type, block_names));
    // The table gets the whole object, `type` included; that key is skipped like any other the
    // table does not know.
    if (kind == 0) return MessageBlock(TRY(json_record::read(node, text_block_table<TextBlock>())));
    if (kind == 1) return MessageBlock(TRY(json_record::read(node, text_block_table<ThinkingBlock>())));
    return MessageBlock(TRY(json_record::read(node, tool_block_table())));
}

Result<ChatMessage> read_message(Node const& node) { return json_record::read(node, message_table()); }
Result<ConversationMeta> read_meta(Node const& node) { return json_record::read(node, meta_table()); }
Result<Conversation> read_conversation(Node const& node) { return json_record::read(node, conversation_table()); }
Result<std::vector<ConversationMeta>> read_index(Node const& node) { return index.read(node, wording); }

// A tree made from an already parsed value has no positions, so errors from here carry their text
// alone.
Result<std::vector<Attachment>> read_attachments(nlohmann::json const& value) {
    return attachments.read(json_doc::from_json(value), wording);
}

// A syntax error and a record error both come back through the same result, each with the place in
// the text where it arose.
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

namespace {

// A pretty rendering moved `indent` to the right, as it stands inside a list at that depth.
std::string indented(std::string const& text, std::string_view indent) {
    // The reserve is a guess at the growth and affects speed only. The first line gets its indent
    // here, the later ones in the loop.
    std::string out;
    out.reserve(text.size() + text.size() / 4 + indent.size());
    out += indent;
    // A rendered string never holds a raw line break, so every one starts a line to indent.
    std::size_t from = 0;
    // Copies up to and including each line break, then adds the indent for the line that follows.
    // With two spaces, "{\n}" becomes "  {\n  }".
    for (auto at = text.find('\n'); at != std::string::npos; from = at + 1, at = text.find('\n', from)) {
        out.append(text, from, at + 1 - from);
        out += indent;
    }
    out.append(text, from);
    return out;
}

}  // namespace

// A message lies two levels deep in its file, inside the object and its list, hence four spaces.
// An index entry lies one level deep and gets two.
std::string render_file_message(ChatMessage const& message) { return indented(render_pretty(to_json(message)), "    "); }

std::string render_index_entry(ConversationMeta const& meta) { return indented(render_pretty(to_json(meta)), "  "); }

namespace {

// Appends a non-empty list of rendered items as the pretty form writes it, its closing bracket indented by
// `closing_indent`.
void append_list(std::string& text, std::vector<std::string> const& items, std::string_view closing_indent) {
    // The 4 covers "[\n" before the items, the line break after them and the "]"; the 2 for each
    // item covers ",\n".
    std::size_t size = text.size() + closing_indent.size() + 4;
    for (auto const& item : items)
        size += item.size() + 2;
    text.reserve(size);
    text += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ",\n";
        text += items[i];
    }
    text += '\n';
    text += closing_indent;
    text += ']';
}

}  // namespace

// An empty list is dumped as "[]" on one line, a form `append_list` cannot give.
std::string render_index_file(std::vector<std::string> const& entries) {
    if (entries.empty())
        return "[]";
    std::string text;
    append_list(text, entries, "");
    return text;
}

std::string render_conversation_file(ConversationMeta const& meta, std::vector<std::string> const& messages) {
    auto value = to_json(meta);
    // A new key goes to the end of an ordered object, so the rendering ends with `"messages": []`
    // and the closing brace.
    value["messages"] = ojson::array();
    auto text = render_pretty(value);
    if (messages.empty())
        return text;
    constexpr std::string_view empty_list = "[]\n}";
    // The cut below removes a fixed number of bytes, so the ending is checked first. What stays
    // ends in `"messages": `, to which the list and the closing brace are added.
    ORVO_VERIFY(text.ends_with(empty_list));
    text.resize(text.size() - empty_list.size());
    append_list(text, messages, "  ");
    text += "\n}";
    return text;
}

// An indent of -1 puts everything on one line. Invalid UTF-8 is replaced here too, so an event is
// not lost to an exception.
std::string render_compact(ojson const& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvo::chat::store
