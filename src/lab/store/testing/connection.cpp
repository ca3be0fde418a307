#include "lab/store/testing/connection.h"

#include <sqlite3.h>

namespace orvo::lab::store {

StoreResult<std::string> read_pragma(Connection& db, Ident pragma) {
    auto stmt = TRY(db.prepare("PRAGMA " + std::string(pragma.view())));
    if (!TRY(stmt.step())) return std::string();
    auto const* text = sqlite3_column_text(stmt.raw(), 0);
    return text ? std::string(reinterpret_cast<char const*>(text)) : std::string();
}

StoreResult<void> set_pragma(Connection& db, Ident pragma, std::int64_t value) {
    return db.exec("PRAGMA " + std::string(pragma.view()) + " = " + std::to_string(value));
}

StoreResult<void> drop_index(Connection& db, Ident index) { return db.exec("DROP INDEX " + std::string(index.view())); }

StoreResult<void> drop_column(Connection& db, Ident table, Ident column) {
    TRY(db.exec("PRAGMA foreign_keys = OFF"));
    return db.exec("ALTER TABLE " + std::string(table.view()) + " DROP COLUMN " + std::string(column.view()));
}

StoreResult<void> copy_database(Connection& db, std::filesystem::path const& path) {
    // SQLite refuses this inside a transaction, or when the target file exists and is not empty.
    auto stmt = TRY(db.prepare("VACUUM INTO ?"));
    TRY(stmt.bind(1, path.string()));
    TRY(stmt.execute());
    return {};
}

}  // namespace orvo::lab::store
