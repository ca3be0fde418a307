// Result<T>: a value or an AppError (or another error type E), with TRY for plain functions and CO_TRY
// for coroutines.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/app_error.h"
#include "common/verify.h"

namespace orvo {

// Holds one of two alternatives, a T at index 0 or an E at index 1. There is no default
// constructor, so a Result of a value always starts from one or the other. Reading the side that
// is not held fails ORVO_VERIFY, so test has_value() first or go through TRY.
template <class T, class E = AppError>
class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(T const& value) : storage_(std::in_place_index<0>, value) {}
    // Lets a function return something T can be built from, such as a string literal for
    // Result<std::string>. T, E and Result itself are ruled out so that the exact constructors and
    // the copy and move constructors are still chosen for them.
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                 !std::is_same_v<std::remove_cvref_t<U>, E> &&
                 !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : storage_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    // Implicit on purpose of use: the bare error that TRY and CO_TRY return converts here,
    // whatever T the enclosing function's Result has.
    Result(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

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
    // Returns by value, because TRY calls it on a local that dies at the end of the statement
    // expression. The moved-from T stays in place, so has_value() remains true afterwards.
    T release_value() && {
        ORVO_VERIFY(has_value());
        return std::move(std::get<0>(storage_));
    }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T operator*() && { return std::move(*this).release_value(); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }

    E const& error() const& {
        ORVO_VERIFY(!has_value());
        return std::get<1>(storage_);
    }
    E release_error() && {
        ORVO_VERIFY(!has_value());
        return std::move(std::get<1>(storage_));
    }

    // Drops any error without a check. The value is copied, as the Result is const here.
    T value_or(T fallback) const& { return has_value() ? std::get<0>(storage_) : std::move(fallback); }

private:
    std::variant<T, E> storage_;
};

// With no value to store, only the error is kept, and an empty optional means success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using ValueType = void;

    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    // Gives nothing back, but lets TRY take a Result<void> in the same form as any other.
    void release_value() && { ORVO_VERIFY(has_value()); }
    void value() const { ORVO_VERIFY(has_value()); }

    E const& error() const& {
        ORVO_VERIFY(error_.has_value());
        return *error_;
    }
    E release_error() && {
        ORVO_VERIFY(error_.has_value());
        return std::move(*error_);
    }

private:
    std::optional<E> error_;
};

inline Result<void> ok() { return {}; }

}  // namespace orvo

// Evaluates a Result; returns its error from the enclosing function, else yields its value.
#define TRY(expr)                                                                                  \
    __extension__({                                                                                \
        auto _orvo_try_result = (expr);                                                            \
        if (!_orvo_try_result) [[unlikely]]                                                        \
            return std::move(_orvo_try_result).release_error();                                    \
        std::move(_orvo_try_result).release_value();                                               \
    })

// Statement forms for coroutines (statement expressions and co_return do not mix).
#define CO_TRY(expr)                                                                               \
    if (auto _orvo_co_try_result = (expr); !_orvo_co_try_result) [[unlikely]]                      \
        co_return std::move(_orvo_co_try_result).release_error();

// The second step makes __LINE__ expand before ## joins it; pasting directly would give the same
// name on each line.
#define ORVO_CONCAT_INNER(a, b) a##b
#define ORVO_CONCAT(a, b) ORVO_CONCAT_INNER(a, b)
#define CO_TRY_ASSIGN(decl, expr) CO_TRY_ASSIGN_IMPL(ORVO_CONCAT(_orvo_co_try_, __LINE__), decl, expr)
// No braces enclose this, so that `decl` stays visible after it; it therefore cannot be the body
// of an unbraced `if`.
#define CO_TRY_ASSIGN_IMPL(tmp, decl, expr)                                                        \
    auto tmp = (expr);                                                                             \
    if (!tmp) [[unlikely]]                                                                         \
        co_return std::move(tmp).release_error();                                                  \
    decl = std::move(tmp).release_value();
