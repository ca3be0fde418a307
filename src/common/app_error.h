// AppError: the one error type of commands and modules, and its {code, message} record.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvo {

class AppError {
public:
    enum class Kind { Message, Coded, Io, Json, Shell, Other };

    // The fixed code of errors raised by the desktop shell layer.
    static constexpr std::string_view shell_code = "shell";

    static AppError message(std::string text);
    static AppError coded(std::string code, std::string message);
    static AppError io(std::error_code ec);
    static AppError io(int errno_value);
    // An I/O error from an errno value with a text of its own (one that names the file, say).
    static AppError io(int errno_value, std::string text);
    // An I/O error whose text is already rendered (a library's own wording).
    static AppError io_text(std::string text);
    // A JSON reader or writer error; line 0 means the position is unknown.
    static AppError json(std::string text, std::size_t line = 0, std::size_t column = 0);
    static AppError shell(std::string text);
    // Any other failure; causes are kept for whoever walks the chain, the text is the outermost only.
    static AppError other(std::string text, std::vector<std::string> causes = {});
    // A failure that reaches the page as a bare text rather than a record (argument errors, unknown names).
    static AppError plain(std::string text);

    Kind kind() const { return kind_; }
    // The record's `code`.
    std::string_view code() const;
    // The display text, which is also the record's `message`.
    std::string const& text() const { return text_; }
    std::vector<std::string> const& causes() const { return causes_; }
    // For Io errors made from an errno value; 0 otherwise.
    int os_error() const { return os_error_; }

    bool is(std::string_view code_word) const { return code() == code_word; }
    bool rejects_as_text() const { return plain_; }

    // The record {"code": …, "message": …}, code first, as compact JSON text.
    std::string to_record() const;

    friend bool operator==(AppError const&, AppError const&) = default;

private:
    AppError(Kind kind, std::string code, std::string text) : kind_(kind), code_(std::move(code)), text_(std::move(text)) {}

    Kind kind_;
    std::string code_;
    std::string text_;
    std::vector<std::string> causes_;
    int os_error_ = 0;
    bool plain_ = false;
};

// Shared error codes; each subsystem keeps its own beside its code.
namespace codes {
inline constexpr char const* not_ready = "not_ready";
inline constexpr char const* not_found = "not_found";
inline constexpr char const* invalid_input = "invalid_input";
inline constexpr char const* busy = "busy";
inline constexpr char const* empty = "empty";
inline constexpr char const* already_exists = "already_exists";
inline constexpr char const* unavailable = "unavailable";
}  // namespace codes

}  // namespace orvo
