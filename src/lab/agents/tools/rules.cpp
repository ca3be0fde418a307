/*
 * Turns the loosely typed JSON arguments of lab tools into checked values, and cuts tool answers
 * down to a byte limit. The readers find a member through present_member, trim and test it, and
 * give back a value or a Refusal whose text can be shown as it stands. Dates travel as text and
 * are compared as text, which orders them correctly only in the zero-padded form that
 * normalize_date writes. Output goes through shrink_json and compact in ever tighter passes until
 * the measured text fits. The mission, task and audit lookups read the store passed in; nothing
 * here keeps state between calls.
 */
#include "lab/agents/tools/rules.h"

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include <date/date.h>
#include <fmt/format.h>

#include "common/unicode.h"
#include "lab/home/run_context.h"
#include "lab/store/backtests.h"
#include "lab/store/ids.h"
#include "lab/store/missions.h"
#include "lab/store/sessions.h"

namespace orvo::lab::tools {

using nlohmann::json;

json json_object_skip_nulls(std::vector<std::pair<std::string, json>> pairs) {
    auto object = json::object();
    for (auto& [key, value] : pairs) {
        // A null also removes a value set earlier under the same key: the pairs a=1, a=null give
        // an empty object, not a=1.
        if (value.is_null())
            object.erase(key);
        else
            object[key] = std::move(value);
    }
    return object;
}

Checked<std::optional<std::string>> mission_for_run(store::LabStore& store, std::optional<std::string> const& session_id) {
    if (session_id) {
        auto found = store::session_mission(store, session_id);
        if (found.error)
            return Refusal{*found.error};
        // A session with a mission ends the search here, even when that mission has no holdout
        // start. The scan over all missions below serves runs without a session and sessions
        // without a mission.
        if (found.mission)
            return found.mission->holdout_start;
    }
    auto missions = store::list_missions(store);
    if (!missions)
        return Refusal{missions.error().fmt()};
    std::optional<std::string> earliest;
    // The dates are compared as text, so the earliest is right only while the store holds them as
    // zero-padded YYYY-MM-DD. Missions without a holdout start are passed over, and if none has
    // one the result is empty, not a refusal.
    for (auto const& mission : *missions)
        if (mission.holdout_start && (!earliest || *mission.holdout_start < *earliest))
            earliest = mission.holdout_start;
    return earliest;
}

Checked<MissionKey> session_mission_id(store::LabStore& store, std::optional<std::string> const& session_id) {
    auto found = store::session_mission(store, session_id);
    if (found.error)
        return Refusal{*found.error};
    if (found.mission)
        return MissionKey{found.mission->id, found.mission->id};
    return MissionKey{"lab", std::nullopt};
}

Checked<store::LabTask> require_task(std::string_view task_id, store::LabStore& store) {
    auto id = unicode::trim(task_id);
    if (id.empty())
        return Refusal{"This run is not bound to a task, so this tool can't be used."};
    auto task = store::find_task(store, id);
    if (!task)
        return Refusal{task.error().fmt()};
    // Two layers are unwrapped: the result, which failed above if the lookup itself went wrong,
    // and the optional inside it, which is empty when no task has this id.
    if (!*task)
        return Refusal{fmt::format("Your task {} was not found in the lab database.", id)};
    return std::move(**task);
}

}  // namespace orvo::lab::tools

namespace orvo::lab::tools::rules {

namespace {

// Past a short list of plain values, lists are cut.
constexpr std::size_t whole_list_items = 32;

// The limits of one shrinking pass, handed to shrink_json as its list and text limits.
struct Step {
    std::size_t items;
    std::size_t chars;
};
// Ordered from mildest to harshest. cap takes the first rung that fits, so a new rung must keep
// this order or answers lose more than they need to.
constexpr Step ladder[] = {{50, 4000}, {25, 2000}, {12, 1000}, {6, 400}, {3, 200}, {1, 120}};

bool plain(json const& value) { return !value.is_array() && !value.is_object(); }

std::string quoted_name(std::string_view name) { return fmt::format("\u201c{}\u201d", name); }

std::string missing(std::string_view name) {
    return fmt::format("Missing required argument {}.", quoted_name(name));
}

std::string too_long(std::string_view name, std::size_t n, std::size_t max) {
    return fmt::format("{} is too long ({} characters; at most {}).", quoted_name(name), n, max);
}

json const* member(json const& args, std::string_view name) { return present_member(args, name); }

// A text member trimmed, none when absent, not a text or blank.
std::optional<std::string> trimmed_text(json const& args, std::string_view name) {
    auto value = member(args, name);
    if (!value || !value->is_string())
        return std::nullopt;
    // A member of another type was already treated like an absent one, so callers can't tell a
    // number from a missing argument.
    auto text = unicode::trim(value->get_ref<std::string const&>());
    if (text.empty())
        return std::nullopt;
    return text;
}

// Plain range tests keep the result independent of the locale, and each byte of a non-ASCII
// character fails them.
bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Trimmed, ASCII letters in capitals, 1 to `max` bytes of A–Z, 0–9 and `extra`.
std::optional<std::string> upper_code(std::string_view text, std::size_t max, std::string_view extra) {
    // Trimming comes before the size test, so outer blanks don't count against the maximum. With
    // ".-" as the extra characters, " brk.b " becomes "BRK.B", while "BRK B" gives none because of
    // the inner space.
    auto code = unicode::trim(text);
    for (auto& c : code)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (code.empty() || code.size() > max)
        return std::nullopt;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || extra.find(c) != std::string_view::npos))
            return std::nullopt;
    return code;
}

