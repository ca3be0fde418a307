// The file filters of an open-file dialog, read from the page's arguments, and the name patterns that
// match one extension in any letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace orvo::lib::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

inline constexpr std::size_t max_file_filters = 16;
inline constexpr std::size_t max_filter_extensions = 32;
inline constexpr std::size_t max_filter_name_chars = 200;
inline constexpr std::size_t max_extension_chars = 16;

// `filters` of the arguments: absent or null gives none; otherwise a list of {name, extensions}, each
// extension letters and digits only (a leading "." is dropped). Anything else is refused with the reason.
Result<std::vector<FileFilter>> read_file_filters(nlohmann::json const& args);

// "pine" gives "*.[pP][iI][nN][eE]".
std::string extension_pattern(std::string_view extension);

}  // namespace orvo::lib::shell
