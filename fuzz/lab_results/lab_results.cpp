// results.json as a backtest run leaves it, and a worker's trade chart: what the reader takes is written
// and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lab/research/results/reader.h"

namespace results = orvo::lab::results;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    if (auto read = results::read_backtest_results(bytes)) {
        if (!results::read_backtest_results(results::backtest_results_text(*read))) __builtin_trap();
    }
    if (auto chart = results::read_trade_chart(bytes)) {
        std::string written;
        results::write_trade_chart(*chart, written);
        if (!results::read_trade_chart(written)) __builtin_trap();
    }
    return 0;
}
