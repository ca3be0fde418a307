/*
 * Opens the lab database and supplies the helpers that other store code builds on. Opening follows
 * a fixed order of integrity check, journal mode, connection settings and schema migration, and a
 * step that returns an error ends it without a store. Writes that belong together run between
 * atomic_begin and either atomic_release or atomic_rollback, which share one savepoint name and
 * use the connection's autocommit state to tell who owns the transaction. The JSON functions need
 * no connection; parse and encoding errors come back as values instead of exceptions.
 */
#include "lab/store/store.h"

#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/core.h>
#include <sqlite3.h>

#include "lab/store/schema.h"
#include "common/json_parse.h"
#include "common/log.h"
#include "common/time_text.h"

namespace orvo::lab::store {

std::string time_text(std::chrono::system_clock::time_point when) { return orvo::time_text::format_rfc3339_ms(when); }

// Covers both the codes SQLite reports itself and the SQLITE_CORRUPT that check_integrity puts on
// its findings, so a caller of open needs one test for either.
bool is_damaged_database(LabStoreError const& error) {
    return error.kind() == LabStoreError::Kind::Sqlite &&
           (error.result_code() == SQLITE_CORRUPT || error.result_code() == SQLITE_NOTADB);
}

// Damage counts as a failure here too, so a caller that treats damage differently has to ask
// is_damaged_database first. Codes outside the list, such as a constraint violation, give false.
bool is_database_failure(LabStoreError const& error) {
    if (error.kind() != LabStoreError::Kind::Sqlite) return false;
    switch (error.result_code()) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL: return true;
    default: return false;
    }
}

namespace {

// The quick integrity check: every page and index is walked, so a damaged file is refused at open rather
// than failing later, one query at a time.
StoreResult<void> check_integrity(Connection& db) {
    auto stmt = TRY(db.prepare("PRAGMA quick_check"));
    std::string findings;
    while (TRY(stmt.step())) {
        auto line = TRY(stmt.text_at(0));
        if (line == "ok") continue;
        if (!findings.empty()) findings += "; ";
        // The limit is tested before a line is added, so it is a soft one: 398 bytes plus the
        // separator make 400, which is not over it, and the next line still goes in whole.
        if (findings.size() > 400) {
            findings += "…";
            break;
        }
        findings += line;
    }
    if (findings.empty()) return done();
    return LabStoreError::sqlite(fmt::format("database disk image is malformed: {}", findings), SQLITE_CORRUPT);
}

}  // namespace

StoreResult<LabStore> open(std::filesystem::path const& file, std::shared_ptr<core::Clock> clock) {
    // Opened before the store is built: a return out of a braced initialiser would skip the clock's release.
    auto connection = TRY(Connection::open(file));
    LabStore store{std::move(clock), std::move(connection)};
    auto& db = store.db();
    // Comes before the journal switch and the migration, which can write to the file, so a damaged
    // one is refused before either touches it.
    TRY(check_integrity(db));
    {
        auto stmt = TRY(db.prepare("PRAGMA journal_mode = WAL"));
        bool row = TRY(stmt.step());
        std::string mode = row ? TRY(stmt.text_at(0)) : std::string();
        // Setting bit 0x20 folds ASCII capitals to lower case ('W' is 0x57 and becomes 0x77, 'w'),
        // so "WAL" and "wal" both match.
        bool wal = mode.size() == 3 && (mode[0] | 0x20) == 'w' && (mode[1] | 0x20) == 'a' && (mode[2] | 0x20) == 'l';
        if (!wal) log::warn(log_target, "lab.db journal mode is {}, not WAL", mode);
    }
    // SQLite keeps this setting per connection, not in the file, so every open has to repeat it.
    // It is also ignored inside a transaction, so it has to run while none is open.
    TRY(db.exec("PRAGMA foreign_keys = 1"));
    TRY(db.exec("PRAGMA synchronous = NORMAL"));
    TRY(db.set_busy_timeout(5000));
    TRY(schema::migrate(store));
    return store;
}

