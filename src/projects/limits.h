// How long the texts of a project may be, in characters (Unicode scalar values), each with its reason.
// Texts past a cut length are shortened; texts past a refusal limit are refused with `invalid_input`.
#pragma once

#include <cstddef>

namespace orvo::projects::limits {

// Cut lengths, applied silently (the name is refused instead).
inline constexpr std::size_t name = 80;          // a name fits one line of the sidebar
inline constexpr std::size_t glyph = 16;         // a mark is a letter, an emoji or a short sequence of them
inline constexpr std::size_t description = 500;  // a summary of a few sentences, shown in lists

// Refusal limits. Each lies above the length to which the agent's tools cut their input (300, 1000,
// 120, 80 and 4000 characters plus an ellipsis), so that only oversized input from elsewhere meets them.
inline constexpr std::size_t task_title = 500;     // a task is a line or two, not a document
inline constexpr std::size_t memory_text = 2000;   // a remembered fact is a sentence or a short paragraph
inline constexpr std::size_t link_label = 200;     // a link's label is shown on one line
inline constexpr std::size_t link_url = 8000;      // room for any web address a person keeps
inline constexpr std::size_t action_label = 200;   // a quick action's label is a button caption
inline constexpr std::size_t action_value = 8000;  // an address, a command line or a prompt of a few paragraphs
// Notes go into chats as excerpts and the whole projects file is rewritten at every save: about fifty
// pages of text is far beyond notes written by hand, yet keeps every save small.
inline constexpr std::size_t notes = 100'000;

}  // namespace orvo::projects::limits
