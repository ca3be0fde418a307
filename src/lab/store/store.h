// The open lab database (LabStore) and the conventions every store function shares: the store clock and
// its time text, opening lab.db, the `lab_atomic` savepoint, the patch of chosen columns of one row, the
// meta key-value table, and the typed readers of JSON and enumeration columns.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/store/db.h"
#include "lab/store/error.h"
#include "common/json_read.h"
#include "core/clock.h"

namespace orvo::lab::store {

inline constexpr std::string_view log_target = "mivor_lib::lab::store";

// RFC 3339 in UTC with exactly three fractional digits and "Z": 2025-03-04T05:06:07.089Z.
std::string time_text(std::chrono::system_clock::time_point when);

struct LabStore {
    std::shared_ptr<core::Clock> clock;
    std::unique_ptr<Connection> connection;

    Connection& db() { return *connection; }
    // The store clock's wall time: every stamp the store writes.
    std::chrono::system_clock::time_point now() const { return clock->wall(); }
    std::string now_text() const { return time_text(now()); }
};

// Opens lab.db (created private when missing), checks its integrity, applies WAL, foreign keys, synchronous
// NORMAL and the busy time-out, and brings the file to the current schema. A damaged file is refused with
// an error `is_damaged_database` recognises.
StoreResult<LabStore> open(std::filesystem::path const& file,
                             std::shared_ptr<core::Clock> clock = core::make_system_clock());
// The file is not a database or fails the integrity check.
bool is_damaged_database(LabStoreError const& error);
// The database itself failed (its files, their room, a lock or their contents), not the statement's values.
bool is_database_failure(LabStoreError const& error);
// The schema version in meta; 0 when missing or not a decimal number.
StoreResult<std::int64_t> read_schema_version(Connection& db);
// Folds the write-ahead log into the database file and empties it.
StoreResult<void> checkpoint_wal(LabStore& store);
// Marks the data syncs left "running" by the previous run as failed; the number of rows changed.
StoreResult<std::int64_t> fail_interrupted_syncs(LabStore& store);

// A table or column name. It can only be made from a literal, so no runtime text ever becomes SQL.
class Ident {
public:
    consteval Ident(char const* name) : name_(name) {
        for (char const* p = name; *p; ++p)
            if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_' || *p == '.'))
                throw "identifiers are lower-case letters, digits, underscores and the dot of a qualified name";
    }
    std::string_view view() const { return name_; }

private:
    char const* name_;
};

// The columns one UPDATE writes, in order, with their values.
struct ColumnPatch {
    std::vector<Ident> columns;
    std::vector<Value> values;

    void set(Ident column, Value value) {
        columns.push_back(column);
        values.push_back(std::move(value));
    }
    bool empty() const { return columns.empty(); }
};

// UPDATE {table} SET {col} = ?, … WHERE id = ?; the number of rows changed (0 for an empty patch, which
// runs nothing).
StoreResult<std::int64_t> update_columns_by_id(Connection& db, ColumnPatch const& patch, Ident table, std::string_view id);

StoreResult<std::optional<std::string>> meta_get(Connection& db, std::string_view key);
// The meta upsert, stamped with the store clock.
StoreResult<void> meta_put(LabStore& store, std::string_view key, std::string_view value);

// The `lab_atomic` savepoint: the body's statements succeed or fail as a whole. A failed release or a
// failed rollback never leaves a transaction open when this savepoint began it: the whole transaction is
// rolled back (and logged) so that later writes are not swallowed by a transaction nobody commits.
namespace detail {
struct AtomicScope {
    bool outermost;
};
StoreResult<AtomicScope> atomic_begin(Connection& db);
StoreResult<void> atomic_release(Connection& db, AtomicScope scope);
void atomic_rollback(Connection& db, AtomicScope scope);
}  // namespace detail

template <class F>
auto atomic(Connection& db, F&& body) -> decltype(body()) {
    auto scope = detail::atomic_begin(db);
    if (!scope) return std::move(scope).release_error();
    auto result = body();
    if (!result) {
        detail::atomic_rollback(db, *scope);
        return result;
    }
    if (auto released = detail::atomic_release(db, *scope); !released) return std::move(released).release_error();
    return result;
}

// JSON text parsed as a whole (trailing white space allowed); the error text is the reader's own
// description with " at line {} column {}".
struct JsonParse {
    std::optional<nlohmann::json> value;
    std::string message;
};
JsonParse parse_json(std::string_view text);

// Marker for "any JSON object" in json_column.
struct JsonObject {
    nlohmann::json value;
};

namespace detail {
template <class T>
StoreResult<T> shape_json(Statement const& row, std::string_view column, nlohmann::json const& value) {
    if constexpr (std::same_as<T, JsonObject>) {
        if (!value.is_object())
            return row.decode_error(column, std::string(json_read::invalid_type(value, "a map").text()));
        return JsonObject{value};
    } else if constexpr (std::same_as<T, nlohmann::json>) {
        return value;
    } else {
        auto shaped = json_read::Reader<T>::read(value);
        if (!shaped) return row.decode_error(column, shaped.error().text());
        return std::move(shaped).release_value();
    }
}
}  // namespace detail

// A text column holding JSON of the shape T (a list of strings, an object of strings, JsonObject, or any
// value as nlohmann::json).
template <class T>
StoreResult<T> json_column(Statement const& row, std::string_view column) {
    auto text = TRY(row.text(column));
    auto parsed = parse_json(text);
    if (!parsed.value) return row.decode_error(column, parsed.message);
    return detail::shape_json<T>(row, column, *parsed.value);
}

inline StoreResult<nlohmann::json> json_value_column(Statement const& row, std::string_view column) {
    return json_column<nlohmann::json>(row, column);
}

template <class T>
StoreResult<std::optional<T>> optional_json_column(Statement const& row, std::string_view column) {
    auto text = TRY(row.optional_text(column));
    if (!text) return std::optional<T>{};
    auto parsed = parse_json(*text);
    if (!parsed.value) return row.decode_error(column, parsed.message);
    return std::optional<T>(TRY(detail::shape_json<T>(row, column, *parsed.value)));
}

// Enumeration columns: `Names` is an array of the value texts in enum order.
template <class E, std::size_t N>
StoreResult<E> enum_column(Statement const& row, std::string_view column, std::string_view const (&names)[N]) {
    auto text = TRY(row.text(column));
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return row.decode_error(column, "unknown value \"" + text + "\"");
}

// Compact JSON text of a value (object keys in ascending byte order); text that is not UTF-8 is the
// store's JSON error.
StoreResult<std::string> compact_json(nlohmann::json const& value);
// The same value in the ordered form record writers build, its object keys in ascending byte order and a
// number that is not finite as null.
nlohmann::ordered_json sorted_value(nlohmann::json const& value);

}  // namespace orvo::lab::store
