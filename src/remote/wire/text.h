// Cleaning of texts that cross the remote-control wire: display names, refusal sentences and codes.
// Nothing the other PC sends reaches a log, a file or the screen without passing one of these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::remote::wire {

// False for control characters and the invisible formatting characters a name could hide behind.
bool is_visible_char(char32_t c);
// Visible characters only, at most 64 of them, trimmed; "PC" when nothing is left.
std::string clean_name(std::string_view name);
// White space as plain spaces, visible characters only, at most `max` of them (then "…"), trimmed;
// "Something went wrong." when nothing is left.
std::string clean_text(std::string_view text, std::size_t max);

struct CleanError {
    std::string code;
    std::string message;
};
// The code keeps ASCII letters, digits and "_" (at most 40); the message is cleaned to 300 characters.
CleanError clean_wire_error(std::string_view code, std::string_view message);

}  // namespace orvo::remote::wire
