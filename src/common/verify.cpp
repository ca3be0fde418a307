/*
 * Prints the broken expression and its place to stderr, then aborts, so control never returns.
 */
#include "common/verify.h"

#include <cstdio>
#include <cstdlib>

namespace orvo::detail {

void verify_failed(char const* expression, char const* file, int line) {
    std::fprintf(stderr, "Orvo: invariant broken: %s at %s:%d\n", expression, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace orvo::detail
