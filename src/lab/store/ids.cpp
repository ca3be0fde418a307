/*
 * Hands out lab ids from named counters, recognises them in arguments and free text, and turns a
 * malformed or unknown one into a refusal text. lab_id_kind judges the form alone; lab_id_exists
 * adds the database lookup, choosing a fixed query by prefix, and the checks on cited ids and on
 * refs both go through it. A refs object passes first through parse_refs_argument, which checks
 * form and kind, then through check_refs_exist, which looks for the rows; the two share refs_keys.
 * In the check functions an empty optional means there is nothing to refuse.
 */
#include "lab/store/ids.h"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace orvo::lab::store {

namespace {

// These tests cover ASCII only and ignore the locale, so an accented letter counts as neither a
// capital nor a letter.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_upper(c) || (c >= 'a' && c <= 'z'); }

// The table of each prefix; SQL names are fixed here, never taken from the id text.
char const* table_of(std::string_view prefix) {
    struct Kind {
        std::string_view prefix;
        char const* select;
    };
    static constexpr Kind kinds[] = {
        {"SES", "SELECT 1 FROM sessions WHERE id = ?1"},
        {"TSK", "SELECT 1 FROM tasks WHERE id = ?1"},
        {"RUN", "SELECT 1 FROM runs WHERE id = ?1"},
        {"HYP", "SELECT 1 FROM hypotheses WHERE id = ?1"},
        {"REV", "SELECT 1 FROM reviews WHERE id = ?1"},
        {"OBJ", "SELECT 1 FROM objections WHERE id = ?1"},
        {"DEC", "SELECT 1 FROM decisions WHERE id = ?1"},
        {"KB", "SELECT 1 FROM kb_entries WHERE id = ?1"},
        {"EXP", "SELECT 1 FROM experiments WHERE id = ?1"},
        {"STR", "SELECT 1 FROM strategies WHERE id = ?1"},
        {"STV", "SELECT 1 FROM strategy_versions WHERE id = ?1"},
        {"BT", "SELECT 1 FROM backtests WHERE id = ?1"},
        {"AUD", "SELECT 1 FROM audits WHERE id = ?1"},
        {"SYN", "SELECT 1 FROM data_syncs WHERE id = ?1"},
    };
    for (auto const& kind : kinds)
        if (kind.prefix == prefix) return kind.select;
    // A well-formed prefix without a table, such as ABC, ends here, and lab_id_exists then reports
    // NotALabId rather than Missing.
    return nullptr;
}

}  // namespace

StoreResult<std::int64_t> bump_counter(LabStore& store, std::string_view name) {
    // One statement both creates and raises the counter, so no other writer can come between a
    // read and a write. ON CONFLICT needs a unique constraint on name.
    auto stmt = TRY(store.db().cached("INSERT INTO counters (name, value) VALUES (?1, 1)\n"
                                      "             ON CONFLICT(name) DO UPDATE SET value = value + 1\n"
                                      "             RETURNING value"));
    TRY(stmt.bind(1, name));
    if (!TRY(stmt.step())) return LabStoreError::sqlite("the counter returned no value", 21);
    auto value = TRY(stmt.integer_at(0));
    // Runs the statement to its end, because outside a transaction SQLite commits a write only
    // when its statement finishes or is reset. The value is read before this, while its row is
    // still current.
    while (TRY(stmt.step())) {
    }
    return value;
}

StoreResult<std::string> next_id(LabStore& store, std::string_view prefix) {
    bool good = (prefix.size() == 2 || prefix.size() == 3);
    for (char c : prefix) good = good && is_upper(c);
    if (!good) return LabStoreError::coded(codes::invalid_input, fmt::format("\"{}\" is not a lab id prefix", prefix));
    // Each prefix counts separately: HYP raises id:HYP and leaves id:KB alone.
    auto value = TRY(bump_counter(store, fmt::format("id:{}", prefix)));
    // The width is a minimum: value 42 becomes TSK-000042 or HYP-0042, and a longer value keeps
    // all its digits.
    int width = (prefix == "TSK" || prefix == "RUN") ? 6 : 4;
    return fmt::format("{}-{:0{}}", prefix, value, width);
}

std::optional<std::string_view> lab_id_kind(std::string_view text) {
    auto hyphen = text.find('-');
    if (hyphen == std::string_view::npos || hyphen < 1 || hyphen > 4) return std::nullopt;
    for (std::size_t i = 0; i < hyphen; ++i)
        if (!is_upper(text[i])) return std::nullopt;
    auto digits = text.substr(hyphen + 1);
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    for (char c : digits)
        if (!is_digit(c)) return std::nullopt;
    // The result is a view into text and is valid only while the caller's characters are.
    return text.substr(0, hyphen);
}

IdLookup lab_id_exists(LabStore& store, std::string_view text) {
    auto prefix = lab_id_kind(text);
    if (!prefix) return {IdPresence::NotALabId, {}};
    auto const* select = table_of(*prefix);
    if (!select) return {IdPresence::NotALabId, {}};
    auto stmt = store.db().prepare(select);
    // A database failure comes back as Missing with error set, so callers look at error before
    // they trust presence.
    if (!stmt) return {IdPresence::Missing, stmt.error().detail()};
    if (auto bound = stmt->bind(1, text); !bound) return {IdPresence::Missing, bound.error().detail()};
    auto row = stmt->step();
    if (!row) return {IdPresence::Missing, row.error().detail()};
    return {*row ? IdPresence::Exists : IdPresence::Missing, {}};
}

