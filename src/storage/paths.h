// AppPaths: the program's own folders, built once at start-up and shared read-only.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace orvo::platform {
class KnownFolders;
}

namespace orvo::storage {

struct AppPaths {
    std::filesystem::path data_dir;
    std::filesystem::path conversations_dir;
    std::filesystem::path attachments_dir;
    std::filesystem::path models_dir;
    std::filesystem::path bin_dir;
    std::filesystem::path log_dir;
    std::filesystem::path temp_dir;
    std::filesystem::path workspace_dir;

    // Resolves the folders for `identifier` without touching the disk.
    static Result<AppPaths> resolve(platform::KnownFolders const& folders, std::string_view identifier);
    // Creates the folders (private to the owner) in their fixed order; workspace_dir is left to the settings.
    Result<void> create_folders() const;
};

// Creates `folder` and its missing parents; new folders are private to the owner.
Result<void> create_private_folders(std::filesystem::path const& folder);

}  // namespace orvo::storage
