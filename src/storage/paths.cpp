#include "storage/paths.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fmt/core.h>

#include "storage/write_atomic.h"

namespace orvo::storage {

Result<AppPaths> AppPaths::resolve(BaseFolders const& bases, std::string_view identifier) {
    AppPaths paths;
    paths.data_dir = TRY(bases.roaming_data) / identifier;
    if (bases.local_data)
        paths.log_dir = *bases.local_data / identifier / "logs";
    else
        paths.log_dir = paths.data_dir / "logs";
    auto profile_dir = bases.profile ? *bases.profile : paths.data_dir;
    paths.conversations_dir = paths.data_dir / "conversations";
    paths.attachments_dir = paths.data_dir / "attachments";
    paths.models_dir = paths.data_dir / "models";
    paths.bin_dir = paths.data_dir / "bin";
    paths.temp_dir = paths.data_dir / "temp";
    paths.workspace_dir = profile_dir / "Orvo";
    return paths;
}

Result<void> create_private_folders(std::filesystem::path const& folder) {
    if (folder.empty())
        return ok();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return ok();
    if (auto parent = folder.parent_path(); parent != folder)
        TRY(create_private_folders(parent));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return AppError::io(errno);
    if (!std::filesystem::is_directory(folder, ec))
        return AppError::io(ENOTDIR);
    return ok();
}

Result<void> AppPaths::create_folders() const {
    for (auto const* folder : own_folders())
        if (auto created = create_private_folders(*folder); !created)
            return AppError::io_text(
                fmt::format("could not create the folder {}: {}", folder->string(), created.error().text()));
    return ok();
}

Result<void> check_writable(std::filesystem::path const& folder) {
    static std::atomic<std::uint64_t> probes{0};
    // A temporary file's name, so that one a kill left behind goes with the others at the next start.
    auto probe = temporary_path(folder / "write-check", ++probes);
    auto made = write_new_private(probe, {});
    if (!made && made.error().os_error() == EEXIST) {
        // A leftover of an earlier process that had our pid.
        ::unlink(probe.c_str());
        made = write_new_private(probe, {});
    }
    if (made)
        ::unlink(probe.c_str());
    return made;
}

}  // namespace orvo::storage