json truncated_answer(json shrunk, std::string note) {
    // An object keeps its own members beside the note, so its readers still find them in place.
    // Any other value is wrapped, since a list or a text has no room for a named note.
    if (shrunk.is_object()) {
        shrunk["_truncated"] = std::move(note);
        return shrunk;
    }
    return json{{"result", std::move(shrunk)}, {"_truncated", std::move(note)}};
}

}  // namespace

json const* present_member(json const& args, std::string_view name) {
    if (!args.is_object())
        return nullptr;
    auto found = args.find(name);
    if (found == args.end() || found->is_null())
        return nullptr;
    // The pointer leads into the caller's object and is valid only while that object lives and the
    // member stays in it.
    return &*found;
}

// With the library's default error handler, dump throws on invalid UTF-8; the replace handler lets
// such text through with substitutes.
std::string compact(json const& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string clip_text(std::string_view text, std::size_t limit) { return unicode::clip(text, limit); }

// Works down the whole tree with the same two limits at each depth. Object members are never
// dropped, only their values shrunk, so an object with very many keys can stay large at even the
// harshest rung.
json shrink_json(json const& value, std::size_t items, std::size_t chars) {
    if (value.is_string())
        return clip_text(value.get_ref<std::string const&>(), chars);
    if (value.is_object()) {
        auto object = json::object();
        for (auto const& [key, member] : value.items())
            object[key] = shrink_json(member, items, chars);
        return object;
    }
    if (!value.is_array())
        return value;
    // A list stays whole only if it is short and holds no list or object. 32 numbers survive a
    // limit of 3 items, but 33 become the first 3 and a marker for 30 more.
    bool whole = value.size() <= whole_list_items;
    for (auto const& element : value)
        whole = whole && plain(element);
    auto list = json::array();
    if (whole) {
        for (auto const& element : value)
            list.push_back(shrink_json(element, items, chars));
        return list;
    }
    for (std::size_t i = 0; i < value.size() && i < items; ++i)
        list.push_back(shrink_json(value[i], items, chars));
    // The marker is an extra text element, so a cut list has one element more than the limit.
    if (value.size() > items)
        list.push_back(fmt::format("\u2026 {} more item(s) not shown", value.size() - items));
    return list;
}

namespace {

// The capped answer with its compact text, each dump made once: the text is what measured the answer.
struct Capped {
    std::optional<json> shortened;  // none when the value fits as it is
    std::string text;
};

Capped cap(json const& value, std::size_t limit) {
    auto full = compact(value);
    if (full.size() <= limit)
        return {std::nullopt, std::move(full)};
    // Each rung shrinks the original value, not the previous attempt, so the cuts don't pile up
    // and the counts of items not shown stay true.
    for (auto step : ladder) {
        auto note = fmt::format(
            "Result shortened to fit the {}-character limit: lists cut to {} item(s), texts to {} characters. Narrow "
            "the request (ids, filters, date ranges, maxRows) to see the rest.",
            limit, step.items, step.chars);
        auto answer = truncated_answer(shrink_json(value, step.items, step.chars), std::move(note));
        if (auto text = compact(answer); text.size() <= limit)
            return {std::move(answer), std::move(text)};
    }
    // The preview is clipped by characters, while the limit counts bytes, and escaping can make each character
    // several bytes: it is shortened until the whole answer fits, down to the clipping mark alone.
    auto note = fmt::format("Result too large to show ({} characters); this is a preview. Narrow the request.",
                            full.size());
    // Holds back 400 for the note and the JSON around the preview. This is only a first guess; the
    // loop measures the real size.
    std::size_t chars = limit >= 400 ? limit - 400 : 0;
    for (;;) {
        json answer{{"_truncated", note}, {"preview", clip_text(full, chars)}};
        auto text = compact(answer);
        auto size = text.size();
        // The test for zero ends the loop when there is nothing left to cut, whatever the size is
        // then.
        if (size <= limit || chars == 0)
            return {std::move(answer), std::move(text)};
        auto over = size - limit;
        // Scales the preview by the ratio of limit to size. With a limit of 20000, 19600
        // characters and a size of 30000, the next try has 13066. Taking at most chars - 1 makes
        // each round shorter, so the loop can't stall.
        chars = chars > over ? std::min(chars - 1, chars * limit / size) : 0;
    }
}

}  // namespace

json cap_output(json const& value, std::size_t limit) {
    auto capped = cap(value, limit);
    return capped.shortened ? std::move(*capped.shortened) : value;
}

std::string cap_output_text(json const& value, std::size_t limit) { return cap(value, limit).text; }

json argument_preview(json const& arguments) {
    auto shrunk = shrink_json(arguments, 8, 200);
    auto text = compact(shrunk);
    if (text.size() <= 2000)
        return shrunk;
    // The preview is cut from the already shrunk text, so one huge early argument doesn't crowd
    // out the later ones as it would in the raw text.
    return json{{"preview", clip_text(text, 1800)}};
}

json cap_rows(json value) {
    if (compact(value).size() <= rows_limit)
        return value;
    // Without a non-empty list of rows there is nothing to drop from the old end, so the general
    // shortening takes over.
    if (!value.is_object() || !value.contains("rows") || !value["rows"].is_array() || value["rows"].empty())
        return cap_output(value, rows_limit);
    auto all = value["rows"];
    auto n = all.size();
    auto h = n;
    while (h > 0) {
        // Each try keeps three quarters of the last count: 100 rows go to 75, 56, 42 and so on,
        // down to 0. The integer division makes 1 become 0, which ends the loop.
        auto k = h * 3 / 4;
        auto rows = json::array();
        // Takes the last k rows from the untouched copy. The note calls them the newest, so the
        // rows must come in with the oldest first.
        for (auto i = n - k; i < n; ++i)
            rows.push_back(all[i]);
        value["rows"] = std::move(rows);
        value["rowsShown"] = k;
        value["_truncated"] = fmt::format(
            "Only the newest {} of {} rows fit the {}-character limit; ask for a shorter date range for older rows.", k,
            n, rows_limit);
        if (compact(value).size() <= rows_limit)
            return value;
        h = k;
    }
    // Reached when the other members are too large by themselves; the rows are empty by now.
    return cap_output(value, rows_limit);
}

Checked<std::string> required_str_arg(json const& args, std::string_view name, std::size_t max) {
    auto text = trimmed_text(args, name);
    if (!text)
        return Refusal{missing(name)};
    // The maximum is counted after trimming. A blank text or a value of another type has already
    // been refused as missing.
    if (auto n = unicode::length(*text); n > max)
        return Refusal{too_long(name, n, max)};
    return std::move(*text);
}

Checked<std::string> required_id_arg(json const& args, std::string_view name, std::string_view prefix,
                                     std::string_view kind) {
    auto id = trimmed_text(args, name);
    if (!id)
        return Refusal{missing(name)};
    // The check returns the text of its refusal, so a value here means the id was rejected.
    if (auto refused = store::check_id_kind(*id, prefix, kind))
        return Refusal{*refused};
    return std::move(*id);
}

// An absent or null member gives an empty list, and a single string counts as a list of one. One
// element that isn't a string refuses the whole list, and the message shows that element.
Checked<std::vector<std::string>> string_list_arg(json const& args, std::string_view name, std::size_t max_items,
                                                  std::size_t max_chars) {
    auto value = member(args, name);
    std::vector<std::string> texts;
    if (!value)
        return texts;
    auto not_strings = [&](json const& got) {
        return Refusal{fmt::format("{} must be a list of strings (got {}).", quoted_name(name), compact(got))};
    };
    std::vector<std::string> raw;
    if (value->is_string()) {
        raw.push_back(value->get<std::string>());
    } else if (value->is_array()) {
        for (auto const& element : *value) {
            if (!element.is_string())
                return not_strings(element);
            raw.push_back(element.get<std::string>());
        }
    } else {
        return not_strings(*value);
    }
    // Blanks and repeats are dropped before the item limit is tested, and the first occurrence
    // sets the order. " a", "a", "" and "b" become "a", "b" and pass a limit of 2.
    std::set<std::string> seen;
    for (auto const& item : raw) {
        auto text = unicode::trim(item);
        if (text.empty())
            continue;
        if (auto n = unicode::length(text); n > max_chars)
            return Refusal{too_long(name, n, max_chars)};
        if (seen.insert(text).second)
            texts.push_back(std::move(text));
    }
    if (texts.size() > max_items)
        return Refusal{fmt::format("{} has {} items; at most {}.", quoted_name(name), texts.size(), max_items)};
    return texts;
}

Checked<std::vector<std::string>> ticker_list_arg(json const& args, std::string_view name, std::size_t max_items) {
    // The item limit applies before capitals are made equal, so "aapl" and "AAPL" count as two
    // here. A text of 13 to 16 characters passes this reader but is then refused by
    // normalize_ticker, which allows 12 bytes.
    auto items = string_list_arg(args, name, max_items, 16);
    if (!items)
        return std::move(items).release_error();
    std::vector<std::string> tickers;
    std::set<std::string> seen;
    for (auto const& item : *items) {
        auto ticker = normalize_ticker(item);
        if (!ticker)
            return std::move(ticker).release_error();
        // A second check for repeats is needed because texts that differ only in case become the
        // same ticker.
        if (seen.insert(*ticker).second)
            tickers.push_back(std::move(*ticker));
    }
    return tickers;
}

Checked<std::optional<json>> optional_object_arg(json const& args, std::string_view name) {
    auto value = member(args, name);
    if (!value)
        return std::optional<json>();
    if (!value->is_object())
        return Refusal{fmt::format("{} must be a JSON object (got {}).", quoted_name(name), compact(*value))};
    return std::optional<json>(*value);
}

// A blank text or a value that isn't a string counts as not given, without a refusal; only excess
// length is refused.
Checked<std::optional<std::string>> optional_text_arg(json const& args, std::string_view name, std::size_t max) {
    auto text = trimmed_text(args, name);
    if (!text)
        return std::optional<std::string>();
    if (auto n = unicode::length(*text); n > max)
        return Refusal{too_long(name, n, max)};
    return text;
}

Checked<std::optional<std::string>> date_arg(json const& args, std::string_view name) {
    auto text = trimmed_text(args, name);
    if (!text)
        return std::optional<std::string>();
    // Passes on the rewritten date, not the caller's text: "2024-3-5" becomes "2024-03-05", which
    // the text comparisons of dates rely on.
    auto date = normalize_date(*text);
    if (!date)
        return Refusal{fmt::format("{} must be a date YYYY-MM-DD (got \"{}\").", quoted_name(name), *text)};
    return date;
}

std::optional<std::int64_t> whole_number(json const& value) {
    if (!value.is_number())
        return std::nullopt;
    // Signed integers are returned exactly. Unsigned ones, which include the non-negative integers
    // of parsed JSON, go through the double path, where values above the signed range saturate
    // instead of wrapping.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    auto number = std::round(value.get<double>());
    // The largest 64-bit integer has no exact double and rounds up to 2^63, one past the range.
    // The test therefore has to be >=, since casting 2^63 itself would be undefined.
    constexpr auto top = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(number))
        return 0;
    if (number >= top)
        return std::numeric_limits<std::int64_t>::max();
    if (number <= -top)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

std::int64_t whole_arg(json const& args, args::Whole const& arg) {
    auto fallback = arg.fallback.value_or(0);
    if (auto value = member(args, arg.name))
        return whole_number(*value).value_or(fallback);
    return fallback;
}

std::int64_t max_rows_arg(json const& args, std::int64_t fallback, std::int64_t max) {
    auto rows = fallback;
    if (auto value = member(args, "maxRows"))
        rows = whole_number(*value).value_or(fallback);
    // Clamping also covers the fallback: 500 with a maximum of 200 gives 200, and 0 gives 1. The
    // inner max keeps the upper bound at 1 or more, because std::clamp is undefined when its
    // bounds are crossed.
    return std::clamp<std::int64_t>(rows, 1, std::max<std::int64_t>(1, max));
}

// Returns the whole text, not the character, so a message can quote it. An empty text has no bad
// character and passes.
std::optional<std::string> first_bad_name(std::vector<std::string> const& texts) {
    for (auto const& text : texts)
        for (char c : text)
            if (!ascii_alnum(c) && c != '_')
                return text;
    return std::nullopt;
}

namespace {

// "Y-M-D" with a year of up to four digits and a month and day of one or two, and nothing else: the
// calendar day, or none when it is no such text or no such day.
std::optional<date::year_month_day> read_date(std::string_view text) {
    // Reads up to the given number of digits and removes them from the captured text, so the calls
    // below must follow the order of the date. In "20245-1-1" it takes 2024, and the dash test
    // then fails on the 5.
    auto number = [&text](std::size_t most) -> std::optional<int> {
        std::size_t n = 0;
        int value = 0;
        while (n < most && n < text.size() && text[n] >= '0' && text[n] <= '9')
            value = value * 10 + (text[n++] - '0');
        if (n == 0)
            return std::nullopt;
        text.remove_prefix(n);
        return value;
    };
    auto dash = [&text] {
        if (text.empty() || text.front() != '-')
            return false;
        text.remove_prefix(1);
        return true;
    };
    auto y = number(4);
    if (!y || !dash())
        return std::nullopt;
    auto m = number(2);
    if (!m || !dash())
        return std::nullopt;
    auto d = number(2);
    if (!d || !text.empty())
        return std::nullopt;
    // The digits can still name no real day, such as month 13 or 2023-02-29; ok() rejects those.
    date::year_month_day day{date::year{*y}, date::month{unsigned(*m)}, date::day{unsigned(*d)}};
    if (!day.ok())
        return std::nullopt;
    return day;
}

}  // namespace

std::optional<std::string> normalize_date(std::string_view text) {
    auto day = read_date(unicode::trim(text));
    if (!day)
        return std::nullopt;
    return date::format("%Y-%m-%d", *day);
}

std::optional<std::string> day_before(std::optional<std::string> const& text) {
    if (!text)
        return std::nullopt;
    auto day = read_date(*text);
    if (!day)
        return std::nullopt;
    // Going through a count of days carries over month and year ends: the day before 2024-03-01 is
    // 2024-02-29.
    return date::format("%Y-%m-%d", date::year_month_day{date::sys_days{*day} - date::days{1}});
}

Checked<std::string> normalize_ticker(std::string_view text) {
    if (auto ticker = upper_code(text, 12, ".-"))
        return std::move(*ticker);
    return Refusal{fmt::format("\"{}\" is not a ticker.", text)};
}

Checked<std::string> normalize_fred_series(std::string_view text) {
    if (auto series = upper_code(text, 40, ".-_"))
        return std::move(*series);
    return Refusal{fmt::format("\"{}\" is not a FRED series id.", text)};
}

// Without a date the limit itself is the answer, and the flag stays untouched. The flag is only
// ever set to true, so the caller must start it as false and can share it between several dates.
std::optional<std::string> clamp_to_limit(std::optional<std::string> const& limit, bool& clamped,
                                          std::optional<std::string> const& date) {
    if (!date)
        return limit;
    if (!limit)
        return date;
    if (*date > *limit) {
        clamped = true;
        return limit;
    }
    return date;
}

// Returns the refusal text, or none when the range is in order. Only the order is tested: with
// start on or before end it returns none whatever the holdout is, so dates must be capped
// separately.
std::optional<std::string> check_range(std::optional<std::string> const& start, std::optional<std::string> const& end,
                                       std::optional<std::string> const& holdout_start) {
    if (!start || !end || *start <= *end)
        return std::nullopt;
    // An end capped to before the holdout can fall behind a start inside it. With a holdout from
    // 2024-01-01, an end capped to 2023-12-31 and a start of 2024-02-01, naming the holdout
    // explains more than saying the dates are reversed.
    if (holdout_start && *start >= *holdout_start)
        return fmt::format("The requested range lies in the mission's frozen holdout (from {}); holdout data are not "
                           "available for research.",
                           *holdout_start);
    return "\u201cstart\u201d is after \u201cend\u201d.";
}

Checked<bool> is_final_holdout_audit(store::LabStore& store, LabRunContext const& run) {
    auto const& agent = run.agent_id;
    if (agent != "audit-stats" && agent != "audit-data" && agent != "audit-exec")
        return false;
    // require_task would refuse a blank id, but a run without a task is simply not such an audit,
    // so it is answered with false first.
    if (unicode::is_blank(run.task_id))
        return false;
    auto task = require_task(run.task_id, store);
    if (!task)
        return std::move(task).release_error();
    if (task->kind != store::TaskKind::Audit || !task->refs.backtest_id)
        return false;
    auto backtest = store::find_backtest(store, *task->refs.backtest_id);
    if (!backtest)
        return Refusal{backtest.error().fmt()};
    // A backtest that isn't found gives false, whereas a missing task or a failed lookup is passed
    // on as a refusal.
    return *backtest && (*backtest)->mode == store::BacktestMode::FinalHoldout;
}

}  // namespace orvo::lab::tools::rules
