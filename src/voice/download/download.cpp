/*
 * Streams one file over HTTP in a single exchange and gives it its final name only after the
 * checks. Each accepted block goes to the part file, then into the running digest and the byte
 * count, while a timer on the application's clock ends the exchange if blocks stop coming. The
 * outcome is then judged in a fixed order: write failure, stall, network, HTTP status, flush,
 * empty file, digest, length, rename. A failed step leaves through one exit, which closes and
 * removes the part file and sends the closing event.
 */
#include "voice/download/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/sha256.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/events.h"
#include "voice/codes.h"
#include "voice/voice.h"

namespace orvo::voice::download {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char const* server = "the download server";

void progress(App& app, DownloadRequest const& request, std::uint64_t received, std::optional<std::uint64_t> total,
              bool done, std::optional<std::string> const& error) {
    using ordered = nlohmann::ordered_json;
    ordered event{{"id", request.id},
                  {"label", request.label},
                  {"received", received},
                  {"total", total ? ordered(*total) : ordered(nullptr)},
                  {"done", done},
                  {"error", error ? ordered(*error) : ordered(nullptr)}};
    app.events().emit_ordered("download://progress", event);
}

// A full disk and an exhausted quota share one message the user can act on; another errno stays a
// plain I/O error.
AppError write_error(int err, std::string const& label) {
    if (err == ENOSPC || err == EDQUOT)
        return AppError::coded(codes::disk_full,
                               fmt::format("Not enough free disk space to download {}. Free up some space and try again.", label));
    return AppError::io(err);
}

// The ".part" file while it is written.
struct PartFile {
    fs::path path;
    int fd = -1;
    ~PartFile() {
        if (fd >= 0) ::close(fd);
    }
    Result<void> open() {
        // O_TRUNC drops what an earlier attempt left, so a download starts at byte 0 and is not
        // resumed. O_NOFOLLOW makes the open fail when the name is a symbolic link, instead of
        // writing to the link's target.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return AppError::io(errno);
        return ok();
    }
    // Answers 0 or the errno. The kernel may take less than it is offered: if 10000 bytes of a
    // 16384-byte block are written, the next round offers the remaining 6384. A call interrupted
    // by a signal is repeated.
    int write(std::string_view bytes) {
        while (!bytes.empty()) {
            auto wrote = ::write(fd, bytes.data(), bytes.size());
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            bytes.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return 0;
    }
    // The fsync comes first so that the contents are on disk before the rename gives them the
    // final name. The first error is the one reported, and fd is cleared even when close fails, so
    // the destructor and the failure exit don't close it again.
    int finish() {
        int err = ::fsync(fd) == 0 ? 0 : errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        fd = -1;
        return err;
    }
};

// The stall limit, kept on the application's clock: a timer due when the limit has passed since the last
// block looks again then, and ends the exchange if nothing came meanwhile.
struct StallWatch {
    std::mutex mutex;
    std::chrono::steady_clock::time_point last;
    bool over = false;
    bool stalled = false;
    std::stop_source stop;

    void heard(core::Clock& clock) {
        std::lock_guard lock(mutex);
        last = clock.now();
    }
    // Setting `over` and reading `stalled` under one lock settles the result: a timer that fires
    // later returns without marking a stall.
    bool finish() {
        std::lock_guard lock(mutex);
        over = true;
        return stalled;
    }
};

// Each timer looks once and, if blocks came, sets the next for the time still left. With a 60 s
// limit and the last block at 45 s, the timer at 60 s sees 15 s of quiet and waits 45 s more, so
// the stall is declared at 105 s. The shared pointers keep clock and watch alive for a timer still
// pending after the download has returned; `app` is a plain reference and must outlive it.
void look_after(App& app, std::shared_ptr<core::Clock> const& clock, std::shared_ptr<StallWatch> const& watch,
                std::chrono::milliseconds limit, std::chrono::milliseconds wait) {
    clock->after(app, wait, [&app, clock, watch, limit] {
        std::lock_guard lock(watch->mutex);
        if (watch->over) return;
        auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - watch->last);
        if (quiet < limit) return look_after(app, clock, watch, limit, limit - quiet);
        watch->stalled = true;
        watch->stop.request_stop();
    });
}

}  // namespace

