/*
 * Reads table cells directly for checks, with one helper that builds the SELECT, binds the
 * conditions and returns a statement not yet stepped. The single-value readers step it once and
 * take the first row; the list readers step it to the end.
 */
#include "lab/store/testing/reads.h"

#include <sqlite3.h>

namespace orvo::lab::store {

namespace {

StoreResult<Statement> select(Connection& db, std::string what, Ident table, Where const& where,
                              bool in_order = false) {
    std::string sql = "SELECT " + what + " FROM " + std::string(table.view());
    for (std::size_t i = 0; i < where.size(); ++i) {
        sql += i ? " AND " : " WHERE ";
        // `= NULL` matches no row in SQL, so a null condition becomes IS NULL and takes no mark.
        // The bind loop below skips the same conditions to keep the numbers aligned: a = 1, b
        // null, c = 2 binds 2 as the second parameter.
        sql += std::string(where[i].column.view()) + (where[i].value.type == Value::Type::Null ? " IS NULL" : " = ?");
    }
    // Makes the first row well defined for readers that take just one.
    if (in_order) sql += " ORDER BY rowid";
    auto stmt = TRY(db.prepare(sql));
    int index = 0;
    for (auto const& match : where)
        if (match.value.type != Value::Type::Null) TRY(stmt.bind(++index, match.value));
    return stmt;
}

std::string listed(std::vector<Ident> const& columns) {
    std::string what;
    for (auto const& column : columns) what += (what.empty() ? "" : ", ") + std::string(column.view());
    // No columns asked for means all of them.
    return what.empty() ? "*" : what;
}

}  // namespace

StoreResult<Statement> select_rows(Connection& db, Ident table, std::vector<Ident> const& columns, Where const& where) {
    return select(db, listed(columns), table, where, true);
}

StoreResult<std::string> stored_type(Connection& db, Ident table, Ident column, Where const& where) {
    auto stmt = TRY(select(db, "typeof(" + std::string(column.view()) + ")", table, where, true));
    // Empty means no row matched; a stored NULL answers "null", the name typeof gives it.
    if (!TRY(stmt.step())) return std::string();
    return stmt.text_at(0);
}

StoreResult<std::int64_t> count_rows(Connection& db, Ident table, Where const& where) {
    auto stmt = TRY(select(db, "COUNT(*)", table, where));
    // The result goes unchecked because COUNT yields its row even for an empty table.
    TRY(stmt.step());
    return stmt.integer_at(0);
}

StoreResult<std::optional<std::string>> read_text(Connection& db, Ident table, Ident column, Where const& where) {
    auto stmt = TRY(select(db, std::string(column.view()), table, where, true));
    // No row and a NULL cell give the same empty result. The step comes first, as a column can be
    // read only from a current row.
    if (!TRY(stmt.step()) || stmt.is_null(0)) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(stmt.text_at(0)));
}

StoreResult<std::optional<std::int64_t>> read_integer(Connection& db, Ident table, Ident column, Where const& where) {
    auto stmt = TRY(select(db, std::string(column.view()), table, where, true));
    if (!TRY(stmt.step()) || stmt.is_null(0)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(TRY(stmt.integer_at(0)));
}

StoreResult<std::vector<std::optional<std::string>>> read_texts(Connection& db, Ident table, Ident column,
                                                                Where const& where) {
    auto stmt = TRY(select(db, std::string(column.view()), table, where, true));
    // NULL cells keep their place, so the list has one entry per matching row.
    std::vector<std::optional<std::string>> out;
    while (TRY(stmt.step())) out.push_back(stmt.is_null(0) ? std::nullopt : std::optional(TRY(stmt.text_at(0))));
    return out;
}

StoreResult<std::vector<TextRow>> read_rows(Connection& db, Ident table, std::vector<Ident> const& columns,
                                            Where const& where) {
    auto stmt = TRY(select_rows(db, table, columns, where));
    std::vector<TextRow> out;
    while (TRY(stmt.step())) {
        auto& row = out.emplace_back();
        for (int i = 0; i < stmt.column_count(); ++i) {
            // SQLite converts numbers to text here, so 3 reads as "3", and a null pointer stands
            // for NULL. The text is copied because the next step invalidates the pointer.
            auto const* text = sqlite3_column_text(stmt.raw(), i);
            row.push_back(text ? std::optional<std::string>(reinterpret_cast<char const*>(text)) : std::nullopt);
        }
    }
    return out;
}

}  // namespace orvo::lab::store