// Checks form and kind without a lookup: HYP-9 passes for HYP whether or not such a row exists.
std::optional<std::string> check_id_kind(std::string_view id, std::string_view prefix, std::string_view label) {
    auto kind = lab_id_kind(id);
    if (kind && *kind == prefix) return std::nullopt;
    return fmt::format("\"{}\" is not {} id ({}-…).", id, label, prefix);
}

std::vector<std::string> cited_ids(std::string_view text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < text.size()) {
        // An id may start only where no letter or digit stands before it, so the HYP-0001 inside
        // aHYP-0001 is not cited.
        bool boundary = i == 0 || !(is_letter(text[i - 1]) || is_digit(text[i - 1]));
        std::size_t end = 0;
        if (boundary) {
            std::size_t j = i;
            while (j < text.size() && is_upper(text[j]) && j - i < 5) ++j;
            // The scan stops after five capitals, which is enough to tell a longer run from the
            // two to four allowed.
            std::size_t letters = j - i;
            if (letters >= 2 && letters <= 4 && j < text.size() && text[j] == '-') {
                std::size_t k = j + 1;
                while (k < text.size() && is_digit(text[k])) ++k;
                std::size_t digits = k - j - 1;
                // Stricter than lab_id_kind: HYP-0007 counts, while HYP-007 and HYP-0007a do not.
                // Seven digits fail as a whole, since k has run past all of them, and are not cut
                // to six.
                if (digits >= 4 && digits <= 6 && (k == text.size() || !is_letter(text[k]))) end = k;
            }
        }
        // Zero can stand for no match because even the shortest citation, such as BT-0001, ends at
        // 7 or later.
        if (end) {
            std::string id(text.substr(i, end - i));
            if (std::find(found.begin(), found.end(), id) == found.end()) found.push_back(std::move(id));
            i = end;
        } else {
            ++i;
        }
    }
    return found;
}

std::optional<std::string> check_cited_ids(LabStore& store, std::vector<std::string> const& texts) {
    for (auto const& text : texts) {
        for (auto const& id : cited_ids(text)) {
            auto lookup = lab_id_exists(store, id);
            if (lookup.error) return lookup.error;
            // NotALabId passes too, so ordinary text of the same shape, such as ISO-9001, is not
            // refused.
            if (lookup.presence != IdPresence::Missing) continue;
            auto hyphen = id.find('-');
            if (id.substr(0, hyphen) == "DEC") {
                // A DEC id without a record still passes when its number lies in 1900 to 2100, so
                // a month and year written DEC-2024 is not refused. cited_ids allows at most six
                // digits, so stoi cannot overflow an int.
                int number = std::stoi(id.substr(hyphen + 1));
                if (number >= 1900 && number <= 2100) continue;
            }
            return fmt::format("{} does not exist in the lab; cite only real records.", id);
        }
    }
    return std::nullopt;
}

namespace {
// The member pointer lets parsing and checking walk one table; a new reference needs its row here
// to be seen by either.
struct RefsKey {
    char const* key;
    char const* prefix;
    std::optional<std::string> Refs::*field;
};
constexpr RefsKey refs_keys[] = {
    {"hypothesisId", "HYP", &Refs::hypothesis_id}, {"strategyId", "STR", &Refs::strategy_id},
    {"strategyVersionId", "STV", &Refs::strategy_version_id}, {"backtestId", "BT", &Refs::backtest_id},
    {"experimentId", "EXP", &Refs::experiment_id}, {"kbId", "KB", &Refs::kb_id},
};
}  // namespace

RefsArgument parse_refs_argument(nlohmann::json const& arguments) {
    RefsArgument out;
    if (!arguments.is_object()) return out;
    auto found = arguments.find("refs");
    if (found == arguments.end() || found->is_null()) return out;
    if (!found->is_object()) {
        out.refusal = "“refs” must be an object such as {\"hypothesisId\": \"HYP-0007\"}.";
        return out;
    }
    for (auto const& key : refs_keys) {
        auto value = found->find(key.key);
        // A value that is not a string is skipped, not refused: {"kbId": 7} leaves kb_id unset.
        if (value == found->end() || !value->is_string()) continue;
        auto trimmed = unicode::trim_view(value->get_ref<std::string const&>());
        if (trimmed.empty()) continue;
        auto kind = lab_id_kind(trimmed);
        if (!kind || *kind != key.prefix) {
            // Fields read from earlier rows of the table stay set in out.refs, so refusal has to
            // be tested before refs is used.
            out.refusal = fmt::format("refs.{} \"{}\" is not a {}-… id.", key.key, trimmed, key.prefix);
            return out;
        }
        out.refs.*key.field = std::string(trimmed);
    }
    return out;
}

std::optional<std::string> check_refs_exist(LabStore& store, Refs const& refs) {
    for (auto const& key : refs_keys) {
        auto const& id = refs.*key.field;
        if (!id) continue;
        auto lookup = lab_id_exists(store, *id);
        if (lookup.error) return lookup.error;
        // Unlike check_cited_ids, this accepts Exists alone, so an id that is not a lab id is
        // refused as well.
        if (lookup.presence != IdPresence::Exists) return fmt::format("refs.{} {} does not exist.", key.key, *id);
    }
    return std::nullopt;
}

}  // namespace orvo::lab::store
