// The X keysym standing for a Windows virtual key (left variants for modifiers); NoSymbol (0) for none.
#pragma once

#include <cstdint>

namespace orvo::platform::detail {

unsigned long virtual_keysym(std::uint32_t vk);

}  // namespace orvo::platform::detail
