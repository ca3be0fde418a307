/*
 * Collects SQL conditions and their values side by side, then yields the WHERE clause and binds
 * the values. Conditions and values are both kept in the order they were added, so the nth
 * question mark meets the nth value. Searched words and kinds travel as bound values, while the
 * condition text is built from literals, column identifiers and fixed pieces. The two readers near
 * the end run a literal query and hand back its first column.
 */
#include "lab/store/query.h"

#include <algorithm>

#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
std::string like_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        // The backslash is escaped too, or one in the text would change the meaning of the
        // character after it: 5%_a becomes 5\%\_a.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}
}  // namespace

// The number of values is not compared with the placeholders; a mismatch would shift the values of
// all later conditions.
void QueryFilter::add(SqlText condition, std::vector<std::string> values) {
    conditions_.emplace_back(condition.view());
    for (auto& v : values) values_.push_back(Value::of(std::move(v)));
}

void QueryFilter::add_equals(Ident column, std::string value) {
    conditions_.push_back(std::string(column.view()) + " = ?");
    values_.push_back(Value::of(std::move(value)));
}

void QueryFilter::add_integer(SqlText condition, std::int64_t value) {
    conditions_.emplace_back(condition.view());
    values_.push_back(Value::of(value));
}

std::vector<std::string> QueryFilter::values() const {
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (auto const& v : values_) out.push_back(v.type == Value::Type::Integer ? std::to_string(v.integer) : v.text);
    return out;
}

std::string QueryFilter::where_clause() const {
    // The empty text lets a caller append the clause without testing for conditions first.
    if (conditions_.empty()) return {};
    std::string out = " WHERE ";
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
        if (i) out += " AND ";
        out += conditions_[i];
    }
    return out;
}

StoreResult<void> QueryFilter::bind(Statement& stmt) const {
    int index = 0;
    // Numbering starts at 1, so the clause's placeholders must come first in the statement and any
    // other parameter after them.
    for (auto const& v : values_) TRY(stmt.bind(++index, v));
    return done();
}

void text_search_filter(QueryFilter& filter, std::initializer_list<Ident> columns, std::optional<std::string_view> search) {
    if (!search) return;
    auto words = unicode::split_white_space(*search);
    // Further words are dropped, not refused, which bounds the number of parameters a long search
    // can add.
    if (words.size() > max_search_words) words.resize(max_search_words);
    // Words are joined by AND and columns by OR. Two words over three columns give two conditions
    // and six values, since each question mark needs its own copy of the pattern. Without words no
    // condition is added.
    for (auto word : words) {
        auto pattern = like_contains(word);
        std::string condition = "(";
        bool first = true;
        for (auto column : columns) {
            if (!first) condition += " OR ";
            first = false;
            condition += column.view();
            condition += " LIKE ? ESCAPE '\\'";
            filter.values_.push_back(Value::of(pattern));
        }
        condition += ')';
        filter.conditions_.push_back(std::move(condition));
    }
}

void kind_in_filter(QueryFilter& filter, std::vector<std::string> const& kinds) {
    std::string condition = "kind IN (";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i) condition += ", ";
        condition += '?';
        // Pushed in the same pass as its question mark, which keeps text and values in step.
        filter.values_.push_back(Value::of(kinds[i]));
    }
    condition += ')';
    filter.conditions_.push_back(std::move(condition));
}

std::string like_contains(std::string_view text) { return "%" + like_escaped(text) + "%"; }

std::string like_prefix(std::string_view text) { return like_escaped(text) + "%"; }

StoreResult<std::optional<std::string>> first_text(Connection& db, SqlText sql, std::vector<std::string> const& values) {
    auto stmt = TRY(db.prepare(sql.view()));
    for (std::size_t i = 0; i < values.size(); ++i) TRY(stmt.bind(static_cast<int>(i + 1), values[i]));
    if (!TRY(stmt.step())) return std::optional<std::string>();
    return std::optional<std::string>(TRY(stmt.text_at(0)));
}

StoreResult<std::vector<std::string>> column_texts(Connection& db, SqlText sql, std::vector<std::string> const& values) {
    auto stmt = TRY(db.prepare(sql.view()));
    for (std::size_t i = 0; i < values.size(); ++i) TRY(stmt.bind(static_cast<int>(i + 1), values[i]));
    std::vector<std::string> texts;
    while (TRY(stmt.step())) texts.push_back(TRY(stmt.text_at(0)));
    return texts;
}

std::int64_t list_limit(std::optional<std::int64_t> limit) {
    if (!limit) return 200;
    // Zero and negative limits become 1 and 5000 becomes 1000. This also keeps out negative
    // numbers, which SQLite's LIMIT takes as no limit at all.
    return std::clamp<std::int64_t>(*limit, 1, 1000);
}

}  // namespace orvo::lab::store
