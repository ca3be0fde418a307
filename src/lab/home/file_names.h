// File-name checks shared by the readers of the lab's source folders.
#pragma once

#include <string_view>

namespace orvo::lab {

// The text after the last dot of a file name; none ("") when the only dot begins the name or there is none.
inline std::string_view file_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Whether the extension equals `lower` (lower-case ASCII) in any letter case.
inline bool has_extension(std::string_view name, std::string_view lower) {
    auto ext = file_extension(name);
    if (ext.empty() || ext.size() != lower.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace orvo::lab
