// remote-standing.json: what the reader keeps is written back as the store writes it and reads again into
// the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/store/store.h"

namespace store = orvo::remote::store;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    if (auto standing = store::parse_standing(text)) {
        auto written = store::render_standing(*standing);
        auto again = store::parse_standing(written);
        if (!again || *again != *standing || store::render_standing(*again) != written) __builtin_trap();
    }
    return 0;
}
