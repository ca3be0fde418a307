// Unicode White_Space handling over UTF-8 text: trimming both ends and splitting at runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::lab {

bool is_white_space(char32_t c);
// `text` without the White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);
// The pieces between runs of White_Space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace orvo::lab
