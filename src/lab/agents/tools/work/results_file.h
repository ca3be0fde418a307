// Loading a backtest's results.json for the tools, the backtest job and the UI: the id's form, the backtest row,
// a size-capped read and the reader, refusing a file that belongs to another backtest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "lab/research/research.h"

namespace orvo {
class App;
}

namespace orvo::lab {

// `invalid_input` unless `id` is `prefix`, "-" and 1 to 12 digits (the prefix being 1 to 4 capital letters):
// "\"{id}\" is not a {what} id ({prefix}-…).".
Result<void> check_record_id(std::string_view id, std::string_view prefix, std::string_view what);

}  // namespace orvo::lab

namespace orvo::lab::tools::work {

namespace codes {
inline constexpr char const* no_results = "no_results";
inline constexpr char const* results_too_large = "results_too_large";
inline constexpr char const* bad_results = "bad_results";
}  // namespace codes

// The most a results file may hold: a larger one is refused before it is opened.
inline constexpr std::uintmax_t results_file_cap = 64u << 20;

// The whole text of {folder}/results.json; none when the file does not exist. Reads at most one byte past the
// cap, so a file that grows after its size was taken is refused too.
Result<std::optional<std::string>> read_results_file(std::filesystem::path const& folder);
// The results of `id`, or `bad_results` for a file that does not read or belongs to another backtest.
Result<results::BacktestResults> parse_results_file(std::string_view id, std::string_view text);
// The results of backtest `id` in the running lab's artifacts folder; `file_bytes`, when given, receives the
// size of the file read (to size an answer written from it).
Result<results::BacktestResults> load_backtest_results(App& app, std::string_view id, std::size_t* file_bytes = nullptr);

}  // namespace orvo::lab::tools::work
