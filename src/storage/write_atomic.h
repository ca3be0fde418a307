// Whole-file writes that never leave a half-written target: a private temporary file beside it,
// flushed to disk, then renamed over it (retrying while another program holds the target).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace orvo::storage {

// Effects a caller may replace: the rename (a test injects lock errors; the chat index dates its file before it
// takes the target's place) and the wait between attempts.
struct WriteHooks {
    std::function<int(std::filesystem::path const& from, std::filesystem::path const& to)> rename;  // 0 or errno
    std::function<void(std::chrono::milliseconds)> sleep;
};

// The temporary file name for `target` in this process for counter value `n`: "{name}.{pid}-{n}.tmp".
std::filesystem::path temporary_path(std::filesystem::path const& target, std::uint64_t n);

// Whether `name` has the form of a temporary file name above; `pid_digits` gets the process id part.
bool is_temporary_name(std::string_view name, std::string_view* pid_digits = nullptr);
// Removes the temporary files another process left in `folder` (a write cut short by a kill); at start-up,
// when no other process writes there. Answers how many went.
std::size_t remove_stale_temporaries(std::filesystem::path const& folder);

Result<void> write_atomic(std::filesystem::path const& path, std::string_view bytes, WriteHooks const& hooks = {});

// Pretty JSON (two-space indent, keys in byte order, no final newline) written through write_atomic.
Result<void> write_json_pretty(std::filesystem::path const& path, nlohmann::json const& value,
                               WriteHooks const& hooks = {});
// The same rendering without writing.
Result<std::string> render_json_pretty(nlohmann::json const& value);

// Creates a new file (never an existing name, never through a link) readable only by the owner and writes
// all bytes into it; a failed write removes it again.
Result<void> write_new_private(std::filesystem::path const& path, std::string_view bytes);

// Reads a whole regular file of any size (the stores read theirs within a bound, storage/bounded_read.h,
// with the same errors): a missing file is an Io error whose
// os_error() is ENOENT, a folder EISDIR, and a FIFO, socket or device EINVAL with a text that names the
// file and what stands there (never opened for reading in a way that could block).
Result<std::string> read_all(std::filesystem::path const& path);

}  // namespace orvo::storage
