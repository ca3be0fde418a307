#include "system/ops/key_combo.h"

#include <algorithm>
#include <string>
#include <vector>

namespace orvo::system::ops {

bool parse_key_combo(std::string_view combo) {
    std::string lower(combo);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= lower.size()) {
        auto end = lower.find('+', start);
        if (end == std::string::npos)
            end = lower.size();
        std::string part = lower.substr(start, end - start);
        auto first = part.find_first_not_of(" \t\r\n\f\v");
        auto last = part.find_last_not_of(" \t\r\n\f\v");
        if (first != std::string::npos)
            parts.push_back(part.substr(first, last - first + 1));
        start = end + 1;
    }
    for (auto const& p : parts)
        if (p == "win" || p == "windows" || p == "meta" || p == "super" || p == "lwin" || p == "rwin")
            return true;
    bool alt = false, tab = false;
    for (auto const& p : parts) {
        if (p == "alt")
            alt = true;
        else if (p == "tab")
            tab = true;
        else if (p != "shift")
            return false;
    }
    return alt && tab;
}

}  // namespace orvo::system::ops
