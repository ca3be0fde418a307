/*
 * Wraps a SQLite connection and its prepared statements, and turns result codes into LabStoreError
 * values. A caller gets a Statement from prepare or cached, binds, steps, then reads columns by
 * name with their stored type checked. A cached statement goes back to its connection when
 * destroyed, so a Statement must not outlive its Connection. When a file operation fails, the
 * library's log callback leaves a note in thread-local state, and the error built next on that
 * thread adds it to its text; open, exec and step clear the note first so that an older one is not
 * picked up.
 */
#include "lab/store/db.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fmt/core.h>

#include "storage/regular_file.h"

namespace orvo::lab::store {

namespace {

char const* type_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
    }
}

// Folds A to Z alone, so the locale plays no part and other bytes must match exactly: "Started_At"
// equals "started_at".
bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// What the system last refused the database library on this thread, as its log told it: the call, the
// file and the reason ("open /x/lab.db-wal: Read-only file system").
thread_local std::string os_failure;
// Has meaning only while os_failure is not empty; the places that clear the note leave this number
// as it is.
thread_local int os_failure_errno = 0;

bool touches_files(int rc) {
    // An extended code keeps its primary code in the low byte: SQLITE_IOERR_SHMOPEN is 4618, and
    // 4618 & 0xff is 10, SQLITE_IOERR.
    int primary = rc & 0xff;
    return primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY ||
           primary == SQLITE_FULL || primary == SQLITE_PERM;
}

// The library's log line of a failed system call: "os_unix.c:44360: (30) open(/x/lab.db-wal) - Read-only file system".
void note_os_failure(void*, int code, char const* message) {
    if (!touches_files(code) || !message) return;
    std::string_view text = message;
    auto number = text.find(": (");
    auto call = text.find(") ", number == std::string_view::npos ? 0 : number);
    // Searched from the end, so a path that itself contains ") - " does not cut the file name
    // short.
    auto reason = text.rfind(") - ");
    // A line of another shape leaves the earlier note alone. In "x: (5) - y" call and reason are
    // the same position, and the length computed below would wrap around.
    if (number == std::string_view::npos || call == std::string_view::npos || reason == std::string_view::npos ||
        reason <= call)
        return;
    // For the line above this is "open(/x/lab.db-wal", without the closing parenthesis; split at
    // the first "(" it gives the note "open /x/lab.db-wal: Read-only file system" and the number
    // 30.
    auto what = text.substr(call + 2, reason - call - 2);
    auto paren = what.find('(');
    if (paren == std::string_view::npos) return;
    os_failure = fmt::format("{} {}: {}", what.substr(0, paren), what.substr(paren + 1), text.substr(reason + 4));
    os_failure_errno = std::atoi(std::string(text.substr(number + 3, call - number - 3)).c_str());
}

// Before the library starts; later it refuses, and an error then names the database file alone.
void listen_to_the_library() {
    // A function static runs this once per process and makes other threads wait for it, which
    // matters because sqlite3_config is not thread-safe.
    static bool const listening = sqlite3_config(SQLITE_CONFIG_LOG, note_os_failure, nullptr) == SQLITE_OK;
    (void)listening;
}

// The library's text, and for a failure of the files the file and the system's reason: its "disk I/O error"
// alone does not say which of lab.db, -wal and -shm failed nor why.
std::string with_os_reason(sqlite3* db, int rc, std::string text) {
    if (!touches_files(rc)) return text;
    // The connection keeps the system's error of its last failed I/O or open only: another failure would read
    // an old one.
    int primary = rc & 0xff;
    int err = db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) ? sqlite3_system_errno(db) : 0;
    // Taking the note empties it, so one failure's reason cannot be attached to a later one.
    std::string noted = std::exchange(os_failure, {});
    int noted_errno = std::exchange(os_failure_errno, 0);
    // With err 30 and a noted 30 the note is used; with err 28 and a noted 30 it belongs to
    // another call, and the text is built from err below. An err of 0 means the connection gave no
    // number, so the note stands alone.
    if (!noted.empty() && (err == 0 || err == noted_errno)) return fmt::format("{} ({})", text, noted);
    if (err == 0) return text;
    // The name is null or empty for a database without a file, such as one in memory.
    char const* name = sqlite3_db_filename(db, "main");
    std::string file = name && *name ? name : "the lab database";
    int extended = sqlite3_extended_errcode(db);
    // sqlite3_db_filename names the main file, so a failure of the shared-memory index needs its
    // suffix added.
    if (extended == SQLITE_IOERR_SHMOPEN || extended == SQLITE_IOERR_SHMSIZE || extended == SQLITE_IOERR_SHMLOCK ||
        extended == SQLITE_IOERR_SHMMAP)
        file += "-shm";
    return fmt::format("{} ({}: {})", text, file, std::strerror(err));
}

