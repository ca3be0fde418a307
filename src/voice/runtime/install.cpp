/*
 * Puts a speech runtime on disk, proves that it starts, and reports what is installed.
 * ensure_runtime drives the work: the archive is downloaded into the bin folder, extract_runtime
 * unpacks it into staging and swaps it in, self_test runs it, and write_manifest comes last, only
 * after the test has passed. Files plus a readable manifest therefore mark a finished install, and
 * status and resolve_local_engine rely on that pair. Nothing is kept in memory between calls; the
 * folders hold the state.
 */
#include "voice/runtime/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "claude/connection.h"
#include "common/json_parse.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "core/app.h"
#include "platform/process.h"
#include "storage/write_atomic.h"
#include "voice/codes.h"
#include "voice/download/download.h"
#include "voice/endpoints.h"
#include "voice/runtime/catalogue.h"
#include "voice/voice.h"

namespace orvo::voice::runtime {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view asset_name = "whisper-bin-x64.zip";
// Goes into the manifest when the files are already in place and no pinned release is configured,
// as nothing else here tells which release they came from.
constexpr std::string_view default_tag = "b5454";
constexpr char const* runtime_id = "whisper-runtime";
constexpr char const* runtime_label = "Speech runtime (whisper.cpp)";

// The archive is only read, so there are no changes to write back. Unlike zip_close, zip_discard
// cannot fail and leave the handle open.
struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// For faults in the archive itself. Failures of the disk go through AppError::io instead, so a
// full disk is not reported as a bad download.
AppError damaged(std::string const& why) {
    return AppError::coded(codes::runtime_corrupt, "The speech runtime download is damaged: " + why);
}

// The parts of an entry's name, split at both kinds of separator; none when it is absolute or climbs out.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
    // Both separators count as a root, because the split below treats them alike.
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive letter
    std::vector<std::string> parts;
    std::string part;
    // Ends the component gathered so far. Empty ones and "." vanish, so "a//./b" gives a, b. A
    // ".." refuses the whole name, even in "a/../b", which would stay inside.
    auto flush = [&]() -> bool {
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush()) return std::nullopt;
        } else {
            part += c;
        }
    }
    // No separator follows the last component, so it is flushed here. A name such as "./." leaves
    // nothing and is refused, which is why unpack may use back() and [0] unchecked.
    if (!flush() || parts.empty()) return std::nullopt;
    return parts;
}

bool is_program(std::string_view name) { return name == whisper_program || name == parakeet_program; }

// Stops at the first failure and leaves what it has written; extract_runtime clears that away. An
// entry with a refused name is skipped without an error, so a program lost that way shows up only
// in the runtime_files_present check that follows.
Result<void> unpack(fs::path const& archive, fs::path const& staging) {
    int err = 0;
    std::unique_ptr<zip_t, ZipClose> zip(zip_open(archive.c_str(), ZIP_RDONLY, &err));
    if (!zip) {
        // With these codes the file could not be opened or read, so errno tells more than libzip's
        // text; EIO stands in when errno is 0. The remaining codes are reported as damage.
        if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT || err == ZIP_ER_READ) return AppError::io(errno ? errno : EIO);
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        auto text = std::string(zip_error_strerror(&error));
        zip_error_fini(&error);
        return damaged(text);
    }
    auto count = zip_get_num_entries(zip.get(), 0);
    std::array<char, 8192> buffer{};
    for (zip_int64_t i = 0; i < count; ++i) {
        char const* raw = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), 0);
        if (!raw) return damaged(zip_strerror(zip.get()));
        std::string_view name = raw;
        // Folder entries are not needed: the folders come from the parent path of each file, so an
        // empty folder in the archive is not recreated.
        if (name.ends_with('/') || name.ends_with('\\')) continue;
        auto parts = safe_parts(name);
        if (!parts) continue;
        // "Release/whisper-cli" becomes "whisper-cli", in any ASCII case of the folder name. Two
        // parts are required so that a plain file called "release" keeps its name. Only one level
        // is removed.
        if (parts->size() >= 2 && unicode::lower_ascii((*parts)[0]) == "release") parts->erase(parts->begin());
        fs::path target = staging;
        for (auto const& part : *parts) target /= part;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return AppError::io(ec);
        std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(i), 0));
        if (!entry) return damaged(zip_strerror(zip.get()));
        // Only programs at the top may be executed, judged after "Release" was removed:
        // "whisper-cli" gets 0755, "tools/whisper-cli" 0644. The umask can take bits away in open,
        // so fchmod sets the mode again once the file is written.
        auto mode = is_program(parts->back()) && parts->size() == 1 ? 0755 : 0644;
        // Two entries may end at one target, such as "Release/a" and "a"; O_TRUNC lets the later
        // one win without leftover bytes. O_NOFOLLOW refuses a target that is a link.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return AppError::io(errno);
        for (;;) {
            auto got = zip_fread(entry.get(), buffer.data(), buffer.size());
            // This also covers a checksum mismatch, which libzip finds at the end of an entry,
            // after its bytes have been written out.
            if (got < 0) {
                ::close(fd);
                return damaged(zip_file_strerror(entry.get()));
            }
            if (got == 0) break;
            std::size_t done = 0;
            // write may take fewer bytes than it was given, so the loop goes on from `done` until
            // the whole block is out.
            while (done < std::size_t(got)) {
                auto wrote = ::write(fd, buffer.data() + done, std::size_t(got) - done);
                if (wrote < 0) {
                    if (errno == EINTR) continue;
                    // Saved first, since close may change errno.
                    int e = errno;
                    ::close(fd);
                    return AppError::io(e);
                }
                done += std::size_t(wrote);
            }
        }
        ::fchmod(fd, static_cast<mode_t>(mode));
        // Some file systems report a failed write only on close, so its result counts as well.
        if (::close(fd) != 0) return AppError::io(errno);
    }
    return ok();
}

