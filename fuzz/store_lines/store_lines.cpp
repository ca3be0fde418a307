// The append-only logs' lines, automation-log.jsonl and vault-access.jsonl: each line of the input read by
// both readers; a record read is written as its line and reads again into the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "automations/runlog.h"
#include "vault/access_log.h"

namespace runlog = orvo::automations::runlog;
namespace vault = orvo::vault;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (auto entry = runlog::parse_line(line)) {
            auto written = runlog::to_json(*entry).dump();
            auto again = runlog::parse_line(written);
            if (!again || runlog::to_json(*again).dump() != written) __builtin_trap();
        }
        if (auto entry = vault::read_line(line)) {
            auto again = vault::read_line(vault::to_line(*entry));
            if (!again || !(*again == *entry)) __builtin_trap();
        }
    }
    return 0;
}
