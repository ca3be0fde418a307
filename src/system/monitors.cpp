/*
 * Turns the screen service's monitor list into numbered descriptions with usable names and scales,
 * and those descriptions into JSON; an empty list counts as a failure, so a successful result has
 * at least one entry.
 */
#include "system/monitors.h"

#include <nlohmann/json.hpp>

namespace orvo::system {

Result<std::vector<MonitorDesc>> enumerate_monitors(platform::Screen& screen) {
    auto found = screen.monitors();
    if (!found)
        return AppError::coded("screenshot_failed", fmt::format("Couldn't capture the screen: {}", found.error().text()));
    if (found->empty())
        return AppError::coded("screenshot_failed", "No monitor was found to capture.");
    std::vector<MonitorDesc> out;
    for (std::size_t i = 0; i < found->size(); ++i) {
        auto const& m = (*found)[i];
        // A name of only spaces and tabs is replaced, counting from 1 while the index counts from
        // 0: a blank second monitor gets index 1 and the name "Monitor 2".
        auto first = m.name.find_first_not_of(" \t");
        std::string name = first == std::string::npos ? fmt::format("Monitor {}", i + 1) : m.name;
        // A scale of zero or less becomes 1, so users of the description can divide by it.
        out.push_back({static_cast<std::uint32_t>(i), std::move(name), m.x, m.y, m.width, m.height,
                       m.scale > 0 ? m.scale : 1.0f, m.primary});
    }
    return out;
}

nlohmann::json monitors_to_json(std::vector<MonitorDesc> const& monitors) {
    auto list = nlohmann::json::array();
    for (auto const& m : monitors)
        list.push_back({{"index", m.index}, {"name", m.name}, {"x", m.x}, {"y", m.y}, {"width", m.width},
                        {"height", m.height}, {"scaleFactor", m.scale_factor}, {"primary", m.primary}});
    return list;
}

}  // namespace orvo::system