// An error means the program did not start, ran too long or failed. A success holding none means
// it ran but printed no version line, which still passes.
Result<std::optional<std::string>> self_test(fs::path const& runtime) {
    process::RunSpec spec;
    spec.spawn.program = runtime / std::string(whisper_program);
    spec.spawn.args = {"--version"};
    spec.spawn.env = claude::base_child_env();
    spec.spawn.workdir = runtime;
    spec.time_limit = 20s;
    auto ran = process::run(std::move(spec));
    if (!ran) {
        if (ran.error().is(process::codes::timed_out))
            return AppError::coded(codes::stt_runtime_broken, "The speech runtime did not start (timed out).");
        return AppError::coded(codes::stt_runtime_broken, "The speech runtime could not be started: " + ran.error().text());
    }
    if (!ran->status.success()) {
        // Asked first because its message names the missing library, where the general one could
        // give only the exit code.
        if (auto missing = stt::missing_library_error(ran->status.code, ran->stderr_bytes)) return *missing;
        return AppError::coded(codes::stt_runtime_broken,
                               fmt::format("The speech runtime failed its self-test (exit code {}).",
                                           ran->status.code ? std::to_string(*ran->status.code) : ran->status.describe()));
    }
    // The version may be on either stream; stdout is searched first. The line break keeps its last
    // line from running into the first of stderr.
    return parse_version(unicode::to_utf8_lossy(ran->stdout_bytes) + "\n" + unicode::to_utf8_lossy(ran->stderr_bytes));
}

Result<void> write_manifest(fs::path const& runtime, std::string const& tag, std::optional<std::string> const& version) {
    // An unknown version is stored as null, so the key is there either way; status then shows the
    // tag alone.
    nlohmann::ordered_json manifest{{"tag", tag},
                                    {"asset", asset_name},
                                    {"version", version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr)},
                                    {"installedAt", time_text::format_rfc3339_ms(std::chrono::system_clock::now())}};
    TRY(storage::write_atomic(runtime / "mivor-runtime.json", manifest.dump(2)));
    log::info(codes::runtime_log_target, "voice: speech runtime ready ({} {})", version.value_or("None"), tag);
    return ok();
}