StoreResult<std::int64_t> read_schema_version(Connection& db) {
    auto value = TRY(meta_get(db, "schema_version"));
    if (!value) return std::int64_t{0};
    std::int64_t version = 0;
    auto const* first = value->data();
    auto const* last = first + value->size();
    if (!value->empty() && *first == '+') return std::int64_t{0};
    // Parsing stops at the first character that does not fit, so the end is compared as well:
    // "12x" reads as 12 but stops at the x and yields 0. A number too large for 64 bits sets ec
    // and yields 0 too.
    auto [end, ec] = std::from_chars(first, last, version);
    if (ec != std::errc() || end != last) return std::int64_t{0};
    return version;
}

StoreResult<void> checkpoint_wal(LabStore& store) {
    auto stmt = TRY(store.db().prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    TRY(stmt.step());
    return {};
}

// Matches every row marked running, whoever started it, so it has to run before this process
// starts a sync of its own; later it would mark live ones as failed.
StoreResult<std::int64_t> fail_interrupted_syncs(LabStore& store) {
    auto now = store.now_text();
    auto stmt = TRY(store.db().prepare(
        "UPDATE data_syncs SET status = 'failed', finished_at = ?1, error = ?2 WHERE status = 'running'"));
    TRY(stmt.bind_all(now, "Orvo was closed while this sync was running."));
    return stmt.execute();
}

StoreResult<std::int64_t> update_columns_by_id(Connection& db, ColumnPatch const& patch, Ident table, std::string_view id) {
    ORVO_VERIFY(patch.columns.size() == patch.values.size());
    if (patch.empty()) return std::int64_t{0};
    std::string sql = "UPDATE ";
    sql += table.view();
    sql += " SET ";
    // Placeholders are positional, so the bindings below must follow the same order. Two columns
    // give "SET a = ?, b = ? WHERE id = ?": the values take 1 and 2, and the id takes 3.
    for (std::size_t i = 0; i < patch.columns.size(); ++i) {
        if (i) sql += ", ";
        sql += patch.columns[i].view();
        sql += " = ?";
    }
    sql += " WHERE id = ?";
    auto stmt = TRY(db.prepare(sql));
    if (stmt.parameter_count() != static_cast<int>(patch.values.size()) + 1)
        return LabStoreError::sqlite(fmt::format("wrong number of parameters: the statement takes {}, {} were given",
                                                 stmt.parameter_count(), patch.values.size() + 1),
                                     25);
    int index = 0;
    for (auto const& value : patch.values) TRY(stmt.bind(++index, value));
    TRY(stmt.bind(++index, id));
    return stmt.execute();
}

StoreResult<std::optional<std::string>> meta_get(Connection& db, std::string_view key) {
    auto stmt = TRY(db.prepare("SELECT value FROM meta WHERE key = ?1"));
    TRY(stmt.bind(1, key));
    if (!TRY(stmt.step())) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(stmt.text_at(0)));
}

StoreResult<void> meta_put(LabStore& store, std::string_view key, std::string_view value) {
    // ON CONFLICT(key) needs a unique index or primary key on meta.key. `excluded` is the row that
    // could not be inserted, so an existing key takes the new value and time.
    auto stmt = TRY(store.db().prepare("INSERT INTO meta (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
                                       "             ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = "
                                       "excluded.updated_at"));
    TRY(stmt.bind_all(key, value, store.now_text()));
    TRY(stmt.execute());
    return done();
}

