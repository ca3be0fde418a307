// Reads of stored files within a bound, checked on the opened file before anything is read, so a file of
// any size costs no more memory than its bound (the bounds are in storage/store_bounds.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace orvo::storage {

// The whole file, as read_all reads it, when it holds at most `bound` bytes. A larger file is not read: the
// error (over_bound) names the file, its size and the bound.
Result<std::string> read_bounded(std::filesystem::path const& path, std::uint64_t bound);

// Whether `error` is read_bounded's refusal of a file past its bound.
bool over_bound(AppError const& error);

// The newest part of a file of lines: all of it when it holds at most `window` bytes, else its last
// `window` bytes after the first line feed in them (the line cut by the window is dropped). `whole` tells
// which it was. Errors are read_all's.
struct Tail {
    std::string bytes;
    bool whole = true;
};
Result<Tail> read_tail(std::filesystem::path const& path, std::uint64_t window);

}  // namespace orvo::storage
