// The strict document reader, with and without a budget of values: a budget may only refuse what the
// unbounded reader takes, the skipping reader agrees with the building one, and a tree read converts to
// a DOM and its repeated keys are found.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_doc.h"

namespace json_doc = orvo::json_doc;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the budget: small ones reach its edge, the largest stands for no bound in practice.
    std::size_t budget = data[0] == 0xff ? std::size_t(1) << 20 : data[0];
    std::string_view text(reinterpret_cast<char const*>(data) + 1, size - 1);
    auto whole = json_doc::parse(text);
    auto bounded = json_doc::parse(text, budget);
    if (bounded && !whole) __builtin_trap();

    orvo::json_scan::Scanner scan(text);
    scan.skip_space();
    bool skipped = !scan.at_end() && static_cast<bool>(json_doc::skip_value(scan, 0));
    if (skipped) scan.skip_space();
    if (static_cast<bool>(whole) != (skipped && scan.at_end())) __builtin_trap();

    if (whole) {
        (void)json_doc::first_repeated_key(*whole);
        (void)json_doc::type_name(*whole);
        auto dom = json_doc::to_json(*whole);
        (void)json_doc::from_json(dom);
    } else {
        (void)whole.error().text();
    }
    return 0;
}