// A release from the list whose archive carries a digest we trust.
Result<RuntimeRelease> choose_release(VoiceHttp const& http, Endpoints const& where) {
    // Walks the releases in the order GitHub lists them and returns the first one that fits.
    http::Request request;
    request.url = where.github_api + "/repos/ggml-org/whisper.cpp/releases?per_page=20";
    request.headers = {"Accept: application/vnd.github+json"};
    request.total_limit = 30s;
    auto answer = http.send(std::move(request));
    if (!answer) return network_error(answer.error(), "GitHub");
    if (answer->status < 200 || answer->status > 299)
        return AppError::coded(codes::download_failed,
                               fmt::format("Couldn't look up the speech runtime on GitHub (HTTP {}).", answer->status));
    auto list = json_parse::parse_or_discard(answer->body);
    auto unreadable = [] { return network_error(AppError::coded("http_failed", "the release list is unreadable"), "GitHub"); };
    if (!list.is_array()) return unreadable();
    for (auto const& release : list) {
        // A malformed entry ends the whole search as unreadable; only a release without "assets"
        // is passed over.
        if (!release.is_object() || !release.contains("tag_name") || !release["tag_name"].is_string()) return unreadable();
        if (!release.contains("assets")) continue;
        if (!release["assets"].is_array()) return unreadable();
        for (auto const& asset : release["assets"]) {
            if (!asset.is_object() || !asset.contains("name") || !asset["name"].is_string() ||
                !asset.contains("browser_download_url") || !asset["browser_download_url"].is_string())
                return unreadable();
            if (asset["name"] != asset_name) continue;
            std::string digest = asset.contains("digest") && asset["digest"].is_string() ? asset["digest"].get<std::string>() : "";
            // Each break leaves only this release's assets, so the search goes on with the next
            // release.
            if (digest.size() < 7 || !digest.starts_with("sha256:")) break;
            auto hex = unicode::lower_ascii(digest.substr(7));
            // SHA-256 is 32 bytes, so 64 hex digits.
            if (hex.size() != 64) break;
            bool trusted = false;
            // The comparison is exact and `hex` was lowered, so the configured digests must be in
            // lower case to match.
            for (auto const& known : where.trusted_runtime_digests) trusted = trusted || known == hex;
            if (!trusted) break;
            // 0 stands for an unknown size; ensure_runtime turns it into none before the download.
            std::uint64_t size = asset.contains("size") && asset["size"].is_number_unsigned() ? asset["size"].get<std::uint64_t>() : 0;
            return RuntimeRelease{release["tag_name"].get<std::string>(), asset["browser_download_url"].get<std::string>(), hex, size};
        }
    }
    return AppError::coded(codes::download_not_found, "No downloadable speech runtime was found on GitHub.");
}

}  // namespace

// "version:" has 8 characters, so "whisper version: 1.2" gives "1.2". A line with nothing after
// the colon gives an empty string, not none, and still ends the search.
std::optional<std::string> parse_version(std::string_view text) {
    for (auto line : split_lines(text)) {
        auto at = line.find("version:");
        if (at != std::string_view::npos) return unicode::trim(line.substr(at + 8));
    }
    return std::nullopt;
}

// `staging` and `runtime` must be on the same file system, because the swap uses rename, which
// cannot cross one. ensure_runtime keeps both directly in the bin folder.
Result<void> extract_runtime(fs::path const& archive, fs::path const& staging, fs::path const& runtime) {
    std::error_code ec;
    // Files left by a run that broke off could otherwise mix with this archive's and let an
    // incomplete unpacking pass the check below. A missing folder is no error here.
    fs::remove_all(staging, ec);
    if (ec) return AppError::io(ec);
    fs::create_directories(staging, ec);
    if (ec) return AppError::io(ec);
    // Uses an error code of its own, so `ec` still holds the reason when a message is built after
    // the cleanup.
    auto drop_staging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto unpacked = unpack(archive, staging); !unpacked) {
        drop_staging();
        return unpacked;
    }
    // Checked while the old runtime is still in place, so an archive without the needed files
    // changes nothing.
    if (!runtime_files_present(staging)) {
        drop_staging();
        return AppError::coded(codes::runtime_corrupt,
                               "The downloaded speech runtime is missing whisper-cli or parakeet-cli.");
    }
    // The old runtime steps aside rather than being deleted first, so a failed swap can put it back.
    auto aside = runtime.parent_path() / (runtime.filename().native() + ".old");
    // A folder cannot be renamed onto one that is not empty, so an earlier "whisper.old" has to
    // go. If it stays, the rename below fails and reports it.
    fs::remove_all(aside, ec);
    bool had_old = fs::exists(runtime, ec);
    if (had_old) {
        fs::rename(runtime, aside, ec);
        if (ec) {
            drop_staging();
            return AppError::coded(codes::runtime_busy,
                                   "Couldn't replace the old speech runtime (is a transcription running?): " + ec.message());
        }
    }
    // Only whole folders are renamed, so `runtime` is never seen half filled: it is the old one,
    // briefly absent, or the new one.
    fs::rename(staging, runtime, ec);
    if (ec) {
        auto error = AppError::io(ec);
        std::error_code ignored;
        if (had_old) fs::rename(aside, runtime, ignored);
        drop_staging();
        return error;
    }
    // A failure here is ignored: the new runtime is already in place, and the next install clears
    // this folder first.
    fs::remove_all(aside, ec);
    return ok();
}

