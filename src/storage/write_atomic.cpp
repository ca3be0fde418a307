/*
 * Replaces files by writing a temporary file beside the target, flushing and closing it, then
 * renaming it over the target, so that a reader sees the old content or the new. JSON is rendered
 * in memory first and then goes the same way. The process id in a temporary name ties writing to
 * the start-up sweep, which parses that name to tell other processes' leftovers from this
 * process's own files.
 */
#include "storage/write_atomic.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "storage/paths.h"
#include "storage/regular_file.h"

namespace orvo::storage {
namespace {

std::atomic<std::uint64_t> temporary_counter{0};

// Total attempts at the rename, and the step between the waits (15, 30, 45, 60, 75 ms).
constexpr int rename_attempts = 6;
constexpr auto rename_wait_step = std::chrono::milliseconds(15);

// The target is held by another program or its access is momentarily refused: worth waiting for.
bool is_retryable(int error) { return error == EACCES || error == EPERM || error == EBUSY; }

int plain_rename(std::filesystem::path const& from, std::filesystem::path const& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int open_exclusive(std::filesystem::path const& path) {
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // A leftover of an earlier process that had our pid: it is ours to replace.
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), flags, 0600);
    }
    return fd;
}

// A write may take fewer bytes than asked: of 10 bytes with 4 taken, the loop goes on with the
// last 6. Empty input succeeds without a write.
Result<void> write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        if (n == 0)
            return AppError::io(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok();
}

// Flushes the folder's entry for the renamed file. Failures are dropped, since the target already
// holds the new content by then.
void sync_folder(std::filesystem::path const& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// For target "a/notes.json", process 412 and n = 7 this gives "a/notes.json.412-7.tmp". Staying in
// the target's folder keeps the rename within one file system.
std::filesystem::path temporary_path(std::filesystem::path const& target, std::uint64_t n) {
    auto file_name = target.filename().string();
    std::string name = file_name.empty() ? std::string("data") : unicode::to_utf8_lossy(file_name);
    return target.parent_path() / fmt::format("{}.{}-{}.tmp", name, ::getpid(), n);
}

bool is_temporary_name(std::string_view name, std::string_view* pid_digits) {
    // "{name}.{pid}-{n}.tmp"
    if (!name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    auto dash = name.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == name.size()) return false;
    auto counter = name.substr(dash + 1);
    // Searched backwards from the dash, so dots in the name itself do no harm: "notes.json.412-7"
    // gives pid "412" and counter "7". An empty name, pid or counter is refused.
    auto dot = name.rfind('.', dash);
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == dash) return false;
    auto pid = name.substr(dot + 1, dash - dot - 1);
    auto digits = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(counter) || !digits(pid)) return false;
    if (pid_digits) *pid_digits = pid;
    return true;
}

std::size_t remove_stale_temporaries(std::filesystem::path const& folder) {
    auto own = std::to_string(::getpid());
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string_view pid;
        auto name = it->path().filename().string();
        if (!is_temporary_name(name, &pid) || pid == own) continue;
        std::error_code type_error;
        // is_regular_file follows links, so links are ruled out separately.
        if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
        std::error_code gone;
        if (std::filesystem::remove(it->path(), gone)) ++removed;
    }
    return removed;
}

Result<void> write_new_private(std::filesystem::path const& path, std::string_view bytes) {
    FileHandle fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // An existing name fails here, before the unlink below, so a file that was there already is
    // not removed.
    if (fd.get() < 0)
        return cannot_write_in(path.parent_path(), errno);
    auto written = write_whole(fd.get(), bytes);
    // Closed by hand because a delayed write error may show only at close; an earlier error from
    // writing is kept.
    int closed = fd.close();
    if (written && closed != 0)
        written = AppError::io(closed);
    if (!written)
        ::unlink(path.c_str());
    return written;
}

Result<void> write_atomic(std::filesystem::path const& path, std::string_view bytes, WriteHooks const& hooks) {
    auto parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return AppError::io(ec);
    }
    auto target = path.filename().empty() ? path.parent_path() : path;
    auto temporary = temporary_path(path, temporary_counter.fetch_add(1));

    // Callers build the error before this runs, so the unlink cannot change the errno it was made
    // from.
    auto fail = [&](AppError error) -> Result<void> {
        ::unlink(temporary.c_str());
        return error;
    };

    FileHandle fd(open_exclusive(temporary));
    if (fd.get() < 0)
        return fail(cannot_write_in(parent, errno));
    if (auto written = write_whole(fd.get(), bytes); !written)
        return fail(std::move(written).release_error());
    // Must come before the rename: otherwise a power cut could leave the target's name on data
    // that never reached the disk.
    if (::fsync(fd.get()) != 0)
        return fail(AppError::io(errno));
    if (int error = fd.close(); error != 0)
        return fail(AppError::io(error));

    auto const& rename = hooks.rename ? hooks.rename : plain_rename;
    int error = 0;
    for (int attempt = 1; attempt <= rename_attempts; ++attempt) {
        error = rename(temporary, target);
        if (error == 0) {
            sync_folder(parent);
            return ok();
        }
        // The sixth failure ends the loop without a wait, so the waits add up to 225 ms at most.
        if (!is_retryable(error) || attempt == rename_attempts)
            break;
        auto wait = rename_wait_step * attempt;
        if (hooks.sleep)
            hooks.sleep(wait);
        else
            std::this_thread::sleep_for(wait);
    }
    return fail(AppError::io(error));
}

Result<std::string> render_json_pretty(nlohmann::json const& value) {
    try {
        std::string out;
        out.reserve(128);
        // dump throws on strings that are not valid UTF-8, which becomes a json error below.
        out = value.dump(2);
        return out;
    } catch (nlohmann::json::exception const& e) {
        return AppError::json(e.what());
    }
}

Result<void> write_json_pretty(std::filesystem::path const& path, nlohmann::json const& value, WriteHooks const& hooks) {
    // A rendering error returns here, before the target or its folder is touched.
    auto rendered = TRY(render_json_pretty(value));
    return write_atomic(path, rendered, hooks);
}

Result<std::string> read_all(std::filesystem::path const& path) {
    auto file = TRY(open_regular(path, O_RDONLY));
    int fd = file.get();
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(errno);
        }
        // End of file; an empty file gives an empty string.
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace orvo::storage