namespace detail {

StoreResult<AtomicScope> atomic_begin(Connection& db) {
    // Has to be read before the SAVEPOINT, which opens a transaction when none is active and so
    // turns autocommit off. Read afterwards, it would make every scope look nested.
    bool outermost = db.autocommit();
    TRY(db.exec("SAVEPOINT lab_atomic"));
    return AtomicScope{outermost};
}

namespace {
// When this savepoint began the transaction and it is still open, nobody else will end it.
void end_stranded_transaction(Connection& db, AtomicScope scope, std::string_view what, LabStoreError const& error) {
    // A nested scope leaves the transaction to whoever began it. Some errors make SQLite roll back
    // by itself; autocommit is then on again and a further ROLLBACK would only fail.
    if (!scope.outermost || db.autocommit()) return;
    auto rolled = db.exec("ROLLBACK");
    if (rolled)
        log::error(log_target, "lab.db {} failed: {}; the transaction was rolled back", what, error.detail());
    else
        log::error(log_target, "lab.db {} failed: {}; rolling the transaction back failed too: {}", what,
                   error.detail(), rolled.error().detail());
}
}  // namespace

StoreResult<void> atomic_release(Connection& db, AtomicScope scope) {
    // For the outermost scope this is the real commit, so it can fail on a lock or a full disk and
    // leave the transaction open. In a nested scope it only merges the changes into the enclosing
    // one. With equal names, SQLite picks the innermost savepoint.
    auto released = db.exec("RELEASE lab_atomic");
    if (!released) end_stranded_transaction(db, scope, "commit", released.error());
    return released;
}

void atomic_rollback(Connection& db, AtomicScope scope) {
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE removes it
    // and, for the outermost scope, ends the transaction.
    auto rolled = db.exec("ROLLBACK TO lab_atomic; RELEASE lab_atomic");
    if (rolled) return;
    log::error(log_target, "lab.db rollback failed: {}", rolled.error().detail());
    end_stranded_transaction(db, scope, "rollback", rolled.error());
}

}  // namespace detail

JsonParse parse_json(std::string_view text) {
    try {
        return {json_parse::parse(text), {}};
    } catch (nlohmann::json::parse_error const& e) {
        std::string what = e.what();
        // The reader's text is "[json.exception.parse_error.N] parse error at …: description".
        auto colon = what.find(": ");
        std::string description = colon == std::string::npos ? what : what.substr(colon + 2);
        // Too deep a value is refused without a place.
        if (e.byte == 0)
            return {std::nullopt, description};
        std::size_t line = 1, column = 0;
        std::size_t upto = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
        for (std::size_t i = 0; i < upto; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return {std::nullopt, fmt::format("{} at line {} column {}", description, line, column + 1)};
    }
}

StoreResult<std::string> compact_json(nlohmann::json const& value) {
    try {
        // The strict handler throws on text that is not UTF-8 instead of replacing or dropping
        // bytes; the catch turns that into the store's error.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (nlohmann::json::exception const& e) {
        return LabStoreError::json(e.what());
    }
}

nlohmann::ordered_json sorted_value(nlohmann::json const& value) {
    using json = nlohmann::json;
    using ojson = nlohmann::ordered_json;
    switch (value.type()) {
    case json::value_t::object: {
        auto out = ojson::object();
        // nlohmann::json iterates its keys in sorted order and ordered_json keeps insertion order,
        // so copying one by one is what sorts the result, at each level through the recursion.
        for (auto const& [key, item] : value.items()) out.emplace(key, sorted_value(item));
        return out;
    }
    case json::value_t::array: {
        auto out = ojson::array();
        for (auto const& item : value) out.push_back(sorted_value(item));
        return out;
    }
    case json::value_t::string: return ojson(value.get_ref<std::string const&>());
    case json::value_t::boolean: return ojson(value.get<bool>());
    case json::value_t::number_integer: return ojson(value.get<std::int64_t>());
    // Kept apart from the signed case because values from 2^63 upwards do not fit std::int64_t.
    case json::value_t::number_unsigned: return ojson(value.get<std::uint64_t>());
    case json::value_t::number_float: {
        auto number = value.get<double>();
        return std::isfinite(number) ? ojson(number) : ojson(nullptr);
    }
    default: return ojson(nullptr);
    }
}

}  // namespace orvo::lab::store
