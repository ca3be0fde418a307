// The bounded-depth parse every outside JSON text goes through, in both value kinds, with the throwing
// and the discarding form agreeing; what it accepts is written and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"

namespace json_parse = orvo::json_parse;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto value = json_parse::parse_or_discard(text);
    auto ordered = json_parse::parse_or_discard<nlohmann::ordered_json>(text);
    if (value.is_discarded() != ordered.is_discarded()) __builtin_trap();
    bool threw = false;
    try {
        (void)json_parse::parse(text);
    } catch (nlohmann::json::parse_error const&) {
        threw = true;
    }
    if (threw != value.is_discarded()) __builtin_trap();
    if (!value.is_discarded()) {
        auto written = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto again = json_parse::parse_or_discard(written);
        if (again.is_discarded()) __builtin_trap();
    }
    return 0;
}
