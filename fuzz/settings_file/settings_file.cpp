// settings.json: the strict reader; settings it reads are written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/types.h"

using orvo::Settings;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto read = Settings::deserialize(text);
    if (!read) {
        (void)read.error().text();
        return 0;
    }
    auto again = Settings::deserialize(Settings::to_pretty_json(*read));
    if (!again || !(*again == *read)) __builtin_trap();
    return 0;
}