// The handle is null when sqlite3_open_v2 could not allocate one; the text then comes from the
// code alone. The full code picks the reason, while the error carries the primary code.
LabStoreError error_of(sqlite3* db, int rc) {
    char const* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return LabStoreError::sqlite(with_os_reason(db, rc, text ? text : sqlite3_errstr(rc)), rc & 0xff);
}

}  // namespace

// Column names of a prepared statement, copied once: SQLite's own pointers do not outlive a re-prepare.
struct Statement::Names {
    std::vector<std::string> names;
};

Statement::Statement(Connection& owner, sqlite3_stmt* stmt, std::shared_ptr<Names> names, bool cached, std::string key)
    : owner_(&owner), stmt_(stmt), names_(std::move(names)), cached_(cached), key_(std::move(key)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_), stmt_(other.stmt_), names_(std::move(other.names_)), cached_(other.cached_),
      key_(std::move(other.key_)), hint_(other.hint_) {
    // The destructor skips a null statement; without this both objects would release the same one.
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    if (cached_) {
        // The reset ends any read the statement still holds open. Clearing the bindings keeps this
        // user's values from reaching the next borrower, since a reset alone leaves them in place.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        owner_->give_back(std::move(key_), stmt_, std::move(names_));
    } else {
        sqlite3_finalize(stmt_);
    }
}

LabStoreError Statement::last_error() const { return owner_->last_error(); }

