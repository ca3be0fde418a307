/*
 * Builds `AppError` values through named factories and turns them into the record that callers
 * receive. Each factory fixes the kind, and `code()` derives the code word from that kind, so only
 * coded errors carry a code of their own.
 */
#include "common/app_error.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace orvo {

AppError AppError::message(std::string text) { return AppError(Kind::Message, {}, std::move(text)); }

AppError AppError::coded(std::string code, std::string message) {
    return AppError(Kind::Coded, std::move(code), std::move(message));
}

AppError AppError::io(std::error_code ec) {
    // ENOENT (2) on Linux gives "No such file or directory (os error 2)".
    auto error = AppError(Kind::Io, {}, ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    // Values of other categories, such as the iostream one, are not OS error numbers, so
    // `os_error()` stays 0 for them.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        error.os_error_ = ec.value();
    return error;
}

AppError AppError::io(int errno_value) { return io(std::error_code(errno_value, std::generic_category())); }

AppError AppError::io(int errno_value, std::string text) {
    auto error = AppError(Kind::Io, {}, std::move(text));
    error.os_error_ = errno_value;
    return error;
}

AppError AppError::io_text(std::string text) { return AppError(Kind::Io, {}, std::move(text)); }

AppError AppError::json(std::string text, std::size_t line, std::size_t column) {
    if (line > 0)
        text += " at line " + std::to_string(line) + " column " + std::to_string(column);
    return AppError(Kind::Json, {}, std::move(text));
}

AppError AppError::shell(std::string text) { return AppError(Kind::Shell, {}, std::move(text)); }

AppError AppError::other(std::string text, std::vector<std::string> causes) {
    auto error = AppError(Kind::Other, {}, std::move(text));
    error.causes_ = std::move(causes);
    return error;
}

// Shares its kind with `message`, so `code()` is "error" for both; only the `plain_` flag tells
// them apart.
AppError AppError::plain(std::string text) {
    auto error = AppError(Kind::Message, {}, std::move(text));
    error.plain_ = true;
    return error;
}

// For a coded error the view points into this object and must not outlive it.
std::string_view AppError::code() const {
    switch (kind_) {
    case Kind::Coded: return code_;
    case Kind::Io: return "io";
    case Kind::Json: return "json";
    case Kind::Shell: return shell_code;
    case Kind::Message:
    case Kind::Other: return "error";
    }
    return "error";
}

std::string AppError::to_record() const {
    nlohmann::ordered_json record;
    record["code"] = std::string(code());
    record["message"] = text_;
    // Invalid UTF-8 in the text is replaced by U+FFFD; the default handler would throw while an
    // error is being reported.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvo
