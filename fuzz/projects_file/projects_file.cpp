// projects.json: the list; one it reads is written as the store writes it, and that text reads again into
// the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "projects/records.h"

namespace projects = orvo::projects;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto list = projects::parse_file(text);
    if (!list) {
        (void)list.error().text();
        return 0;
    }
    auto written = projects::render_file(*list);
    auto again = projects::parse_file(written);
    if (!again || projects::render_file(*again) != written) __builtin_trap();
    return 0;
}