// Files without a manifest skip the download and go straight to the self-test. That is the state
// after a failed test, so the next call tests the same files again.
Result<void> ensure_runtime(App& app, VoiceHttp const& http, storage::AppPaths const& paths) {
    auto runtime = runtime_dir(paths.bin_dir);
    if (runtime_files_present(runtime) && read_manifest(runtime)) return ok();
    auto where = endpoints(app);
    std::string tag = where->pinned_runtime ? where->pinned_runtime->tag : std::string(default_tag);
    if (!runtime_files_present(runtime)) {
        if (!where->pinned_runtime)
            return AppError::coded(codes::download_not_found, std::string(runtime_unavailable_text));
        auto const& pinned = *where->pinned_runtime;
        auto archive = paths.bin_dir / std::string(asset_name);
        download::DownloadRequest request{pinned.size, runtime_id, runtime_label, pinned.url, archive, pinned.sha256};
        auto fetched = download::download_file(app, http, request);
        // Only a missing pinned archive leads to the release list; other failures are returned as
        // they are. The request is then reused with a new address, digest and size, and `tag`
        // follows, so the manifest names what was really installed.
        if (!fetched && fetched.error().is(codes::download_not_found)) {
            auto release = choose_release(http, *where);
            if (!release) return std::move(release).release_error();
            log::warn(codes::runtime_log_target, "voice: pinned runtime {} unavailable, using {}", pinned.tag, release->tag);
            request.url = release->url;
            request.sha256 = release->sha256;
            request.size = release->size ? std::optional<std::uint64_t>(release->size) : std::nullopt;
            fetched = download::download_file(app, http, request);
            tag = release->tag;
        }
        if (!fetched) return std::move(fetched).release_error();
        auto extracted = extract_runtime(archive, paths.bin_dir / "whisper.staging", runtime);
        std::error_code ignored;
        // Removed before the result is looked at, so the archive goes after a failed extraction
        // too and the next attempt downloads afresh.
        fs::remove(archive, ignored);
        TRY(std::move(extracted));
    }
    auto version = self_test(runtime);
    if (!version) return std::move(version).release_error();
    return write_manifest(runtime, tag, *version);
}

bool runtime_available(App& app, storage::AppPaths const& paths) {
    // Files without a manifest are enough here, since ensure_runtime can finish them without a
    // download.
    return runtime_files_present(runtime_dir(paths.bin_dir)) || endpoints(app)->pinned_runtime.has_value();
}

nlohmann::ordered_json status(storage::AppPaths const& paths, bool available) {
    auto runtime = runtime_dir(paths.bin_dir);
    std::optional<Manifest> manifest;
    // A manifest without its files does not count, so binaryInstalled follows the same rule as
    // runtime_ready.
    if (runtime_files_present(runtime)) manifest = read_manifest(runtime);
    nlohmann::ordered_json out;
    out["binaryInstalled"] = manifest.has_value();
    out["runtimeAvailable"] = available;
    if (manifest)
        out["binaryVersion"] = manifest->version ? fmt::format("{} ({})", *manifest->version, manifest->tag) : manifest->tag;
    else
        out["binaryVersion"] = nullptr;
    out["models"] = nlohmann::ordered_json::array();
    for (auto const& spec : catalogue()) {
        // Adding half a mebibyte before the division rounds to the nearest: 1,572,864 bytes (1.5
        // MiB) give 2, one byte less gives 1.
        out["models"].push_back({{"id", value_name(spec.model)},
                                 {"installed", model_installed(paths.models_dir, spec.model)},
                                 {"sizeMb", (spec.size + 524'288) / 1'048'576},
                                 {"recommended", available && spec.model == SttModel::ParakeetV3}});
    }
    return out;
}

// `model` is replaced before the spec is looked up, so program, path, title and engine belong to
// one model. None when the runtime is not ready, or when neither Parakeet nor the asked model is
// installed.
std::optional<LocalEngine> resolve_local_engine(storage::AppPaths const& paths, SttModel model) {
    if (!runtime_ready(paths.bin_dir)) return std::nullopt;
    if (model_installed(paths.models_dir, SttModel::ParakeetV3)) model = SttModel::ParakeetV3;
    else if (!model_installed(paths.models_dir, model)) return std::nullopt;
    auto const& spec = model_spec(model);
    return LocalEngine{engine_program(paths.bin_dir, spec.engine), model_path(paths.models_dir, model),
                       std::string(spec.title), spec.engine};
}

}  // namespace orvo::voice::runtime
