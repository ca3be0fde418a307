// A thin RAII layer over the SQLite C API: one connection, prepared statements (owned or borrowed from a
// cache keyed by their SQL text), positional binding and strict typed reads of columns by name. Failures
// come back as LabStoreError values of the Sqlite kind; nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvo::lab::store {

class Connection;

// One value to bind or to write through a column patch.
struct Value {
    enum class Type { Null, Integer, Real, Text };
    Type type = Type::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;

    static Value null() { return {}; }
    static Value of(std::int64_t v) { return {Type::Integer, v, 0, {}}; }
    static Value of(double v) { return {Type::Real, 0, v, {}}; }
    static Value of(std::string v) { return {Type::Text, 0, 0, std::move(v)}; }
    static Value of(std::optional<std::string> v) { return v ? of(std::move(*v)) : null(); }
    static Value of(std::optional<std::int64_t> v) { return v ? of(*v) : null(); }
};

// A prepared statement. Statements taken from the cache go back to it (reset, bindings cleared) when
// this object ends; owned ones are finalised.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(Statement const&) = delete;
    ~Statement();

    StoreResult<void> bind(int index, std::nullptr_t);
    StoreResult<void> bind(int index, std::int64_t value);
    StoreResult<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    StoreResult<void> bind(int index, double value);
    StoreResult<void> bind(int index, std::string_view value);
    StoreResult<void> bind(int index, char const* value) { return bind(index, std::string_view(value)); }
    StoreResult<void> bind(int index, std::string const& value) { return bind(index, std::string_view(value)); }
    StoreResult<void> bind(int index, std::optional<std::string> const& value);
    StoreResult<void> bind(int index, std::optional<std::int64_t> const& value);
    StoreResult<void> bind(int index, Value const& value);

    // Binds every argument in order from ?1 on.
    template <class... A>
    StoreResult<void> bind_all(A const&... args) {
        int index = 0;
        StoreResult<void> result;
        ((result = result ? bind(++index, args) : std::move(result)), ...);
        return result;
    }

    int parameter_count() const;
    int column_count() const;

    // Advances to the next row: true for a row, false when the statement is done.
    StoreResult<bool> step();
    // Runs a statement that must return no row; the number of changed rows.
    StoreResult<std::int64_t> execute();
    // Back to the start, keeping the bindings.
    void reset();

    // Column reads of the current row, by name (ASCII case ignored) or by position. A NULL or a value of
    // another storage type fails with a type error naming the column.
    StoreResult<int> column_index(std::string_view name) const;
    StoreResult<std::string> text(std::string_view name) const;
    StoreResult<std::optional<std::string>> optional_text(std::string_view name) const;
    StoreResult<std::int64_t> integer(std::string_view name) const;
    StoreResult<std::optional<std::int64_t>> optional_integer(std::string_view name) const;
    // A REAL as is, an INTEGER converted.
    StoreResult<double> real(std::string_view name) const;
    StoreResult<std::string> text_at(int index) const;
    StoreResult<std::int64_t> integer_at(int index) const;
    StoreResult<double> real_at(int index) const;
    bool is_null(int index) const;

    // The conversion-failure error for a column whose stored text a mapper cannot decode.
    LabStoreError decode_error(std::string_view column, std::string message) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    struct Names;
    Statement(Connection& owner, sqlite3_stmt* stmt, std::shared_ptr<Names> names, bool cached, std::string key);
    LabStoreError type_error(int index, char const* wanted) const;
    LabStoreError last_error() const;
    std::string_view name_at(int index) const;

    Connection* owner_;
    sqlite3_stmt* stmt_;
    mutable std::shared_ptr<Names> names_;
    bool cached_;
    std::string key_;
    mutable int hint_ = 0;
};

class Connection {
public:
    // Opens (creating when missing) the database file for reading and writing.
    static StoreResult<std::unique_ptr<Connection>> open(std::filesystem::path const& file);
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // Runs a batch of statements without parameters.
    StoreResult<void> exec(std::string_view sql);
    // A statement prepared for this call only.
    StoreResult<Statement> prepare(std::string_view sql);
    // A statement from the cache keyed by its SQL text; prepared on first use.
    StoreResult<Statement> cached(std::string_view sql);

    StoreResult<void> set_busy_timeout(int milliseconds);
    // Whether no transaction is open.
    bool autocommit() const;
    std::int64_t changes() const;
    LabStoreError last_error() const;
    sqlite3* raw() const { return db_.get(); }

private:
    friend class Statement;
    struct CacheEntry {
        sqlite3_stmt* stmt;
        std::shared_ptr<Statement::Names> names;
    };
    struct Close {
        void operator()(sqlite3* db) const noexcept;
    };
    explicit Connection(sqlite3* db);
    void give_back(std::string key, sqlite3_stmt* stmt, std::shared_ptr<Statement::Names> names);

    std::unique_ptr<sqlite3, Close> db_;
    std::map<std::string, std::vector<CacheEntry>, std::less<>> cache_;
};

}  // namespace orvo::lab::store
