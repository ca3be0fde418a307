// The lexical reader under every strict JSON reader: a walk over one value of any shape, bounded in depth,
// through the scanner's own string, number, word, list and object steps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_scan.h"

namespace {

using orvo::Result;
using orvo::json_scan::Scanner;

Result<void> walk(Scanner& scan, std::size_t depth) {
    if (depth > 64) return scan.fail_here("too deep");
    scan.skip_space();
    if (scan.at_end()) return scan.eof("a value");
    std::string text;
    switch (scan.peek()) {
    case '"':
        return scan.string(text);
    case '[':
        return scan.elements([&] { return walk(scan, depth + 1); });
    case '{':
        return scan.members(
            text, [](std::string const&, orvo::json_scan::Position) -> Result<void> { return {}; },
            [&](std::string&) { return walk(scan, depth + 1); });
    case 't':
        return scan.word("true");
    case 'f':
        return scan.word("false");
    case 'n':
        return scan.word("null");
    default: {
        auto number = scan.number();
        if (!number) return std::move(number).release_error();
        return {};
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    for (bool positions : {true, false}) {
        Scanner scan(text, positions);
        auto walked = walk(scan, 0);
        if (!walked) (void)walked.error().text();
        scan.skip_space();
        (void)scan.here();
        (void)scan.last();
    }
    return 0;
}
