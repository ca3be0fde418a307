// AppPaths: the program's own folders, built once at start-up and shared read-only.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace orvo::storage {

// The user's base folders as the system reports them; each may be missing.
struct BaseFolders {
    Result<std::filesystem::path> roaming_data;
    Result<std::filesystem::path> local_data;
    Result<std::filesystem::path> profile;
};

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
    static Result<AppPaths> resolve(BaseFolders const& bases, std::string_view identifier);
    // The same from anything that reports the base folders (the platform's known folders, a test's fake).
    template <class Folders>
    static Result<AppPaths> resolve(Folders const& folders, std::string_view identifier) {
        return resolve(BaseFolders{folders.roaming_data(), folders.local_data(), folders.profile()}, identifier);
    }
    // The folders the program makes and writes, in their fixed order; workspace_dir is left to the settings.
    std::array<std::filesystem::path const*, 7> own_folders() const {
        return {&data_dir, &conversations_dir, &attachments_dir, &models_dir, &bin_dir, &log_dir, &temp_dir};
    }
    // Creates the own folders (private to the owner) in their order.
    Result<void> create_folders() const;
};

// Whether a file can be made in `folder`: one is created under a temporary file's name and removed again.
// The failure is the creation's plain errno error.
Result<void> check_writable(std::filesystem::path const& folder);

// The error of a file or folder that could not be made in `folder` (`error` an errno value): it names the
// folder when the folder refuses new entries (no permission, read-only), and keeps the errno.
AppError cannot_write_in(std::filesystem::path const& folder, int error);

// How much of an existing folder others may reach for it to be used: `NotShared` refuses one another user
// owns or may write to (they could plant or swap what Orvo reads there); `OwnerOnly` refuses any access
// for anybody but the owner, for folders that hold what must stay between the owner's own processes.
enum class FolderReuse { NotShared, OwnerOnly };

// Creates `folder` and its missing parents; new folders are private to the owner. An existing `folder` is
// used only when the account owns it and it is as closed as `reuse` asks; the error then says why not.
Result<void> create_private_folders(std::filesystem::path const& folder, FolderReuse reuse = FolderReuse::NotShared);

// Whether the existing folder `folder` may be used as `reuse` asks; the error names it and says why not. A
// folder reached through another account's link is refused, whatever the link points at.
Result<void> check_folder_owner(std::filesystem::path const& folder, FolderReuse reuse);

}  // namespace orvo::storage
