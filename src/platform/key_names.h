// Key names as the shortcut recorder writes them: the name table shared by parsing ("Ctrl+Shift+K"), by
// the record display and by the global shortcuts, and the parser of one name into its virtual-key code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvo::platform {

struct KeyName {
    std::string_view name;
    std::uint16_t vk;
};

// In lookup order; names compare without regard to ASCII case.
std::span<KeyName const> key_names();

// A trimmed token's key code, or the owner-facing reason it is none.
std::variant<std::uint16_t, std::string> parse_key(std::string_view token);

}  // namespace orvo::platform