// Parameters count from 1. SQLite refuses a bind on a statement that has been stepped and not
// reset since, so reset() comes before binding new values.
StoreResult<void> Statement::bind(int index, std::nullptr_t) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return last_error();
    return done();
}
StoreResult<void> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return last_error();
    return done();
}
StoreResult<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return last_error();
    return done();
}
StoreResult<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not live
    // until step().
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return last_error();
    return done();
}
StoreResult<void> Statement::bind(int index, std::optional<std::string> const& value) {
    // The explicit view selects the text overload; a std::string could convert to an optional as
    // well.
    return value ? bind(index, std::string_view(*value)) : bind(index, nullptr);
}
StoreResult<void> Statement::bind(int index, std::optional<std::int64_t> const& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
}
StoreResult<void> Statement::bind(int index, Value const& value) {
    switch (value.type) {
    case Value::Type::Null: return bind(index, nullptr);
    case Value::Type::Integer: return bind(index, value.integer);
    case Value::Type::Real: return bind(index, value.real);
    case Value::Type::Text: return bind(index, std::string_view(value.text));
    }
    return done();
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// True means a row is ready to read, false that the statement has finished.
StoreResult<bool> Statement::step() {
    os_failure.clear();
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Built before the reset, because later calls on the connection can replace its error.
    auto error = last_error();
    sqlite3_reset(stmt_);
    return error;
}

// For statements that give no rows; one that does is reset and reported as misuse.
StoreResult<std::int64_t> Statement::execute() {
    bool row = TRY(step());
    if (row) {
        sqlite3_reset(stmt_);
        return LabStoreError::sqlite("the statement returned rows where none were expected", SQLITE_MISUSE);
    }
    // SQLite counts the rows of the last completed INSERT, UPDATE or DELETE, so after any other
    // statement the number is left over from an earlier one.
    return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

// Bound values survive a reset, so a statement can run again with just the changed ones rebound.
void Statement::reset() {
    sqlite3_reset(stmt_);
    hint_ = 0;
}

// The names are copied on first use and travel with a cached statement, so the next borrower finds
// them filled. The index must be below the column count.
std::string_view Statement::name_at(int index) const {
    if (!names_) names_ = std::make_shared<Names>();
    auto& names = names_->names;
    if (names.empty()) {
        int n = sqlite3_column_count(stmt_);
        names.reserve(n);
        for (int i = 0; i < n; ++i) {
            char const* name = sqlite3_column_name(stmt_, i);
            names.emplace_back(name ? name : "");
        }
    }
    return names[index];
}

StoreResult<int> Statement::column_index(std::string_view name) const {
    int n = sqlite3_column_count(stmt_);
    // Mappers read columns mostly in declared order: try the one after the last match first.
    for (int k = 0; k < n; ++k) {
        // With 11 columns and a hint of 3 the order is 3 to 10, then 0 to 2. A result without
        // columns never enters the loop, so there is no division by zero.
        int i = (hint_ + k) % n;
        if (same_ascii_case_blind(name_at(i), name)) {
            // Wraps to 0 after the last column, so mapping the next row starts again at the first.
            hint_ = i + 1 == n ? 0 : i + 1;
            return i;
        }
    }
    return LabStoreError::sqlite(fmt::format("the result has no column named {}", name), SQLITE_RANGE);
}

LabStoreError Statement::type_error(int index, char const* wanted) const {
    return LabStoreError::sqlite(fmt::format("column {} (index {}) holds {} where {} was expected", name_at(index), index,
                                             type_name(sqlite3_column_type(stmt_, index)), wanted),
                                 SQLITE_MISMATCH);
}

StoreResult<std::string> Statement::text_at(int index) const {
    // The type is tested before the value is fetched, as SQLite leaves it undefined after a
    // conversion. NULL fails here too, which is why the optional readers test for it first.
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return type_error(index, "TEXT");
    auto p = reinterpret_cast<char const*>(sqlite3_column_text(stmt_, index));
    // The length is asked for after the text, so it counts the UTF-8 bytes just returned,
    // including any zero byte inside.
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

StoreResult<std::int64_t> Statement::integer_at(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return type_error(index, "INTEGER");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

StoreResult<double> Statement::real_at(int index) const {
    int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
    // A whole number may be stored as INTEGER where the column has no REAL affinity, so both types
    // are accepted.
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    return type_error(index, "REAL");
}

bool Statement::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

StoreResult<std::string> Statement::text(std::string_view name) const { return text_at(TRY(column_index(name))); }

// Only NULL becomes an empty optional: empty text stays a present empty string, and another type
// is still an error.
StoreResult<std::optional<std::string>> Statement::optional_text(std::string_view name) const {
    int i = TRY(column_index(name));
    if (is_null(i)) return std::optional<std::string>{};
    return std::optional<std::string>(TRY(text_at(i)));
}

StoreResult<std::int64_t> Statement::integer(std::string_view name) const { return integer_at(TRY(column_index(name))); }

StoreResult<std::optional<std::int64_t>> Statement::optional_integer(std::string_view name) const {
    int i = TRY(column_index(name));
    if (is_null(i)) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(TRY(integer_at(i)));
}

StoreResult<double> Statement::real(std::string_view name) const { return real_at(TRY(column_index(name))); }

// For text that was read but could not be converted. It searches by itself and so leaves the
// column hint alone; an unknown name is reported as index 0.
LabStoreError Statement::decode_error(std::string_view column, std::string message) const {
    int index = 0;
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i)
        if (same_ascii_case_blind(name_at(i), column)) {
            index = i;
            break;
        }
    ColumnDecodeError cause{std::string(column), std::move(message)};
    return LabStoreError::sqlite(fmt::format("cannot convert the TEXT value at index {}: {}", index, cause.display()),
                                 SQLITE_MISMATCH);
}

// sqlite3_close_v2 accepts null, and with statements still unfinalized it puts off the real close
// until the last of them is gone.
void Connection::Close::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() {
    // This body runs before the db_ member is destroyed, so the cached statements are finalized
    // before the handle closes. Statements still lent out are not in the cache.
    for (auto& [sql, entries] : cache_)
        for (auto& entry : entries) sqlite3_finalize(entry.stmt);
}

StoreResult<std::unique_ptr<Connection>> Connection::open(std::filesystem::path const& file) {
    // SQLite opens whatever stands at the path, and a FIFO, a device or a folder there only comes back as a
    // disk I/O error: the owner is told what the path is instead. Its write-ahead log and shared-memory
    // index are the database too, and are checked the same way.
    for (auto const* suffix : {"", "-wal", "-shm"}) {
        auto path = file.string() + suffix;
        // A link to nothing would have the library make a new database where the link points, outside the
        // lab's folder.
        if (struct stat link {}, target {}; ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
                                            ::stat(path.c_str(), &target) != 0) {
            // Saved at once, since reading the link below can overwrite errno.
            int err = errno;
            std::error_code ec;
            auto points_to = std::filesystem::read_symlink(path, ec);
            return LabStoreError::io(std::error_code(err, std::generic_category()),
                                     fmt::format("{} is a link to {}, which cannot be opened: {}", path,
                                                 ec ? std::string("an unreadable path") : points_to.string(),
                                                 std::strerror(err)));
        }
        // stat follows links, so a link to a regular file passes. So does a path where nothing
        // exists, as for a new database.
        if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return LabStoreError::io(std::error_code(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, std::generic_category()),
                                     fmt::format("{} is {}, not a regular file", path,
                                                 storage::file_kind_words(info.st_mode)));
    }
    // A new database file is made private first, whatever the process's file mode mask; its -wal and -shm
    // files take the database file's mode.
    if (int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0)
        ::close(fd);
    // Has to come before sqlite3_open_v2, which starts the library.
    listen_to_the_library();
    os_failure.clear();
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX takes away the connection's own lock, so two threads must not use this
    // connection at the same time.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a handle: the error is read from it first, then it is
        // closed.
        auto error = error_of(db, rc);
        sqlite3_close_v2(db);
        return error;
    }
    // From here on failures carry extended codes, which with_os_reason needs to recognize the
    // shared-memory ones.
    sqlite3_extended_result_codes(db, 1);
    // The library falls back to reading alone when the system refuses to open the file for writing (a
    // read-only folder or mount): the lab writes at once, and would fail with no word of the file or why.
    if (sqlite3_db_readonly(db, "main") == 1) {
        // When access() finds the file writable errno says nothing, so EACCES stands in; otherwise
        // errno holds the reason, such as EROFS for a read-only mount.
        int err = ::access(file.c_str(), W_OK) == 0 ? EACCES : errno;
        sqlite3_close_v2(db);
        return LabStoreError::io(std::error_code(err, std::generic_category()),
                                 fmt::format("{} cannot be written: {}", file.string(), std::strerror(err)));
    }
    return std::unique_ptr<Connection>(new Connection(db));
}

LabStoreError Connection::last_error() const { return error_of(db_.get(), sqlite3_extended_errcode(db_.get())); }

StoreResult<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise. It runs the
    // statements in the text one after another and stops at the first failure; those before it
    // stay done unless a surrounding transaction is rolled back.
    std::string text(sql);
    char* message = nullptr;
    os_failure.clear();
    int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string what = message ? message : sqlite3_errstr(rc);
        // The message is SQLite's own allocation: copied above, then released with its own
        // function.
        sqlite3_free(message);
        return LabStoreError::sqlite(with_os_reason(db_.get(), sqlite3_extended_errcode(db_.get()), std::move(what)),
                                     rc & 0xff);
    }
    return done();
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    char const* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return last_error();
    // Empty text or a lone comment compiles without error but yields no statement.
    if (!stmt) return LabStoreError::sqlite("the statement text holds no statement", SQLITE_MISUSE);
    return Statement(*this, stmt, nullptr, false, {});
}

