// The local-file scheme's scope: which files a page may load (the data, local-state and temporary
// folders), refusing any path that leaves them once symbolic links and ".." are resolved.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::storage {
struct AppPaths;
}

namespace orvo::lib::shell {

class AssetScope {
public:
    AssetScope(std::vector<std::filesystem::path> allowed, std::vector<std::filesystem::path> denied);
    // $APPDATA → data_dir, $APPLOCALDATA → the local state folder, $TEMP → temp_dir; the web view's own
    // data folder under the local state folder is denied.
    static AssetScope for_paths(storage::AppPaths const& paths);

    // The resolved file, or a refusal.
    Result<std::filesystem::path> admit(std::filesystem::path const& requested) const;

private:
    std::vector<std::filesystem::path> allowed_;
    std::vector<std::filesystem::path> denied_;
};

// Where the web view keeps its own data (cookies, local storage): never served.
std::filesystem::path webview_data_dir(storage::AppPaths const& paths);

}  // namespace orvo::lib::shell
