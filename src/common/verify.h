// ORVO_VERIFY: checks an invariant in every build type and aborts the process when it is broken.
#pragma once

namespace orvo::detail {
[[noreturn]] void verify_failed(char const* expression, char const* file, int line);
}

#define ORVO_VERIFY(expr)                                                                  \
    do {                                                                                   \
        if (!(expr)) [[unlikely]]                                                          \
            ::orvo::detail::verify_failed(#expr, __FILE__, __LINE__);                      \
    } while (0)

#define ORVO_VERIFY_NOT_REACHED() ::orvo::detail::verify_failed("not reached", __FILE__, __LINE__)
