// The monitors of this desktop in enumeration order, as computer control numbers them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "platform/screen.h"

namespace orvo::system {

struct MonitorDesc {
    std::uint32_t index = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale_factor = 1.0f;
    bool primary = false;
};

// Fails with screenshot_failed "Couldn't capture the screen: {}" or "No monitor was found to capture.".
Result<std::vector<MonitorDesc>> enumerate_monitors(platform::Screen& screen);

nlohmann::json monitors_to_json(std::vector<MonitorDesc> const& monitors);

}  // namespace orvo::system
