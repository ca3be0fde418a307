// The lab store's error (LabStoreError), the result type of every store function, and the conversion of a
// store error into the program's AppError.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/app_error.h"
#include "lib/result.h"
#include "lib/verify.h"

namespace orvo::lab::store {

namespace codes {
inline constexpr char const* lab_db = "lab_db";
inline constexpr char const* lab_db_newer = "lab_db_newer";
inline constexpr char const* invalid_input = "invalid_input";
inline constexpr char const* session_active = "session_active";
}  // namespace codes

class LabStoreError {
public:
    enum class Kind { Sqlite, Json, Io, NotFound, Coded };

    // `text` is the database library's own wording; `result_code` its primary result code.
    static LabStoreError sqlite(std::string text, int result_code = 1);
    static LabStoreError json(std::string text);
    static LabStoreError io(std::error_code ec);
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

// A value or a LabStoreError; works with TRY like Result<T>.
template <class T>
class [[nodiscard]] StoreResult {
public:
    StoreResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, LabStoreError> &&
                 !std::is_same_v<std::remove_cvref_t<U>, StoreResult>)
    StoreResult(U&& value) : storage_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    StoreResult(LabStoreError error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return storage_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & {
        ORVO_VERIFY(has_value());
        return std::get<0>(storage_);
    }
    T const& value() const& {
        ORVO_VERIFY(has_value());
        return std::get<0>(storage_);
    }
    T release_value() && {
        ORVO_VERIFY(has_value());
        return std::move(std::get<0>(storage_));
    }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).release_value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    LabStoreError const& error() const& {
        ORVO_VERIFY(!has_value());
        return std::get<1>(storage_);
    }
    LabStoreError release_error() && {
        ORVO_VERIFY(!has_value());
        return std::move(std::get<1>(storage_));
    }

private:
    std::variant<T, LabStoreError> storage_;
};

template <>
class [[nodiscard]] StoreResult<void> {
public:
    StoreResult() = default;
    StoreResult(LabStoreError error) : error_(std::move(error)) {}
    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void release_value() && { ORVO_VERIFY(has_value()); }
    void value() const { ORVO_VERIFY(has_value()); }
    LabStoreError const& error() const& {
        ORVO_VERIFY(error_.has_value());
        return *error_;
    }
    LabStoreError release_error() && {
        ORVO_VERIFY(error_.has_value());
        return std::move(*error_);
    }

private:
    std::optional<LabStoreError> error_;
};

inline StoreResult<void> done() { return {}; }

}  // namespace orvo::lab::store
