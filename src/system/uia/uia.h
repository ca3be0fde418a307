// Reading the operable elements of another program's window with short ids, and acting on one of them
// later by its id. Both bodies block; they are meant for the accessibility service's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/ui_automation.h"
#include "system/control/desktop.h"

namespace orvo::system::uia {

// The walk's clock: none when the time cannot be read (the walk then goes on).
using Clock = std::function<std::optional<std::chrono::steady_clock::time_point>()>;
Clock steady_clock();

struct TreeRequest {
    std::optional<std::string> window, filter;
    std::optional<std::uint32_t> max_elements;
};
struct ActionRequest {
    std::string element, action;
    std::optional<std::string> value;
};

// The tree object {"window", "count", "truncated", "elements", "note"}; the tree is kept for actions.
Result<nlohmann::json> read_tree(Desktop const& desktop, TreeRequest const& request, Clock const& clock = steady_clock());
// The action object; one holding "clickAt" asks the caller to click there.
Result<nlohmann::json> perform_action(Desktop const& desktop, ActionRequest const& request,
                                      Clock const& clock = steady_clock());

// Empties the kept trees (the id counter goes on).
void forget_trees();

// A managed value that replaces the walk's clock (tests); the program registers none.
struct WalkClock {
    Clock now;
};

}  // namespace orvo::system::uia