Result<std::uint64_t> download_file(App& app, VoiceHttp const& http, DownloadRequest const& request) {
    // Staying in the destination's folder keeps the rename within one directory: models/a.bin is
    // written as models/a.bin.part.
    PartFile part{request.dest.parent_path() / (request.dest.filename().native() + ".part")};
    progress(app, request, 0, request.size, false, std::nullopt);
    auto fail = [&](AppError error) -> Result<std::uint64_t> {
        if (part.fd >= 0) {
            ::close(part.fd);
            part.fd = -1;
        }
        std::error_code ignored;
        fs::remove(part.path, ignored);
        progress(app, request, 0, request.size, true, error.text());
        return error;
    };
    std::error_code ec;
    if (request.dest.has_parent_path()) fs::create_directories(request.dest.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));

    Sha256 digest;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    std::optional<AppError> write_failure;
    bool opened = false;
    auto clock = core::clock(app);
    auto last_event = clock->now();
    auto watch = std::make_shared<StallWatch>();
    watch->heard(*clock);
    // With a limit of zero or less no timer is started, and silence doesn't end the exchange from
    // here.
    if (request.stall_limit.count() > 0) look_after(app, clock, watch, request.stall_limit, request.stall_limit);
    http::Request get;
    get.url = request.url;
    get.total_limit = 0ms;
    get.stop = watch->stop.get_token();
    get.on_body = [&](long status, std::optional<std::uint64_t> length, std::string_view block) {
        if (status < 200 || status > 299) return true;  // the status decides once the exchange ends
        // The file is opened at the first 2xx block, so a refused answer doesn't create one.
        if (!opened) {
            opened = true;
            if (length && *length > 0) announced = length;
            if (auto made = part.open(); !made) {
                write_failure = write_error(made.error().os_error(), request.label);
                return false;
            }
        }
        if (int err = part.write(block)) {
            write_failure = write_error(err, request.label);
            return false;
        }
        digest.update(block);
        received += block.size();
        watch->heard(*clock);
        auto now = clock->now();
        if (now - last_event >= 200ms) {
            last_event = now;
            progress(app, request, received, announced ? announced : request.size, false, std::nullopt);
        }
        return true;
    };
    auto answer = http.send(std::move(get));
    bool stalled = watch->finish();
    // A failed write and a stall both cut the exchange short, so they are asked about before the
    // network error they would otherwise be reported as.
    if (write_failure) return fail(*write_failure);
    if (!answer) {
        if (stalled)
            return fail(AppError::coded(
                codes::download_stalled,
                fmt::format("The download of {} stalled. Check your internet connection and try again.", request.label)));
        return fail(network_error(answer.error(), server));
    }
    if (answer->status == 404)
        return fail(AppError::coded(
            codes::download_not_found,
            fmt::format("{} is no longer available at its download address (HTTP 404).", request.label)));
    if (answer->status < 200 || answer->status > 299)
        return fail(AppError::coded(codes::download_failed,
                                    fmt::format("Downloading {} failed (HTTP {}).", request.label, answer->status)));
    // A 2xx answer without a body never reached the open above. Creating the file here gives
    // finish() a valid descriptor, and the download is then refused as empty.
    if (!opened) {
        opened = true;
        if (auto made = part.open(); !made) return fail(write_error(made.error().os_error(), request.label));
    }
    if (answer->content_length && *answer->content_length > 0) announced = answer->content_length;
    if (int err = part.finish()) return fail(write_error(err, request.label));
    if (received == 0)
        return fail(AppError::coded(codes::download_failed, fmt::format("The server sent an empty file for {}.", request.label)));
    if (request.sha256) {
        auto got = digest.hex();
        // The expected digest is trimmed but compared by exact letter case, so it must use the
        // case that hex() produces.
        if (unicode::trim(*request.sha256) != got) {
            log::error(codes::download_log_target, "download {}: SHA-256 mismatch (expected {}, got {})", request.id,
                       *request.sha256, got);
            return fail(AppError::coded(
                codes::download_corrupt,
                fmt::format("The download of {} failed its integrity check and was discarded. Please try again.",
                            request.label)));
        }
    }
    if (announced && received != *announced)
        return fail(AppError::coded(codes::download_incomplete,
                                    fmt::format("The download of {} was interrupted ({} of {} bytes). Please try again.",
                                                request.label, received, *announced)));
    // The rename replaces an older file in one step, so a failure here never leaves the destination missing.
    fs::rename(part.path, request.dest, ec);
    if (ec) return fail(AppError::io(ec));
    progress(app, request, received, announced ? announced : request.size.value_or(received), true, std::nullopt);
    return received;
}

}  // namespace orvo::voice::download
