// Reading the operable elements of another program's window with short ids, and acting on one of them
// later by its id. Both bodies block; they are meant for the accessibility service's own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "core/clock.h"
#include "platform/ui_automation.h"
#include "system/control/desktop.h"

namespace orvo::system::uia {

struct TreeRequest {
    std::optional<std::string> window, filter;
    std::optional<std::uint32_t> max_elements;
};
struct ActionRequest {
    std::string element, action;
    std::optional<std::string> value;
};

// The tree object {"window", "count", "truncated", "elements", "note"}; the tree is kept for actions.
// The walk stops once it has taken longer than its limit on `clock`'s steady time.
Result<nlohmann::json> read_tree(Desktop const& desktop, TreeRequest const& request, core::Clock& clock);
// The action object; one holding "clickAt" asks the caller to click there.
Result<nlohmann::json> perform_action(Desktop const& desktop, ActionRequest const& request,
                                      core::Clock& clock);

// Empties the kept trees (the id counter goes on).
void forget_trees();

}  // namespace orvo::system::uia
