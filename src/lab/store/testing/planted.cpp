/*
 * Builds INSERT, UPDATE and DELETE statements from Ident names and cells, with the values bound in
 * the order of their marks, and runs them through one helper. Planted failures are triggers
 * instead, whose text must carry its values as literals. The trigger's name is derived from the
 * table, which is how a failure is found again to be dropped.
 */
#include "lab/store/testing/planted.h"

#include <fmt/format.h>

namespace orvo::lab::store {

namespace {

// Parameters count from 1, so the index is raised before each bind. The pointers must stay valid
// until the statement has run.
StoreResult<std::int64_t> run(Connection& db, std::string const& sql, std::vector<Value const*> const& values) {
    auto stmt = TRY(db.prepare(sql));
    int index = 0;
    for (auto const* value : values) TRY(stmt.bind(++index, *value));
    return stmt.execute();
}

// A value written into a trigger's text, which takes no parameters.
std::string literal(Value const& value) {
    switch (value.type) {
    case Value::Type::Null: return "NULL";
    case Value::Type::Integer: return std::to_string(value.integer);
    case Value::Type::Real: return fmt::format("{}", value.real);
    case Value::Type::Text: break;
    }
    // A quote inside the text is doubled, as SQL requires: it's becomes 'it''s'.
    std::string out = "'";
    for (char c : value.text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string trigger_name(Ident table) { return "planted_failure_" + std::string(table.view()); }

}  // namespace

StoreResult<void> plant_row(Connection& db, Ident table, Cells const& cells) {
    std::string columns, marks;
    std::vector<Value const*> values;
    for (auto const& cell : cells) {
        // `values` is filled last in each round, so it is empty for the first cell only and no
        // comma leads the list. Two cells a and b give (a, b) VALUES (?, ?).
        if (!values.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += cell.column.view();
        marks += "?";
        values.push_back(&cell.value);
    }
    TRY(run(db, "INSERT INTO " + std::string(table.view()) + " (" + columns + ") VALUES (" + marks + ")", values));
    return {};
}

StoreResult<std::int64_t> plant_columns(Connection& db, Ident table, Cells const& cells,
                                        std::optional<Match> const& where) {
    // An UPDATE with an empty SET list is a syntax error, so no cells means no statement and 0
    // rows changed.
    if (cells.empty()) return std::int64_t{0};
    std::string sql = "UPDATE " + std::string(table.view()) + " SET ";
    std::vector<Value const*> values;
    for (auto const& cell : cells) {
        if (!values.empty()) sql += ", ";
        sql += std::string(cell.column.view()) + " = ?";
        values.push_back(&cell.value);
    }
    if (where) {
        sql += " WHERE " + std::string(where->column.view()) + " = ?";
        // Pushed after the cells because its mark stands last in the text.
        values.push_back(&where->value);
    }
    return run(db, sql, values);
}

// SQL allows OF and the OLD row for updates but not for inserts, so `column` and `old_row` belong
// with PlantedWrite::Update.
StoreResult<void> plant_failure(Connection& db, PlantedFailure const& failure) {
    std::string sql = "CREATE TRIGGER " + trigger_name(failure.table) + " BEFORE ";
    sql += failure.write == PlantedWrite::Insert ? "INSERT" : "UPDATE";
    if (failure.column) sql += " OF " + std::string(failure.column->view());
    sql += " ON " + std::string(failure.table.view());
    std::vector<std::string> when;
    auto condition = [](char const* row, Match const& match) {
        return std::string(row) + "." + std::string(match.column.view()) + " = " + literal(match.value);
    };
    if (failure.new_row) when.push_back(condition("NEW", *failure.new_row));
    if (failure.old_row) when.push_back(condition("OLD", *failure.old_row));
    for (std::size_t i = 0; i < when.size(); ++i) sql += (i ? " AND " : " WHEN ") + when[i];
    // ABORT undoes the failing statement alone and leaves the transaction open, so earlier writes
    // in it stay until the writer under test rolls them back.
    sql += " BEGIN SELECT RAISE(ABORT, " + literal(Value::of(failure.message)) + "); END";
    return db.exec(sql);
}

StoreResult<void> stop_failure(Connection& db, Ident table) { return db.exec("DROP TRIGGER " + trigger_name(table)); }

StoreResult<void> refuse_writes(Connection& db) { return db.exec("PRAGMA query_only = 1"); }

StoreResult<std::int64_t> remove_rows(Connection& db, Ident table, std::optional<Match> const& where) {
    std::string sql = "DELETE FROM " + std::string(table.view());
    if (!where) return run(db, sql, {});
    return run(db, sql + " WHERE " + std::string(where->column.view()) + " = ?", {&where->value});
}

}  // namespace orvo::lab::store
