// Semantic versions ("1.4.2", "2.0.0-beta.3"), parsed and ordered.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::updates {

struct Version {
    unsigned long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // the dot-separated pre-release identifiers; empty for a release

    static std::optional<Version> parse(std::string_view text);
    // A pre-release sorts before its release; build metadata ("+…") carries no order.
    std::strong_ordering operator<=>(Version const& other) const;
    bool operator==(Version const& other) const { return (*this <=> other) == 0; }
};

}  // namespace orvo::updates
