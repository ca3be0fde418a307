// What a test reads back from lab.db to check a writer's work: rows counted, or one column of the rows that
// match, by equality on named columns. Table and column names are literals; every value is bound. No product
// code calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lab/store/testing/planted.h"

namespace orvo::lab::store {

// The rows a read looks at: those where every column holds its value (a null value: where it is NULL).
using Where = std::vector<Match>;

// SELECT COUNT(*) FROM {table} WHERE {where}.
StoreResult<std::int64_t> count_rows(Connection& db, Ident table, Where const& where = {});

// {column} of the first matching row in insertion order; nullopt when no row matches or the value is NULL.
StoreResult<std::optional<std::string>> read_text(Connection& db, Ident table, Ident column, Where const& where = {});
StoreResult<std::optional<std::int64_t>> read_integer(Connection& db, Ident table, Ident column,
                                                      Where const& where = {});

// {column} of every matching row in insertion order, NULL as nullopt.
StoreResult<std::vector<std::optional<std::string>>> read_texts(Connection& db, Ident table, Ident column,
                                                                Where const& where = {});

// A statement over the columns (every column when none is named) of the matching rows in insertion order, for
// a test of code that maps rows itself.
StoreResult<Statement> select_rows(Connection& db, Ident table, std::vector<Ident> const& columns = {},
                                   Where const& where = {});

// SQLite's storage class of {column} in the first matching row ("text", "integer", "null" …); empty without a row.
StoreResult<std::string> stored_type(Connection& db, Ident table, Ident column, Where const& where = {});

// The columns of every matching row in insertion order, each as SQLite renders it as text (a number as its
// `||` would), NULL as nullopt.
using TextRow = std::vector<std::optional<std::string>>;
StoreResult<std::vector<TextRow>> read_rows(Connection& db, Ident table, std::vector<Ident> const& columns,
                                            Where const& where = {});

}  // namespace orvo::lab::store
