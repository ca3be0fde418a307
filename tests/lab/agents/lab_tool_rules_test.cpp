/*
 * Pins down, by exact value, what the lab tools list and how they read arguments, shorten answers
 * and find a run's holdout. The tool table is compared with a golden JSON file, while argument
 * readers are called directly on small JSON objects and checked for their value or the full text
 * of their refusal. The shortening tests measure sizes on compact JSON, because that is the form
 * the limits apply to. Holdout tests need rows in a store, so they run on a fixture and build up
 * state step by step, where a later expectation depends on the rows added before it. Refusal
 * wording is part of the contract here, so a changed message must be changed in these tests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lab/agents/tools/defs.h"
#include "lab/agents/tools/rules.h"
#include "lab/home/run_context.h"
#include "lab/agents/tools/view/values.h"
#include "lab/store/metric_set.h"
#include "../lab_fixture.h"

#ifndef ORVO_LAB_GOLDEN_DIR
#error "the golden folder is given by the build"
#endif

namespace orvo::lab::test {
namespace {

using nlohmann::json;
namespace rules = tools::rules;
namespace defs = tools::defs;

// Parsing and dumping again removes the golden file's whitespace and sorts object keys, so it may
// be kept indented. Array order survives, so tools must stand there in listing order. If the file
// cannot be opened the text is empty and json::parse throws, which fails the test instead of
// comparing with nothing.
std::string golden_tools() {
    std::ifstream in(std::string(ORVO_LAB_GOLDEN_DIR) + "/lab_tools.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str()).dump();
}

// Keeps the listing's order, so comparisons against it check the order of tools as well as which
// ones appear.
std::vector<std::string> listed(std::vector<std::string> profiles) {
    std::vector<std::string> names;
    auto listing = defs::list_tools(profiles);
    for (auto const& tool : listing["tools"])
        names.push_back(tool["name"]);
    return names;
}

TEST(LabToolTable, EqualsTheListingWrittenFromTheToolTexts) {
    // Naming these eight profiles together must bring out the whole table that the golden file
    // holds. A tool under a new profile would show up here only once that profile is added to this
    // list.
    auto all = defs::list_tools({"data", "analysis", "hypothesis", "critic", "manage", "chief", "backtest", "audit"});
    EXPECT_EQ(all["tools"].dump(), golden_tools());
    std::vector<std::string> read_only;
    // The flag is converted straight to bool, so a tool without a boolean readOnlyHint throws here
    // rather than being counted as writing.
    for (auto const& tool : all["tools"])
        if (tool["annotations"]["readOnlyHint"])
            read_only.push_back(tool["name"]);
    EXPECT_EQ(read_only.size(), 12u);
    // A tool without arguments still writes out empty properties and an empty required list, and
    // still refuses additional properties.
    EXPECT_EQ(defs::lab_tools()[0].input_schema().dump(),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

TEST(LabToolTable, ListsTheToolsOfTheRunsProfiles) {
    // The tools a run gets with no profile at all, in table order. Profile tools are expected
    // after these nine.
    std::vector<std::string> core{"lab_context",         "lab_finish_task",    "lab_kb_search",
                                  "lab_kb_get",          "lab_kb_note",        "lab_data_status",
                                  "lab_experiment_get",  "lab_indicator_source", "lab_backtest_get"};
    EXPECT_EQ(listed({}), core);
    auto with_hypothesis = core;
    with_hypothesis.push_back("lab_hypothesis_submit");
    with_hypothesis.push_back("lab_hypothesis_revise");
    // An unknown profile such as "web" adds nothing and is no error, and naming a profile twice
    // does not list its tools twice.
    EXPECT_EQ(listed({"hypothesis", "web"}), with_hypothesis);
    EXPECT_EQ(listed({"hypothesis", "hypothesis"}), with_hypothesis);
    // Profile names match exactly: neither a capital letter nor a trailing blank is forgiven. Tool
    // names follow the same rule in find_tool, which answers a null pointer on a miss.
    EXPECT_EQ(listed({"Hypothesis"}), core);
    EXPECT_EQ(listed({"hypothesis "}), core);
    EXPECT_EQ(defs::find_tool("lab_context "), nullptr);
    EXPECT_EQ(defs::find_tool("Lab_context"), nullptr);
    ASSERT_NE(defs::find_tool("lab_audit_submit"), nullptr);
}

// Turns a checked result into text that can be compared. The "(accepted)" marker makes a wrongly
// accepted argument show up as a plain mismatch, without reading an error that a successful result
// does not hold.
template <class T>
std::string refusal(tools::Checked<T> const& checked) {
    return checked ? std::string("(accepted)") : checked.error().text;
}

TEST(LabToolRules, ReadRequiredTextsAndIds) {
    json args{{"title", std::string(200, 'x')}, {"long", std::string(201, 'x')}, {"blank", "   "},
              {"wide", std::string(200 * 2, '\0')}, {"id", " EXP-0012 "}, {"n", 7}};
    // 200 two-byte characters count as 200.
    std::string wide;
    // Each pass adds one character of two UTF-8 bytes, giving 400 bytes in all. A limit that
    // counted bytes would refuse this text at 200.
    for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
    args["wide"] = wide;
    EXPECT_EQ(*rules::required_str_arg(args, "title", 200), std::string(200, 'x'));
    EXPECT_TRUE(rules::required_str_arg(args, "wide", 200));
    EXPECT_EQ(refusal(rules::required_str_arg(args, "long", 200)),
              "\u201clong\u201d is too long (201 characters; at most 200).");
    // A blank text, an absent name and a number all count as missing. The number 7 is not turned
    // into the text "7".
    for (auto name : {"blank", "missing", "n"})
        EXPECT_EQ(refusal(rules::required_str_arg(args, name, 200)),
                  fmt::format("Missing required argument \u201c{}\u201d.", name));

    struct Case {
        json value;
        std::string expected;  // the id, or the refusal
    };
    // Blanks around an id are trimmed, but the prefix is case-sensitive, must be the expected one
    // and needs something after it. Four digits pass and thirteen do not. An empty id is reported
    // as missing, so that check comes before the one on the id's form.
    Case cases[] = {
        {" EXP-0012 ", "EXP-0012"},
        {"EXP-", "\"EXP-\" is not an experiment id (EXP-\u2026)."},
        {"exp-0012", "\"exp-0012\" is not an experiment id (EXP-\u2026)."},
        {"EXP-1234567890123", "\"EXP-1234567890123\" is not an experiment id (EXP-\u2026)."},
        {"HYP-0003", "\"HYP-0003\" is not an experiment id (EXP-\u2026)."},
        {"", "Missing required argument \u201cid\u201d."},
    };
    for (auto const& c : cases) {
        auto read = rules::required_id_arg(json{{"id", c.value}}, "id", "EXP", "an experiment");
        EXPECT_EQ(read ? *read : read.error().text, c.expected) << c.value;
    }
}

TEST(LabToolRules, ReadListsOfTextsAndTickers) {
    // Reads with at most 4 items of at most 16 characters, and returns either the list as compact
    // JSON or the refusal, so both outcomes compare as text.
    auto list = [](json value, std::size_t items = 4) {
        auto read = rules::string_list_arg(json{{"xs", value}}, "xs", items, 16);
        return read ? json(*read).dump() : read.error().text;
    };
    // Items are trimmed, then blanks and repeats are dropped: "a", " a ", "" and "b" leave two
    // items. A lone string is taken as a list of one, and null as an empty list.
    EXPECT_EQ(list(json::array({"a", " a ", "", "b"})), R"(["a","b"])");
    EXPECT_EQ(list("a"), R"(["a"])");
    EXPECT_EQ(list(nullptr), "[]");
    // The refusal quotes the first thing that is not a string: the item 1 inside a list, or the
    // whole value when it is no list at all.
    EXPECT_EQ(list(json::array({1, "a"})), "\u201cxs\u201d must be a list of strings (got 1).");
    EXPECT_EQ(list(json{{"k", 1}}), "\u201cxs\u201d must be a list of strings (got {\"k\":1}).");
    EXPECT_EQ(list(json::array({"a", "b", "c", "d", "e"})), "\u201cxs\u201d has 5 items; at most 4.");
    // Six entries pass a limit of 4 because only four are distinct. The count is taken after
    // repeats are dropped, so the five distinct items above are refused while this longer list is
    // not.
    EXPECT_EQ(list(json::array({"a", "b", "a", "c", "b", "d"})), R"(["a","b","c","d"])");
    EXPECT_EQ(list(json::array({std::string(17, 'a')})), "\u201cxs\u201d is too long (17 characters; at most 16).");

    auto tickers = [](json value) {
        auto read = rules::ticker_list_arg(json{{"symbols", value}}, "symbols", 20);
        return read ? json(*read).dump() : read.error().text;
    };
    // Upper-casing comes before the search for repeats, so "spy" and "SPY" become one ticker, kept
    // at the place of the first.
    EXPECT_EQ(tickers(json::array({"spy", "SPY", " qqq "})), R"(["SPY","QQQ"])");
    EXPECT_EQ(tickers(json::array({"BRK.B", "BF-B"})), R"(["BRK.B","BF-B"])");
    EXPECT_EQ(tickers(json::array({"S&P"})), "\"S&P\" is not a ticker.");
    // Two length checks apply in turn. Thirteen letters pass the 16-character text limit and fail
    // as a ticker, while seventeen are stopped by the text limit first and get its message.
    EXPECT_EQ(tickers(json::array({std::string(13, 'A')})), "\"AAAAAAAAAAAAA\" is not a ticker.");
    EXPECT_EQ(tickers(json::array({std::string(17, 'A')})),
              "\u201csymbols\u201d is too long (17 characters; at most 16).");

    EXPECT_EQ(*rules::normalize_ticker(" brk.b "), "BRK.B");
    // The refusal quotes the argument as it was given, blanks included, not the trimmed form.
    EXPECT_EQ(refusal(rules::normalize_ticker(" BRK/B ")), "\" BRK/B \" is not a ticker.");
    EXPECT_EQ(*rules::normalize_fred_series("t10y_2y"), "T10Y_2Y");
    EXPECT_EQ(refusal(rules::normalize_fred_series("T10 Y")), "\"T10 Y\" is not a FRED series id.");

    // Returns the first name that breaks the rule, or nothing when all pass. Digits and
    // underscores are fine; a hyphen or a letter outside ASCII is not.
    EXPECT_EQ(rules::first_bad_name({"Revenues", "net-income"}), "net-income");
    EXPECT_EQ(rules::first_bad_name({"rsi_14", "atr14"}), std::nullopt);
    EXPECT_EQ(rules::first_bad_name({"ok", "caf\xc3\xa9"}), "caf\xc3\xa9");

    // Two layers are unwrapped here: the outer one tells accepted from refused, the inner one
    // present from absent. A missing object is therefore a success holding nothing, and reading a
    // present one takes two stars.
    EXPECT_EQ(*rules::optional_object_arg(json::object(), "o"), std::nullopt);
    EXPECT_EQ(**rules::optional_object_arg(json{{"o", {{"a", 1}}}}, "o"), json({{"a", 1}}));
    EXPECT_EQ(refusal(rules::optional_object_arg(json{{"o", json::array({1})}}, "o")),
              "\u201co\u201d must be a JSON object (got [1]).");
}

TEST(LabToolRules, DatesRowsAndRanges) {
    auto date = [](json value) {
        auto read = rules::date_arg(json{{"end", value}}, "end");
        if (!read) return read.error().text;
        return read->value_or("(none)");
    };
    // Single-digit months and days are accepted and padded, so later steps see one form only. The
    // day is checked against the calendar: February 2024 has 29 days, so the 30th is refused.
    EXPECT_EQ(date("2024-1-5"), "2024-01-05");
    EXPECT_EQ(date(" 2024-01-05 "), "2024-01-05");
    EXPECT_EQ(date("2024-02-30"), "\u201cend\u201d must be a date YYYY-MM-DD (got \"2024-02-30\").");
    EXPECT_EQ(date("2024-01-05x"), "\u201cend\u201d must be a date YYYY-MM-DD (got \"2024-01-05x\").");
    // A blank text and a value of another type both count as no date given, not as a wrong one.
    EXPECT_EQ(date("  "), "(none)");
    EXPECT_EQ(date(5), "(none)");

    EXPECT_EQ(rules::day_before("2024-03-01"), "2024-02-29");
    EXPECT_EQ(rules::day_before("2024-01-01"), "2023-12-31");
    // Unlike the argument reader, this one does not trim: a trailing blank gives no date. It
    // expects the form the reader has already produced.
    EXPECT_EQ(rules::day_before("2024-01-01 "), std::nullopt);
    EXPECT_EQ(rules::day_before(std::nullopt), std::nullopt);

    struct Rows {
        json value;
        std::int64_t expected;
    };
    // The default is 120 and the cap 500. Numbers are rounded and then held within 1 to 500: 2.5
    // gives 3, while 0 and -2.5 give 1. Text and null fall back to the default, even "50". The
    // last two values do not fit a signed 64-bit integer, so they must be bounded before
    // conversion; the largest unsigned value read as signed would be -1 and end up as 1 instead of
    // 500.
    Rows rows[] = {{0, 1}, {-5, 1}, {2.5, 3}, {-2.5, 1}, {10000, 500}, {"50", 120}, {nullptr, 120},
                   {1e300, 500}, {json(std::numeric_limits<std::uint64_t>::max()), 500}};
    for (auto const& r : rows)
        EXPECT_EQ(rules::max_rows_arg(json{{"maxRows", r.value}}, 120, 500), r.expected) << r.value;

    bool clamped = false;
    // The limit comes first and the requested end last. June 1 lies past April 30, so the limit is
    // returned and the flag tells the caller that the range was shortened.
    EXPECT_EQ(rules::clamp_to_limit("2024-04-30", clamped, "2024-06-01"), "2024-04-30");
    EXPECT_TRUE(clamped);
    clamped = false;
    // An end equal to the limit is not a shortening. A missing end takes the limit and a missing
    // limit leaves the end alone, and neither raises the flag.
    EXPECT_EQ(rules::clamp_to_limit("2024-04-30", clamped, "2024-04-30"), "2024-04-30");
    EXPECT_EQ(rules::clamp_to_limit("2024-04-30", clamped, std::nullopt), "2024-04-30");
    EXPECT_EQ(rules::clamp_to_limit(std::nullopt, clamped, "2030-01-01"), "2030-01-01");
    EXPECT_FALSE(clamped);

    // This range breaks two rules at once, as its start is also after its end. The holdout message
    // must win, since it tells the agent why no end date would help.
    EXPECT_EQ(rules::check_range("2024-05-10", "2024-04-30", "2024-05-01"),
              "The requested range lies in the mission's frozen holdout (from 2024-05-01); holdout data are not "
              "available for research.");
    EXPECT_EQ(rules::check_range("2024-03-01", "2024-02-01", "2024-05-01"), "\u201cstart\u201d is after \u201cend\u201d.");
    // A range of one day is valid, and a missing start is not compared with anything.
    EXPECT_EQ(rules::check_range("2024-04-30", "2024-04-30", "2024-05-01"), std::nullopt);
    EXPECT_EQ(rules::check_range(std::nullopt, "2024-04-30", "2024-05-01"), std::nullopt);

    auto text = [](json args, std::size_t max) {
        auto read = rules::optional_text_arg(args, "purpose", max);
        return read ? read->value_or("(none)") : read.error().text;
    };
    EXPECT_EQ(text(json{{"purpose", "  why  "}}, 10), "why");
    EXPECT_EQ(text(json{{"purpose", "   "}}, 10), "(none)");
    EXPECT_EQ(text(json{{"purpose", "eleven chars"}}, 10), "\u201cpurpose\u201d is too long (12 characters; at most 10).");
}

TEST(LabToolCaps, ClipAndShrink) {
    EXPECT_EQ(rules::clip_text("abcde", 5), "abcde");
    // The limit counts characters of the original; the ellipsis comes on top, so a clipped text is
    // one character longer than the limit. Cutting falls between characters, never inside a
    // multi-byte one.
    EXPECT_EQ(rules::clip_text("abcdef", 5), "abcde\u2026");
    EXPECT_EQ(rules::clip_text("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9\u2026");

    json forty = json::array();
    for (int i = 0; i < 40; ++i) forty.push_back(i);
    // The arguments are the list limit and the text limit. A marker replaces the items that were
    // cut: 40 - 3 = 37.
    EXPECT_EQ(rules::shrink_json(forty, 3, 5).dump(), R"([0,1,2,"… 37 more item(s) not shown"])");
    json thirty = json::array();
    for (int i = 0; i < 30; ++i) thirty.push_back(i);
    // Short lists of plain numbers are spared: 30 of them stay whole although the list limit is 3,
    // while the 40 above are cut. The list of lists below gets no such leniency and is cut at four
    // items.
    EXPECT_EQ(rules::shrink_json(thirty, 3, 5), thirty);
    auto nested = json::parse(R"([[1],[2],[3],[4]])");
    EXPECT_EQ(rules::shrink_json(nested, 3, 5).dump(), R"([[1],[2],[3],"… 1 more item(s) not shown"])");
    // Both limits reach into nested values, so the text inside the list is clipped like the one
    // beside it.
    EXPECT_EQ(rules::shrink_json(json{{"t", "abcdefgh"}, {"l", json::array({"abcdefgh"})}}, 3, 5).dump(),
              R"({"l":["abcde…"],"t":"abcde…"})");

    auto preview = rules::argument_preview(json{{"code", std::string(5000, 'x')}});
    EXPECT_EQ(preview["code"], std::string(200, 'x') + "\u2026");
}

// A value whose compact JSON is exactly `bytes` long.
json sized(std::size_t bytes) { return json{{"t", std::string(bytes - 8, 'x')}}; }

// The answer's text is the capped value's compact text at every step of the shortening.
TEST(LabToolCaps, TheCappedTextIsTheCompactFormOfTheCappedValue) {
    json many = json::array();
    for (int i = 0; i < 5000; ++i) many.push_back(json{{"i", i}});
    json members = json::object();
    for (int i = 0; i < 1000; ++i) members[fmt::format("k{:04}", i)] = i;
    // The cases cover an exact fit, one byte too many, a list that has to be cut and an object
    // that ends as a preview. The last holds the byte 0xFF, which is not valid UTF-8; the
    // library's default dump throws on such text, so both routes must cope with it in the same
    // way.
    std::pair<json, std::size_t> const cases[] = {
        {sized(20000), 20000}, {sized(20001), 20000}, {many, 20000}, {members, 300}, {json("\xC3\xA9 \xFF"), 100}};
    for (auto const& [value, limit] : cases) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(rules::cap_output_text(value, limit), rules::compact(rules::cap_output(value, limit)));
    }
}

TEST(LabToolCaps, CapOutputShortensStepByStep) {
    auto fits = sized(20000);
    ASSERT_EQ(rules::compact(fits).size(), 20000u);
    // The limit is inclusive: exactly 20000 bytes come back unchanged, and one byte more starts
    // the shortening.
    EXPECT_EQ(rules::cap_output(fits, 20000), fits);
    auto over = rules::cap_output(sized(20001), 20000);
    EXPECT_EQ(over["t"], std::string(4000, 'x') + "\u2026");
    EXPECT_EQ(over["_truncated"],
              "Result shortened to fit the 20000-character limit: lists cut to 50 item(s), texts to 4000 characters. "
              "Narrow the request (ids, filters, date ranges, maxRows) to see the rest.");

    json many = json::array();
    for (int i = 0; i < 5000; ++i) many.push_back(json{{"i", i}});
    // A bare list has no place for a note, so the cut list moves under "result" in a new object.
    // Its 51 entries are the 50 kept items and the marker for the rest.
    auto capped = rules::cap_output(many, 20000);
    ASSERT_TRUE(capped.is_object());
    EXPECT_EQ(capped["result"].size(), 51u);
    EXPECT_TRUE(capped.contains("_truncated"));

    json members = json::object();
    for (int i = 0; i < 1000; ++i) members[fmt::format("k{:04}", i)] = i;
    // With a limit of 300 there is no room left for any of the content once the note is written,
    // so the preview is the ellipsis alone. The note gives the size of the full value, not of what
    // is shown.
    auto last = rules::cap_output(members, 300);
    EXPECT_EQ(last.size(), 2u);
    EXPECT_EQ(last["preview"], "\u2026");
    EXPECT_EQ(last["_truncated"], fmt::format("Result too large to show ({} characters); this is a preview. Narrow the "
                                              "request.",
                                              rules::compact(members).size()));
}

// Objects are never cut, so a wide object of multi-byte, escaped texts reaches the preview; the preview is
// shortened until the answer fits.
TEST(LabToolCaps, TheLastResortFitsItsLimit) {
    json wide = json::object();
    // Escaping is what makes this hard. The five bytes of each text take 11 in compact JSON, and
    // 14 once that JSON is itself quoted inside the preview, as its backslashes and quotes are
    // escaped again. A preview cut by its raw length alone could overshoot the limit.
    for (int i = 0; i < 3000; ++i) wide[fmt::format("k{:05}", i)] = "\x01\xe2\x82\xac\"";
    for (std::size_t limit : {20000u, 5000u, 1000u, 401u}) {
        auto answer = rules::cap_output(wide, limit);
        ASSERT_TRUE(answer.contains("preview")) << limit;
        EXPECT_LE(rules::compact(answer).size(), limit) << limit;
        EXPECT_EQ(answer.size(), 2u);
        auto preview = answer["preview"].get<std::string>();
        // At 401 only the opening brace fits before the ellipsis. At larger limits the preview
        // must use more than a quarter of the allowance, so shortening too eagerly fails as well.
        if (limit == 401) {
            EXPECT_EQ(preview, "{\u2026");
        } else {
            EXPECT_GT(preview.size(), limit / 4) << limit;
            EXPECT_EQ(preview.substr(0, 5), rules::compact(wide).substr(0, 5));
        }
    }
}

TEST(LabToolCaps, CapRowsKeepsTheNewestRows) {
    json rows = json::array();
    // A row is 39 bytes and its comma one more, so 1000 rows come to about 40000, roughly twice
    // what is allowed. The assertion on the size guards this, since the counts expected below
    // depend on it.
    for (int i = 0; i < 1000; ++i) rows.push_back(json{{"d", fmt::format("row-{:04}", i)}, {"v", std::string(16, 'v')}});
    json result{{"symbol", "SPY"}, {"rows", rows}};
    ASSERT_NEAR(static_cast<double>(rules::compact(result).size()), 40000.0, 100.0);
    auto capped = rules::cap_rows(result);
    EXPECT_LE(rules::compact(capped).size(), rules::rows_limit);
    // Rows are ordered oldest first and cut from the front: 1000 - 421 = 579 is the first row
    // kept, and row 999 stays last. Other members such as the symbol are left as they were.
    EXPECT_EQ(capped["rowsShown"], 421);
    EXPECT_EQ(capped["rows"].size(), 421u);
    EXPECT_EQ(capped["rows"].back()["d"], "row-0999");
    EXPECT_EQ(capped["rows"].front()["d"], "row-0579");
    EXPECT_EQ(capped["_truncated"], "Only the newest 421 of 1000 rows fit the 19200-character limit; ask for a shorter "
                                    "date range for older rows.");
    EXPECT_EQ(capped["symbol"], "SPY");
    // Rows that fit come back unchanged; an object without rows goes through the ladder.
    json small{{"rows", json::array({1, 2})}};
    EXPECT_EQ(rules::cap_rows(small), small);
    auto no_rows = rules::cap_rows(json{{"t", std::string(30000, 'x')}});
    EXPECT_TRUE(no_rows.contains("_truncated"));
}

TEST(LabToolRules, JsonObjectSkipsNulls) {
    // Pairs are applied in order and a later one wins, null included: "a" ends as 3, and "c" is
    // set to 2 and then removed.
    auto object = tools::json_object_skip_nulls({{"a", 1}, {"b", nullptr}, {"c", 2}, {"a", 3}, {"c", nullptr}});
    EXPECT_EQ(object.dump(), R"({"a":3})");
}

TEST(LabRecordValues, NumbersThatAreNotFiniteAreNull) {
    store::MetricSet metrics;
    metrics.net_return = std::nan("");
    metrics.profit_factor = std::numeric_limits<double>::infinity();
    metrics.sharpe = std::nullopt;
    metrics.trades = 0;
    // Missing and non-finite metrics keep their key with a null, so the object has 21 members
    // here. The checks look at the value itself because dumping would print NaN as null anyway. A
    // count of 0 is a real result and stays an integer.
    auto value = metrics.to_value();
    EXPECT_EQ(value.size(), 21u);
    EXPECT_TRUE(value["netReturn"].is_null());
    EXPECT_TRUE(value["profitFactor"].is_null());
    EXPECT_TRUE(value["sharpe"].is_null());
    EXPECT_TRUE(value["trades"].is_number_integer());
    EXPECT_EQ(value["trades"], 0);

    json object = json::object();
    tools::view::put_number(object, "a", 1.5);
    tools::view::put_number(object, "b", -std::numeric_limits<double>::infinity());
    // An absent optional still writes its key, as null, unlike the object builder that skips
    // nulls. Putting the same key again replaces the value, so "a" goes from 1.5 to 3.0.
    tools::view::put_optional_number(object, "c", std::nullopt);
    tools::view::put_optional_number(object, "d", std::nan(""));
    tools::view::put_optional_number(object, "e", 2.0);
    tools::view::put_severity(object, store::Severity::Major);
    tools::view::put_number(object, "a", 3.0);
    EXPECT_EQ(object.dump(), R"({"a":3.0,"b":null,"c":null,"d":null,"e":2.0,"severity":"major"})");
}

class HoldoutOfARun : public StoreTest {};

TEST_F(HoldoutOfARun, WithoutASessionTheEarliestHoldoutStartApplies) {
    // The star unwraps the checked result, so this is a successful lookup that found no holdout,
    // not a failure. Missions without a holdout date give the same answer.
    EXPECT_EQ(*tools::mission_for_run(store_, std::nullopt), std::nullopt);
    add_mission("M-001", "one", "2025-01-01T00:00:00.000Z");
    add_mission("M-002", "two", "2025-01-02T00:00:00.000Z");
    EXPECT_EQ(*tools::mission_for_run(store_, std::nullopt), std::nullopt);
    update("missions", "M-001", {{"holdout_start", "2024-06-01"}});
    update("missions", "M-002", {{"holdout_start", "2023-01-01"}});
    // With no session to name a mission, the strictest date of all missions applies, here that of
    // M-002.
    EXPECT_EQ(*tools::mission_for_run(store_, std::nullopt), "2023-01-01");
    add_session("SES-0001", "running", "2025-01-01T00:00:00.000Z", "M-001");
    // A known session uses its own mission's date even though another mission's is earlier. An
    // unknown session is no error and falls back to the earliest date.
    EXPECT_EQ(*tools::mission_for_run(store_, std::string("SES-0001")), "2024-06-01");
    EXPECT_EQ(*tools::mission_for_run(store_, std::string("SES-0404")), "2023-01-01");
    auto key = tools::session_mission_id(store_, std::string("SES-0001"));
    EXPECT_EQ(key->key, "M-001");
    EXPECT_EQ(tools::session_mission_id(store_, std::nullopt)->key, "lab");
    EXPECT_EQ(tools::session_mission_id(store_, std::nullopt)->mission_id, std::nullopt);
}

TEST_F(HoldoutOfARun, OnlyAnAuditorsFinalHoldoutAuditCounts) {
    // Parents are planted before the rows that name them: strategy, version, backtests, then the
    // audit tasks whose refs point to a backtest.
    plant("strategies", {{"id", "STR-0001"}, {"name", "s"}, {"created_by", "cqro"}, {"status", "research_candidate"},
                         {"created_at", "t"}, {"updated_at", "t"}});
    plant("strategy_versions", {{"id", "STV-0001"}, {"strategy_id", "STR-0001"}, {"version", 1}, {"spec", "{}"},
                                {"spec_hash", "h"}, {"provenance", "[]"}, {"hypotheses", "[]"}, {"change_note", ""},
                                {"created_by", "cqro"}, {"created_at", "t"}});
    // The two backtests differ in mode alone, so a different answer for their tasks comes from the
    // mode or from the agent asking.
    for (auto [id, mode] : {std::pair{"BT-0001", "research"}, std::pair{"BT-0002", "final_holdout"}})
        plant("backtests", {{"id", id}, {"strategy_id", "STR-0001"}, {"strategy_version_id", "STV-0001"}, {"mode", mode},
                            {"status", "done"}, {"verdict", "pending"}, {"created_at", "t"}, {"updated_at", "t"}});
    for (auto [id, agent, refs] : {std::tuple{"TSK-000001", "audit-exec", R"({"backtestId":"BT-0001"})"},
                                   std::tuple{"TSK-000002", "audit-data", R"({"backtestId":"BT-0002"})"}})
        plant("tasks", {{"id", id}, {"agent_id", agent}, {"kind", "audit"}, {"title", "t"}, {"instructions", "i"},
                        {"status", "running"}, {"refs", refs}, {"created_at", "t"}, {"updated_at", "t"}});
    auto check = [&](std::string agent, std::string task) {
        LabRunContext run;
        run.agent_id = std::move(agent);
        run.task_id = std::move(task);
        auto answer = rules::is_final_holdout_audit(store_, run);
        return answer ? json(*answer).dump() : answer.error().text;
    };
    EXPECT_EQ(check("audit-exec", "TSK-000001"), "false");
    EXPECT_EQ(check("audit-data", "TSK-000002"), "true");
    // The task that just gave true gives false for another agent, so the task alone is not enough.
    // A blank task id is a plain no, while an id that finds no task is refused.
    EXPECT_EQ(check("cqro", "TSK-000002"), "false");
    EXPECT_EQ(check("audit-data", "  "), "false");
    EXPECT_EQ(check("audit-data", "TSK-000404"), "Your task TSK-000404 was not found in the lab database.");
}

}  // namespace
}  // namespace orvo::lab::test
