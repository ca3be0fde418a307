#include "storage/paths.h"

#include <cerrno>

#include <sys/stat.h>

#include <fmt/core.h>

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
    for (auto const* folder : {&data_dir, &conversations_dir, &attachments_dir, &models_dir, &bin_dir, &log_dir, &temp_dir})
        if (auto created = create_private_folders(*folder); !created)
            return AppError::io_text(
                fmt::format("could not create the folder {}: {}", folder->string(), created.error().text()));
    return ok();
}

}  // namespace orvo::storage
