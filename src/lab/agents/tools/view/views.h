// The read-only lab tools: the memory search over hypotheses, knowledge-base entries, decisions and experiments,
// the record lookup that hands an id to the view of its kind, the experiment view with its result tables, and
// the paged Pine source of the imported indicator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/agents/tools/endpoint.h"
#include "lab/agents/tools/tool_args.h"
#include "lab/research/research.h"
#include "lab/store/experiments.h"

namespace orvo::lab::tools::view {

inline constexpr std::size_t search_query_chars = 200;
inline constexpr std::size_t snippet_chars = 200;
inline constexpr std::int64_t search_default_limit = 20;
inline constexpr std::int64_t search_max_limit = 50;
inline constexpr args::List search_kinds{"kinds", 12, 20};
inline constexpr args::Whole search_limit{"limit", 1, search_max_limit, search_default_limit};
// The summary or one of the lists a backtest view pages through.
inline constexpr std::string_view backtest_sections[] = {"summary", "trades", "monthly", "yearly", "equity"};
// The pages of a backtest's lists.
inline constexpr args::Whole backtest_offset{"offset", 0, 1000000, 0};
inline constexpr args::Whole backtest_limit{"limit", 1, 200, 50};

// One search hit; `rid` orders hits of equal time and is never written out.
struct KbSearchHit {
    std::int64_t rid = 0;
    std::string_view kind;
    std::string id;
    std::string title;
    std::optional<std::string> status;
    std::string snippet;
    std::string created_at;
};

struct KbSearchArgs {
    std::string query;
    std::vector<std::string> kinds;
    std::optional<std::string> status;
    std::int64_t limit = search_default_limit;
};
Checked<KbSearchArgs> read_kb_search_args(nlohmann::json const& args);
// The four searches, merged: {"count", "hits"}; the caller runs on the store lane.
store::StoreResult<nlohmann::json> search_lab_memory(store::LabStore& store, KbSearchArgs const& args);

// The snippet text: white space runs as one blank, trimmed, over 200 characters cut to 199 and "…".
std::string snippet_of(std::string_view text);
// Newest first by the stored time text, equal times by row id, larger first; the first `limit` kept.
void merge_hits(std::vector<KbSearchHit>& hits, std::size_t limit);

ToolAnswer kb_search(LabToolCall const& call);
ToolAnswer kb_get(LabToolCall const& call);
ToolAnswer experiment_get(LabToolCall const& call);
ToolAnswer backtest_get(LabToolCall const& call);
// The condensed result document of the backtest summary; trades, equity and returns are only paged.
nlohmann::json backtest_results_summary(results::BacktestResults const& results);
// One page of a list section: `offset` (below 0 counts as 0) and `limit` (default 50), at most 200 items.
nlohmann::json backtest_page(nlohmann::json const& items, nlohmann::json const& args);

}  // namespace orvo::lab::tools::view

namespace orvo::lab::tools {

inline constexpr std::size_t indicator_page_bytes = 16000;
inline constexpr std::int64_t indicator_max_lines = 2000;
inline constexpr args::Whole indicator_from_line{"fromLine", 1, 1000000, 1};
// Without it, as many lines as fit the page.
inline constexpr args::Whole indicator_lines{"maxLines", 1, indicator_max_lines, std::nullopt};

ToolAnswer indicator_source(LabToolCall const& call);

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::view {

inline constexpr std::size_t result_table_rows = 200;

// An experiment with its result tables (at most 200 rows each, by table name) and its merged warnings.
struct ExperimentResults {
    store::Experiment experiment;
    std::vector<std::string> warnings;
    std::map<std::string, std::vector<nlohmann::json>> tables;
};

// The row's warnings and the tables of the parsed results file; a file of another shape adds nothing.
ExperimentResults collect_result_tables(store::Experiment experiment, std::vector<std::string> warnings,
                                        std::optional<nlohmann::json> const& file);
// The experiment row and its results.json. On the store lane.
Result<ExperimentResults> load_experiment_results(App& app, std::string_view id);

// The rows of one result table an experiment view shows.
inline constexpr args::Whole experiment_rows{"maxRows", 1, static_cast<std::int64_t>(result_table_rows), 50};

}  // namespace orvo::lab::tools::view
