// The shared rules of the lab tools: argument readers that refuse bad input with one wording for every tool,
// the date, ticker and row rules of the data tools, the holdout that applies to a run, the output caps that
// shorten an answer instead of refusing it, and the one text clipper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lab/agents/tools/tool_args.h"
#include "lab/store/store.h"
#include "lab/store/tasks.h"

namespace orvo::lab {
struct LabRunContext;
}

namespace orvo::lab::tools {

// The sentence a tool hands back to the agent when it refuses or fails.
struct Refusal {
    std::string text;
};
template <class T>
using Checked = Result<T, Refusal>;

// Builds an object from the pairs in order, leaving out null values; a later key replaces an earlier one.
nlohmann::json json_object_skip_nulls(std::vector<std::pair<std::string, nlohmann::json>> pairs);

// The holdout start that applies to a run: its session's mission's, or without one the earliest of any mission.
Checked<std::optional<std::string>> mission_for_run(store::LabStore& store, std::optional<std::string> const& session_id);

// The name of a run's trial family ("lab" without a mission) and its mission id.
struct MissionKey {
    std::string key;
    std::optional<std::string> mission_id;
};
Checked<MissionKey> session_mission_id(store::LabStore& store, std::optional<std::string> const& session_id);

// The task the run is bound to; the caller runs on the store lane.
Checked<store::LabTask> require_task(std::string_view task_id, store::LabStore& store);

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::rules {

// The whole answer of a tool call, in bytes of its compact JSON.
inline constexpr std::size_t answer_limit = 20000;
// A data tool's rows, in bytes of its compact JSON.
inline constexpr std::size_t rows_limit = 19200;

// Compact JSON as the answers write it: members in key order, non-ASCII as it is, bad UTF-8 replaced.
std::string compact(nlohmann::json const& value);

// More than `limit` characters become the first `limit` and "…".
std::string clip_text(std::string_view text, std::size_t limit);
// Longer texts clipped to `chars`; lists beyond a short list of plain values cut to `items` with a marker.
nlohmann::json shrink_json(nlohmann::json const& value, std::size_t items, std::size_t chars);
// The value, or a shortened form with a `_truncated` note, whose compact JSON has at most `limit` bytes.
nlohmann::json cap_output(nlohmann::json const& value, std::size_t limit);
// The same answer as its compact text, the value dumped only once when it fits.
std::string cap_output_text(nlohmann::json const& value, std::size_t limit);
// The arguments as the activity log keeps them: at most 2000 bytes.
nlohmann::json argument_preview(nlohmann::json const& arguments);
// Rows dropped from the oldest end until the object fits 19,200 bytes; otherwise cap_output.
nlohmann::json cap_rows(nlohmann::json value);

// The member of the arguments object; none when it is absent or null.
nlohmann::json const* present_member(nlohmann::json const& args, std::string_view name);
// Argument readers over the arguments object; the name is looked up exactly.
Checked<std::string> required_str_arg(nlohmann::json const& args, std::string_view name, std::size_t max);
Checked<std::string> required_id_arg(nlohmann::json const& args, std::string_view name, std::string_view prefix,
                                     std::string_view kind);
Checked<std::vector<std::string>> string_list_arg(nlohmann::json const& args, std::string_view name,
                                                  std::size_t max_items, std::size_t max_chars);
Checked<std::vector<std::string>> ticker_list_arg(nlohmann::json const& args, std::string_view name,
                                                  std::size_t max_items);
Checked<std::optional<nlohmann::json>> optional_object_arg(nlohmann::json const& args, std::string_view name);
Checked<std::optional<std::string>> optional_text_arg(nlohmann::json const& args, std::string_view name,
                                                      std::size_t max);
Checked<std::optional<std::string>> date_arg(nlohmann::json const& args, std::string_view name);
// A JSON number as a whole number: rounded half away from zero, saturating, NaN as 0; none for a non-number.
std::optional<std::int64_t> whole_number(nlohmann::json const& value);
// The member as a whole number, else the argument's fallback (0 without one); not limited to its range.
std::int64_t whole_arg(nlohmann::json const& args, args::Whole const& arg);
// `maxRows` as a whole number (rounded half away from zero, saturating), else the default; then 1 to `max`.
std::int64_t max_rows_arg(nlohmann::json const& args, std::int64_t fallback, std::int64_t max);

// The first text holding a character other than an ASCII letter, a digit or "_".
std::optional<std::string> first_bad_name(std::vector<std::string> const& texts);

// "%Y-%m-%d" read whole (one- or two-digit month and day) and written again; none for no real date.
std::optional<std::string> normalize_date(std::string_view text);
std::optional<std::string> day_before(std::optional<std::string> const& date);
Checked<std::string> normalize_ticker(std::string_view text);
Checked<std::string> normalize_fred_series(std::string_view text);
// The date capped at the limit; sets `clamped` when it had to cap.
std::optional<std::string> clamp_to_limit(std::optional<std::string> const& limit, bool& clamped,
                                          std::optional<std::string> const& date);
std::optional<std::string> check_range(std::optional<std::string> const& start, std::optional<std::string> const& end,
                                       std::optional<std::string> const& holdout_start);

// An auditor's run on an audit task whose backtest is a final-holdout run.
Checked<bool> is_final_holdout_audit(store::LabStore& store, LabRunContext const& run);

}  // namespace orvo::lab::tools::rules
