/*
 * Turns Claude Code's parsed output into the stored answer and the chat events that mirror it.
 * Stream events grow the answer piece by piece, complete assistant messages add what was not
 * streamed and set the final tool inputs, and tool results close the tool blocks. All of them
 * change one `AnswerBookkeeping`, in which tool blocks are matched by id, so the same call seen on
 * two paths stays one block. Nothing here takes a lock, so calls for one book must not overlap.
 */
#include "chat/engine/session/assembly.h"

#include <nlohmann/json.hpp>

#include "chat/engine/limits.h"
#include "claude/activity.h"
#include "claude/protocol.h"
#include "common/unicode.h"
#include "common/json_parse.h"

namespace orvo::chat::engine::session {
namespace {

using Json = nlohmann::json;

// Returns null both for a missing key and for a value that is not an object, so lookups on
// malformed output need no check beforehand and do not throw. The pointer refers into `object` and
// is good only while that lives unchanged.
Json const* member(Json const& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A missing or non-string member reads as an empty string, which matches none of the type names
// compared below.
std::string text_of(Json const& object, std::string_view key) {
    auto const* m = member(object, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

// The JSON parser stores non-negative integers as unsigned, but a value built in code from an
// `int` is signed, so both forms are accepted. 2 gives 2 either way; -1, 2.0 and "2" give none,
// and the event is then ignored.
std::optional<std::uint64_t> index_of(Json const& event) {
    auto const* index = member(event, "index");
    if (index && index->is_number_unsigned())
        return index->get<std::uint64_t>();
    if (index && index->is_number_integer() && index->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(index->get<std::int64_t>());
    return std::nullopt;
}

bool is_tool_use(std::string_view type) {
    return type == "tool_use" || type == "mcp_tool_use" || type == "server_tool_use";
}

std::string const& conversation(AnswerBookkeeping const& book) { return book.conversation_id; }
std::string const& message_id(AnswerBookkeeping const& book) { return book.answer.id; }

store::ChatEvent text_delta(AnswerBookkeeping const& book, std::string text) {
    return {store::ChatEvent::TextDelta{conversation(book), message_id(book), std::move(text)}};
}
store::ChatEvent thinking_delta(AnswerBookkeeping const& book, std::string text) {
    return {store::ChatEvent::ThinkingDelta{conversation(book), message_id(book), std::move(text)}};
}

// Searches the whole answer, not just the current message, because a result arrives after the
// message that made the call. It gives a position, not a pointer, since appending a block can move
// the others in memory.
std::optional<std::size_t> find_tool(AnswerBookkeeping const& book, std::string_view id) {
    auto const& blocks = book.answer.blocks;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (auto const* tool = std::get_if<store::ToolBlock>(&blocks[i]); tool && tool->id == id)
            return i;
    return std::nullopt;
}

std::size_t push_tool_block(AnswerBookkeeping& book, std::string id, std::string name, Json input) {
    store::ToolBlock block;
    // The title must be made first: `name` and `input` are moved into the block below.
    block.title = claude::protocol::describe_tool_use(name, input);
    block.id = std::move(id);
    block.name = std::move(name);
    block.input = std::move(input);
    block.status = store::ToolStatus::Running;
    book.answer.blocks.emplace_back(std::move(block));
    return book.answer.blocks.size() - 1;
}

// Gives the start event at most once per tool id. Both the end of a streamed block and the
// complete message call this, and whichever comes first reports the tool. The event carries a copy
// of the block, so the input and title must be set before the call.
std::optional<store::ChatEvent> tool_start_event(AnswerBookkeeping& book, std::size_t position) {
    auto const* tool = std::get_if<store::ToolBlock>(&book.answer.blocks[position]);
    if (!tool || !book.started_tool_ids.insert(tool->id).second)
        return std::nullopt;
    return store::ChatEvent{store::ChatEvent::ToolStart{conversation(book), message_id(book), *tool}};
}

// Finishes a streamed tool block: the collected pieces become its input, then its title is renewed
// and its start reported. For instance, the pieces {"path": and "a.txt"} parse only once they are
// joined.
std::optional<store::ChatEvent> close_block(AnswerBookkeeping& book, std::uint64_t index) {
    auto mapped = book.block_positions.find(index);
    if (mapped == book.block_positions.end())
        return std::nullopt;
    auto position = mapped->second;
    auto partial = book.partial_inputs.find(index);
    if (partial != book.partial_inputs.end()) {
        auto text = std::string(unicode::trim_view(partial->second));
        // Removing the entry marks the block as closed, so `message_stop` does not close it a
        // second time.
        book.partial_inputs.erase(partial);
        if (auto* tool = std::get_if<store::ToolBlock>(&book.answer.blocks[position])) {
            if (text.empty()) {
                tool->input = Json::object();
            } else {
                auto parsed = json_parse::parse_or_discard<Json>(text);
                // Text that does not parse leaves the input the block already had; the complete
                // message can still replace it.
                if (!parsed.is_discarded())
                    tool->input = std::move(parsed);
            }
        }
    }
    // The first title was made from the input known at the block's start, before the pieces had
    // arrived.
    if (auto* tool = std::get_if<store::ToolBlock>(&book.answer.blocks[position]))
        tool->title = claude::protocol::describe_tool_use(tool->name, tool->input);
    return tool_start_event(book, position);
}

void content_block_start(AnswerBookkeeping& book, std::uint64_t index, Json const& block, Events& events) {
    auto type = text_of(block, "type");
    auto& blocks = book.answer.blocks;
    if (type == "text") {
        auto text = text_of(block, "text");
        // The block gets a copy because the text is moved into the event below. An empty block is
        // added too, so that later deltas have a place to go.
        blocks.emplace_back(store::TextBlock{text});
        book.block_positions[index] = blocks.size() - 1;
        if (!text.empty()) {
            events.push_back(text_delta(book, std::move(text)));
            book.unsaved = true;
        }
    } else if (type == "thinking") {
        auto text = text_of(block, "thinking");
        blocks.emplace_back(store::ThinkingBlock{text});
        book.block_positions[index] = blocks.size() - 1;
        if (!text.empty()) {
            events.push_back(thinking_delta(book, std::move(text)));
            book.unsaved = true;
        }
    } else if (is_tool_use(type)) {
        auto id = text_of(block, "id");
        auto const* name = member(block, "name");
        auto const* input = member(block, "input");
        // The block exists already if the complete message came first; it is then mapped to this
        // index instead of being added twice.
        auto position = find_tool(book, id);
        if (!position)
            position = push_tool_block(book, id, name && name->is_string() ? name->get<std::string>() : "tool",
                                       input && input->is_object() ? *input : Json::object());
        book.block_positions[index] = *position;
        // This entry, even while empty, marks the tool block as open: pieces are collected and the
        // block is closed only for an index that has one. No event is sent yet, because the input
        // is still incomplete.
        book.partial_inputs[index] = std::string();
        book.unsaved = true;
    }
}

void content_block_delta(AnswerBookkeeping& book, std::uint64_t index, Json const& delta, Events& events) {
    auto type = text_of(delta, "type");
    auto& blocks = book.answer.blocks;
    if (type == "text_delta") {
        auto text = text_of(delta, "text");
        if (text.empty())
            return;
        auto mapped = book.block_positions.find(index);
        std::size_t position;
        if (mapped != book.block_positions.end()) {
            position = mapped->second;
        } else {
            // A delta whose block start was not seen opens its own text block. The index is
            // recorded, so the next delta adds to that block instead of opening another.
            blocks.emplace_back(store::TextBlock{});
            position = blocks.size() - 1;
            book.block_positions[index] = position;
        }
        if (auto* block = std::get_if<store::TextBlock>(&blocks[position]))
            block->text += text;
        events.push_back(text_delta(book, std::move(text)));
        book.unsaved = true;
    } else if (type == "thinking_delta") {
        auto text = text_of(delta, "thinking");
        if (text.empty())
            return;
        if (auto mapped = book.block_positions.find(index); mapped != book.block_positions.end())
            if (auto* block = std::get_if<store::ThinkingBlock>(&blocks[mapped->second]))
                block->text += text;
        events.push_back(thinking_delta(book, std::move(text)));
        book.unsaved = true;
    } else if (type == "input_json_delta") {
        // A piece can end anywhere inside the JSON, so the pieces are only joined here and parsed
        // when the block closes.
        if (auto partial = book.partial_inputs.find(index); partial != book.partial_inputs.end())
            partial->second += text_of(delta, "partial_json");
    }
}

}  // namespace

Events apply_stream_event(AnswerBookkeeping& book, Json const& event) {
    Events events;
    auto type = text_of(event, "type");
    if (type == "message_start") {
        // Remembered so that `apply_assistant_message` can tell that this message's text has
        // already arrived in pieces.
        if (auto const* message = member(event, "message"))
            if (auto const* id = member(*message, "id"); id && id->is_string())
                book.streamed_message_ids.insert(id->get<std::string>());
        // Indexes count within one message, while positions run through the whole answer. If the
        // first message filled positions 0 and 1, index 0 of the second belongs to position 2, and
        // the old mapping would add its text to the wrong block.
        book.block_positions.clear();
        book.partial_inputs.clear();
    } else if (type == "content_block_start") {
        auto index = index_of(event);
        auto const* block = member(event, "content_block");
        if (index && block && block->is_object())
            content_block_start(book, *index, *block, events);
    } else if (type == "content_block_delta") {
        auto index = index_of(event);
        auto const* delta = member(event, "delta");
        if (index && delta && delta->is_object())
            content_block_delta(book, *index, *delta, events);
    } else if (type == "content_block_stop") {
        // Only tool blocks have an entry in `partial_inputs`; text and thinking blocks need no
        // closing step.
        if (auto index = index_of(event); index && book.partial_inputs.contains(*index))
            if (auto started = close_block(book, *index))
                events.push_back(std::move(*started));
    } else if (type == "message_stop") {
        // Closes tool blocks that got no stop event of their own. The indexes are copied first
        // because `close_block` erases from `partial_inputs`, which must not happen while looping
        // over it.
        std::vector<std::uint64_t> open;
        for (auto const& [index, text] : book.partial_inputs)
            open.push_back(index);
        for (auto index : open)
            if (auto started = close_block(book, index))
                events.push_back(std::move(*started));
    }
    return events;
}

Events apply_assistant_message(AnswerBookkeeping& book, Json const& message) {
    Events events;
    auto const* id = member(message, "id");
    // A message without a string id counts as not streamed, so its text is taken from here.
    bool streamed = id && id->is_string() && book.streamed_message_ids.contains(id->get<std::string>());
    auto const* content = member(message, "content");
    if (!content || !content->is_array())
        return events;
    for (auto const& element : *content) {
        auto type = text_of(element, "type");
        if (type == "text" || type == "thinking") {
            // The deltas have already added this text, and taking it again would show it twice.
            // Tool calls are not skipped, since their id prevents a double and the complete input
            // is wanted.
            if (streamed)
                continue;
            auto text = text_of(element, type == "text" ? "text" : "thinking");
            if (text.empty())
                continue;
            if (type == "text") {
                book.answer.blocks.emplace_back(store::TextBlock{text});
                events.push_back(text_delta(book, std::move(text)));
            } else {
                book.answer.blocks.emplace_back(store::ThinkingBlock{text});
                events.push_back(thinking_delta(book, std::move(text)));
            }
            book.unsaved = true;
        } else if (is_tool_use(type)) {
            auto tool_id = text_of(element, "id");
            auto const* name = member(element, "name");
            auto const* input = member(element, "input");
            Json value = input ? *input : Json::object();
            auto position = find_tool(book, tool_id);
            if (position) {
                auto& tool = std::get<store::ToolBlock>(book.answer.blocks[*position]);
                // The complete input takes the place of whatever the streamed pieces gave, and the
                // title follows it.
                tool.input = std::move(value);
                tool.title = claude::protocol::describe_tool_use(tool.name, tool.input);
            } else {
                position = push_tool_block(book, tool_id, name && name->is_string() ? name->get<std::string>() : "tool",
                                           std::move(value));
            }
            book.unsaved = true;
            // Gives nothing when the closing of the streamed block has already reported this tool.
            if (auto started = tool_start_event(book, *position))
                events.push_back(std::move(*started));
        }
    }
    return events;
}

Events apply_tool_results(AnswerBookkeeping& book, Json const& message) {
    Events events;
    auto const* content = member(message, "content");
    if (!content || !content->is_array())
        return events;
    for (auto const& element : *content) {
        if (!element.is_object() || text_of(element, "type") != "tool_result")
            continue;
        auto tool_id = text_of(element, "tool_use_id");
        auto const* is_error = member(element, "is_error");
        // A missing or non-boolean `is_error` counts as success.
        auto status = is_error && is_error->is_boolean() && is_error->get<bool>() ? store::ToolStatus::Error : store::ToolStatus::Done;
        auto const* result = member(element, "content");
        auto text = claude::protocol::content_text(result ? *result : Json(nullptr), limits::tool_result_chars);
        auto position = find_tool(book, tool_id);
        // A result whose tool is not in this answer has no block to close and is dropped.
        if (!position)
            continue;
        std::optional<std::string> output;
        // A recorded refusal wins over what the result says. If a call was refused with "Not now"
        // and its result comes back flagged as an error, the block still ends as denied with "Not
        // now".
        if (auto refused = book.refused_tools.find(tool_id); refused != book.refused_tools.end()) {
            status = store::ToolStatus::Denied;
            output = refused->second;
        } else if (!text.empty()) {
            output = std::move(text);
        }
        auto& tool = std::get<store::ToolBlock>(book.answer.blocks[*position]);
        tool.status = status;
        // Copied here because the event below takes the text by move.
        tool.output = output;
        book.unsaved = true;
        events.push_back({store::ChatEvent::ToolEnd{conversation(book), message_id(book), tool_id, status, std::move(output)}});
    }
    return events;
}

std::optional<store::ChatEvent> mark_tool_denied(AnswerBookkeeping& book, std::string_view tool_use_id, std::string_view text) {
    // An id that is missing in the output is stored as an empty string, so an empty id here could
    // match an unrelated block.
    if (tool_use_id.empty())
        return std::nullopt;
    // Recorded before the lookup, because the refusal may come before the tool's block exists. No
    // event is given then, and `apply_tool_results` reports the denial when the result arrives.
    book.refused_tools[std::string(tool_use_id)] = std::string(text);
    auto position = find_tool(book, tool_use_id);
    if (!position)
        return std::nullopt;
    auto& tool = std::get<store::ToolBlock>(book.answer.blocks[*position]);
    tool.status = store::ToolStatus::Denied;
    tool.output = std::string(text);
    book.unsaved = true;
    return store::ChatEvent{store::ChatEvent::ToolEnd{conversation(book), message_id(book), std::string(tool_use_id),
                                        store::ToolStatus::Denied, std::string(text)}};
}

// Changes only the status: no event is returned, and an unknown id does nothing.
void mark_tool_pending(AnswerBookkeeping& book, std::string_view tool_use_id) {
    if (auto position = find_tool(book, tool_use_id))
        std::get<store::ToolBlock>(book.answer.blocks[*position]).status = store::ToolStatus::Pending;
}

void mark_tool_running(AnswerBookkeeping& book, std::string_view tool_use_id) {
    // Only a pending tool goes back to running. One that has meanwhile ended as done, failed or
    // denied keeps that status.
    if (auto position = find_tool(book, tool_use_id))
        if (auto& tool = std::get<store::ToolBlock>(book.answer.blocks[*position]); tool.status == store::ToolStatus::Pending)
            tool.status = store::ToolStatus::Running;
}

}  // namespace orvo::chat::engine::session
