// devices.json and controllers.json: the same bytes as either list; what either reads is written back as
// the store writes it and reads again into the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/store/store.h"

namespace store = orvo::remote::store;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    if (auto devices = store::parse_devices(text)) {
        auto written = store::render_devices(*devices);
        auto again = store::parse_devices(written);
        if (!again || store::render_devices(*again) != written) __builtin_trap();
    }
    if (auto controllers = store::parse_controllers(text)) {
        auto written = store::render_controllers(*controllers);
        auto again = store::parse_controllers(written);
        if (!again || store::render_controllers(*again) != written) __builtin_trap();
    }
    return 0;
}
