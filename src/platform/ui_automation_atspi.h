// The accessibility service over AT-SPI2: every libatspi call runs on one thread of its own.
#pragma once

#include <memory>

#include "platform/ui_automation.h"

namespace orvo::platform {

// Connects to the accessibility bus on first use; without one every window lookup fails.
std::shared_ptr<UiAutomation> make_atspi_automation();

}  // namespace orvo::platform
