// Building the lab's filtered list queries: conditions made only from fixed texts and column names, their
// values bound in order; the word search over chosen columns, the kind list, LIKE patterns and list limits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/store.h"

namespace orvo::lab::store {

// A piece of SQL that can only come from a literal.
class SqlText {
public:
    consteval SqlText(char const* text) : text_(text) {}
    std::string_view view() const { return text_; }

private:
    char const* text_;
};

class QueryFilter {
public:
    // One condition with "?" placeholders and its values in placeholder order.
    void add(SqlText condition, std::vector<std::string> values);
    // "{column} = ?".
    void add_equals(Ident column, std::string value);
    // One condition with one "?" bound to an integer.
    void add_integer(SqlText condition, std::int64_t value);
    // " WHERE a AND b", or nothing without conditions.
    std::string where_clause() const;
    // The bound values as texts (an integer in decimal), in placeholder order.
    std::vector<std::string> values() const;
    std::vector<std::string> const& conditions() const { return conditions_; }
    // Binds the values from ?1 on.
    StoreResult<void> bind(Statement& stmt) const;

private:
    friend void text_search_filter(QueryFilter&, std::initializer_list<Ident>, std::optional<std::string_view>);
    friend void kind_in_filter(QueryFilter&, std::vector<std::string> const&);
    std::vector<std::string> conditions_;
    std::vector<Value> values_;
};

inline constexpr std::size_t max_search_words = 8;

// One condition per search word (the first eight): the word, as a literal substring, in any of the columns.
void text_search_filter(QueryFilter& filter, std::initializer_list<Ident> columns, std::optional<std::string_view> search);
// kind IN (?, …); callers pass at least one kind.
void kind_in_filter(QueryFilter& filter, std::vector<std::string> const& kinds);

// "%{text}%" with "%", "_" and "\" escaped by a backslash, for "LIKE ? ESCAPE '\'".
std::string like_contains(std::string_view text);
// "{text}%", escaped the same way.
std::string like_prefix(std::string_view text);

// The text of the first column of the first row, none without a row; the values bind ?1 on.
StoreResult<std::optional<std::string>> first_text(Connection& db, SqlText sql, std::vector<std::string> const& values);
// The text of the first column of every row.
StoreResult<std::vector<std::string>> column_texts(Connection& db, SqlText sql, std::vector<std::string> const& values);

// 200 when absent, else clamped to 1…1000.
std::int64_t list_limit(std::optional<std::int64_t> limit);

}  // namespace orvo::lab::store
