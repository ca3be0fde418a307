// Rows planted as they stand, for the test fixtures that build a lab.db in a given state: chosen ids and
// times, a row of an older version, or a value the record writers refuse. The record writers take ids from
// the counters, stamp the store's time and check what they write; these write the given columns and
// nothing else, and only SQLite's own constraints apply. No product code calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/db.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

// One column of a planted row and its value.
struct Cell {
    Ident column;
    Value value;

    Cell(Ident c, std::string v) : column(c), value(Value::of(std::move(v))) {}
    Cell(Ident c, std::string_view v) : column(c), value(Value::of(std::string(v))) {}
    Cell(Ident c, char const* v) : column(c), value(Value::of(std::string(v))) {}
    Cell(Ident c, std::int64_t v) : column(c), value(Value::of(v)) {}
    Cell(Ident c, int v) : column(c), value(Value::of(static_cast<std::int64_t>(v))) {}
    Cell(Ident c, double v) : column(c), value(Value::of(v)) {}
    Cell(Ident c, std::nullptr_t) : column(c), value(Value::null()) {}
    Cell(Ident c, std::optional<std::string> v) : column(c), value(Value::of(std::move(v))) {}
    Cell(Ident c, Value v) : column(c), value(std::move(v)) {}
};
using Cells = std::vector<Cell>;

// The rows a planted change applies to: those whose `column` holds `value`.
using Match = Cell;

// INSERT INTO {table} ({cells' columns}) VALUES (…).
StoreResult<void> plant_row(Connection& db, Ident table, Cells const& cells);
// UPDATE {table} SET {cells} of the rows that `where` matches, of every row without it; the rows changed.
StoreResult<std::int64_t> plant_columns(Connection& db, Ident table, Cells const& cells,
                                        std::optional<Match> const& where = std::nullopt);
// DELETE FROM {table} of the rows that `where` matches, every row without it; the rows removed.
StoreResult<std::int64_t> remove_rows(Connection& db, Ident table, std::optional<Match> const& where = std::nullopt);

// A write made to fail, for the tests of writers that must undo the rest of their work: every later insert
// into `table` (or update of it, or of its `column` only) whose new row, or whose old row, matches aborts with
// `message`, until `stop_failure`. One planted failure per table.
enum class PlantedWrite { Insert, Update };
struct PlantedFailure {
    Ident table;
    PlantedWrite write = PlantedWrite::Insert;
    std::optional<Ident> column;   // an update of this column only
    std::optional<Match> new_row;  // only the writes whose new row matches
    std::optional<Match> old_row;  // only the updates whose old row matches
    std::string message = "injected failure";
};
StoreResult<void> plant_failure(Connection& db, PlantedFailure const& failure);
StoreResult<void> stop_failure(Connection& db, Ident table);

// Every later write through `db` fails as a write to a database SQLite may only read, until the connection closes.
StoreResult<void> refuse_writes(Connection& db);

}  // namespace orvo::lab::store
