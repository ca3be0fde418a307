/*
 * Builds the store's errors by kind, renders them as text and converts them to the program's
 * AppError. The kind set by the factory decides both the prefix of the text and the code that the
 * AppError carries.
 */
#include "lab/store/error.h"

#include <fmt/core.h>

namespace orvo::lab::store {

LabStoreError LabStoreError::sqlite(std::string text, int result_code) {
    LabStoreError e(Kind::Sqlite, {}, std::move(text));
    e.result_code_ = result_code;
    return e;
}

LabStoreError LabStoreError::json(std::string text) { return LabStoreError(Kind::Json, {}, std::move(text)); }

LabStoreError LabStoreError::io(std::error_code ec) {
    // With error value 2 on Linux this reads "No such file or directory (os error 2)".
    LabStoreError e(Kind::Io, {}, ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    e.io_ = ec;
    return e;
}

LabStoreError LabStoreError::io(std::error_code ec, std::string text) {
    LabStoreError e(Kind::Io, {}, std::move(text));
    e.io_ = ec;
    return e;
}

LabStoreError LabStoreError::not_found(std::string label) { return LabStoreError(Kind::NotFound, {}, std::move(label)); }

LabStoreError LabStoreError::coded(std::string code, std::string message) {
    return LabStoreError(Kind::Coded, std::move(code), std::move(message));
}

std::string LabStoreError::fmt() const {
    switch (kind_) {
    case Kind::Sqlite: return "lab database error: " + detail_;
    case Kind::Json: return "lab database JSON error: " + detail_;
    case Kind::Io: return "lab database file error: " + detail_;
    case Kind::NotFound: return detail_ + " was not found";
    case Kind::Coded: return detail_;
    }
    // Each kind returns above; this line gives a value outside the enumeration a text too.
    return detail_;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    // Read as unsigned, the bytes of a multi-byte UTF-8 character are 0x80 or more and pass
    // through unchanged; as negative signed chars they would count as below 0x20.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string ColumnDecodeError::display() const { return fmt::format("column {}: {}", column, message); }

std::string ColumnDecodeError::debug() const {
    return fmt::format("ColumnDecodeError {{ column: {}, message: {} }}", debug_quoted(column), debug_quoted(message));
}

AppError into_app_error(LabStoreError const& error) {
    switch (error.kind()) {
    case LabStoreError::Kind::Io: return AppError::io(error.io_error());
    case LabStoreError::Kind::NotFound: return AppError::coded(orvo::codes::not_found, error.fmt());
    // A coded error keeps its own code and bare sentence, so callers can tell such refusals apart.
    case LabStoreError::Kind::Coded: return AppError::coded(error.code(), error.detail());
    // Database and JSON failures share the lab_db code below, with the display text kept in the
    // message.
    case LabStoreError::Kind::Sqlite:
    case LabStoreError::Kind::Json: break;
    }
    return AppError::coded(codes::lab_db, "The Trading lab database failed: " + error.fmt());
}

}  // namespace orvo::lab::store
