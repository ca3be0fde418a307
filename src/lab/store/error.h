// The lab store's error (LabStoreError), the result type of every store function, and the conversion of a
// store error into the program's AppError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/app_error.h"
#include "common/result.h"
#include "common/verify.h"

namespace orvo::lab::store {

namespace codes {
inline constexpr char const* lab_db = "lab_db";
inline constexpr char const* lab_db_newer = "lab_db_newer";
using ::orvo::codes::invalid_input;
inline constexpr char const* session_active = "session_active";
using ::orvo::codes::already_exists;
inline constexpr char const* limit_reached = "limit_reached";
}  // namespace codes

class LabStoreError {
public:
    enum class Kind { Sqlite, Json, Io, NotFound, Coded };

    // `text` is the database library's own wording; `result_code` its primary result code.
    static LabStoreError sqlite(std::string text, int result_code = 1);
    static LabStoreError json(std::string text);
    static LabStoreError io(std::error_code ec);
    // The same with a text of its own (one that names the file and what was found there).
    static LabStoreError io(std::error_code ec, std::string text);
    // `label` names the missing record: its kind's word, a space and its id ("Task TSK-000001").
    static LabStoreError not_found(std::string label);
    static LabStoreError coded(std::string code, std::string message);

    Kind kind() const { return kind_; }
    // The code of a Coded error; empty otherwise.
    std::string const& code() const { return code_; }
    // The carried text: the library's text, the label or the sentence.
    std::string const& detail() const { return detail_; }
    int result_code() const { return result_code_; }
    std::error_code io_error() const { return io_; }

    // The display text.
    std::string fmt() const;

private:
    LabStoreError(Kind kind, std::string code, std::string detail) : kind_(kind), code_(std::move(code)), detail_(std::move(detail)) {}

    Kind kind_;
    std::string code_;
    std::string detail_;
    int result_code_ = 0;
    std::error_code io_;
};

// A stored value that a row mapper cannot decode.
struct ColumnDecodeError {
    std::string column;
    std::string message;

    std::string display() const;
    // `ColumnDecodeError { column: "…", message: "…" }`, each field with debug escapes.
    std::string debug() const;
};

AppError into_app_error(LabStoreError const& error);

// The text in double quotes with quotes, backslashes and control characters escaped, as debug texts show it.
std::string debug_quoted(std::string_view text);

// A value or a LabStoreError; works with TRY like Result<T>.
template <class T>
using StoreResult = Result<T, LabStoreError>;

inline StoreResult<void> done() { return {}; }

}  // namespace orvo::lab::store
