/*
 * Sweeps leftovers out of the temporary, model and program folders. Recordings are removed by name
 * and age, while downloads and the staging folder go whatever their age, so this has to run before
 * a download or installation of the current run begins.
 */
#include "voice/runtime.h"

#include <system_error>

#include "common/unicode.h"

namespace orvo::voice::runtime {
namespace fs = std::filesystem;

namespace {

void remove_download_leftovers(fs::path const& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // Folders and symbolic links are left alone, and the walk doesn't descend.
        if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
        auto name = it->path().filename().string();
        bool part = name.size() > 5 && unicode::lower_ascii(name.substr(name.size() - 5)) == ".part";
        if (part || name.starts_with("mivor-stt-")) fs::remove(it->path(), kind);
    }
}

}  // namespace

void cleanup_leftovers(storage::AppPaths const& paths, fs::file_time_type started) {
    std::error_code ec;
    for (fs::directory_iterator it(paths.temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.starts_with("mivor-capture-") || !name.ends_with(".wav")) continue;
        // A separate error code, so that one unreadable file is skipped and doesn't end the loop,
        // which stops on `ec`.
        std::error_code time_ec;
        auto written = it->last_write_time(time_ec);
        if (!time_ec && written < started) fs::remove(it->path(), time_ec);
    }
    remove_download_leftovers(paths.models_dir / "whisper");
    remove_download_leftovers(paths.bin_dir);
    fs::remove_all(paths.bin_dir / "whisper.staging", ec);
    fs::remove(paths.bin_dir / "whisper-bin-x64.zip", ec);
}

}  // namespace orvo::voice::runtime
