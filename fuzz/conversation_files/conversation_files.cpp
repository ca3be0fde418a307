// The conversation store's files: the same bytes as the index and as a conversation file; what either
// reads is written back in the file's layout and reads again into the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "chat/store/records.h"

namespace store = orvo::chat::store;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    if (auto index = store::parse_index(text)) {
        auto written = store::render_pretty(store::to_json(*index));
        auto again = store::parse_index(written);
        if (!again || store::render_pretty(store::to_json(*again)) != written) __builtin_trap();
    }
    if (auto conversation = store::parse_conversation(text)) {
        auto written = store::render_pretty(store::to_json(*conversation));
        auto again = store::parse_conversation(written);
        if (!again || store::render_pretty(store::to_json(*again)) != written) __builtin_trap();
    }
    return 0;
}
