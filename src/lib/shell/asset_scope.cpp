/*
 * Decides whether a requested local file may be served, by comparing its resolved path with
 * resolved root folders. The constructor resolves the roots once, and admit resolves each request
 * and tests the denied roots before the allowed ones.
 */
#include "lib/shell/asset_scope.h"

#include "storage/paths.h"

namespace orvo::lib::shell {
namespace {

std::filesystem::path resolved_root(std::filesystem::path const& root) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(root, ec);
    // A root that cannot be resolved is still kept, with "." and ".." removed by text alone.
    return ec ? root.lexically_normal() : canonical;
}

// Compares whole path components, not characters, so "/data/app2/x" is not inside "/data/app".
bool inside(std::filesystem::path const& file, std::filesystem::path const& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty())
            continue;  // a trailing separator
        if (f == file.end() || *f != *r)
            return false;
    }
    return true;
}

}  // namespace

AssetScope::AssetScope(std::vector<std::filesystem::path> allowed, std::vector<std::filesystem::path> denied) {
    for (auto const& root : allowed)
        if (!root.empty())
            allowed_.push_back(resolved_root(root));
    for (auto const& root : denied)
        if (!root.empty())
            denied_.push_back(resolved_root(root));
}

std::filesystem::path webview_data_dir(storage::AppPaths const& paths) {
    return paths.log_dir.parent_path() / "webview";
}

AssetScope AssetScope::for_paths(storage::AppPaths const& paths) {
    return AssetScope({paths.data_dir, paths.log_dir.parent_path(), paths.temp_dir}, {webview_data_dir(paths)});
}

Result<std::filesystem::path> AssetScope::admit(std::filesystem::path const& requested) const {
    if (!requested.is_absolute())
        return AppError::message("asset path is not absolute");
    std::error_code ec;
    auto file = std::filesystem::canonical(requested, ec);
    if (ec)
        return AppError::io(ec);
    // Denied roots come first because the web view's folder lies inside an allowed one: with logs
    // in /s/logs, /s is allowed and /s/webview denied.
    for (auto const& root : denied_)
        if (inside(file, root))
            return AppError::message("asset path is outside the allowed folders");
    for (auto const& root : allowed_)
        if (inside(file, root) && std::filesystem::is_regular_file(file, ec))
            return file;
    return AppError::message("asset path is outside the allowed folders");
}

}  // namespace orvo::lib::shell
