#include "storage/paths.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fmt/core.h>

#include "storage/write_atomic.h"

namespace orvo::storage {

AppError cannot_write_in(std::filesystem::path const& folder, int error) {
    if (error != EACCES && error != EPERM && error != EROFS)
        return AppError::io(error);
    return AppError::io(error, fmt::format("{} can't be written: {}", folder.empty() ? "." : folder.string(),
                                           std::strerror(error)));
}

namespace {

// Makes `folder` and the folders above it that are missing, private. The existing ones above are the system's
// or the owner's (the home folder, /tmp) and are taken as they are.
Result<void> make_missing_folders(std::filesystem::path const& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return ok();
    if (auto parent = folder.parent_path(); parent != folder)
        TRY(make_missing_folders(parent));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return cannot_write_in(folder.parent_path(), errno);
    if (!std::filesystem::is_directory(folder, ec))
        return AppError::io(ENOTDIR);
    return ok();
}

}  // namespace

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

Result<void> check_folder_owner(std::filesystem::path const& folder, FolderReuse reuse) {
    // A link on the way there that another account made is theirs to turn to a folder of their own at any
    // moment, whatever it points at now; the system's own links (root's) are as trusted as its folders.
    for (auto step = folder; !step.empty(); step = step.parent_path()) {
        struct stat link{};
        if (::lstat(step.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() &&
            link.st_uid != 0)
            return AppError::io_text(fmt::format(
                "{} is reached through {}, a link of another account (uid {}), so Orvo won't use it: that account "
                "could point it elsewhere. Remove the link, or use a folder of your own, and start Orvo again.",
                folder.string(), step.string(), link.st_uid));
        if (step == step.parent_path())
            break;
    }
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0)
        return AppError::io_text(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return AppError::io_text(fmt::format("{} is not a folder", folder.string()));
    if (info.st_uid != ::geteuid())
        return AppError::io_text(fmt::format(
            "{} belongs to another account (uid {}), so Orvo won't use it: what it holds could be swapped by "
            "that account. Remove it, or give it to your account, and start Orvo again.",
            folder.string(), info.st_uid));
    auto open_to = reuse == FolderReuse::OwnerOnly ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    if ((info.st_mode & open_to) != 0)
        return AppError::io_text(fmt::format(
            "{} is open to other accounts (mode {:04o}), so Orvo won't use it: what it holds could be swapped "
            "or read by them. Make it private (chmod 700) and start Orvo again.",
            folder.string(), info.st_mode & 07777));
    return ok();
}

Result<void> create_private_folders(std::filesystem::path const& folder, FolderReuse reuse) {
    if (folder.empty())
        return ok();
    TRY(make_missing_folders(folder));
    // Whether it was there before or another process made it meanwhile, it must be ours.
    return check_folder_owner(folder, reuse);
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
