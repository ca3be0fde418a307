// settings.json: the strict reader; settings it reads, once normalised as a load does, are written back and
// read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/normalize.h"
#include "settings/types.h"

using orvo::Settings;

namespace {
// A number beyond the 32-bit range is read as an infinity, which is written as null: a load normalises it
// to the setting's default before anything is written.
void normalise(Settings& settings) { orvo::settings::normalize(settings, "/home/owner/Orvo"); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto read = Settings::deserialize(text);
    if (!read) {
        (void)read.error().text();
        return 0;
    }
    normalise(*read);
    auto again = Settings::deserialize(Settings::to_pretty_json(*read));
    if (!again) __builtin_trap();
    normalise(*again);
    if (!(*again == *read)) __builtin_trap();
    return 0;
}