// A borrowed statement leaves the cache, so two live users of the same SQL never share one. If
// both are alive at once the second is compiled anew, and after both are returned the key holds
// two.
StoreResult<Statement> Connection::cached(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found != cache_.end() && !found->second.empty()) {
        auto entry = found->second.back();
        found->second.pop_back();
        return Statement(*this, entry.stmt, std::move(entry.names), true, std::string(sql));
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) return last_error();
    if (!stmt) return LabStoreError::sqlite("the statement text holds no statement", SQLITE_MISUSE);
    return Statement(*this, stmt, nullptr, true, std::string(sql));
}

void Connection::give_back(std::string key, sqlite3_stmt* stmt, std::shared_ptr<Statement::Names> names) {
    auto found = cache_.find(key);
    if (found == cache_.end()) found = cache_.emplace(std::move(key), std::vector<CacheEntry>{}).first;
    // The newest goes to the back, where cached() takes it from first.
    found->second.push_back({stmt, std::move(names)});
}

// How long a call waits on another connection's lock before SQLITE_BUSY; zero or less turns the
// waiting off.
StoreResult<void> Connection::set_busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(db_.get(), milliseconds) != SQLITE_OK) return last_error();
    return done();
}

// False between a BEGIN and its COMMIT or ROLLBACK.
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

}  // namespace orvo::lab::store
