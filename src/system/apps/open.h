// Starting an application by a spoken or typed name, a desktop entry or a program path, and opening links,
// files and folders only when that is safe: web and mail links, and existing local files that are
// neither programs nor scripts. Blocking: callers use the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "system/apps/index.h"

namespace orvo {
class App;
}

namespace orvo::system::apps {

struct AppMatch {
    std::uint32_t score = 0;
    AppEntry const* entry = nullptr;
};

inline constexpr std::uint32_t launch_threshold = 300;

// A folded name against the folded query and its tokens: 1000 exact … 320 initials, 0 none.
std::uint32_t score_name(std::string_view name, std::string_view query, std::vector<std::string_view> const& tokens);
// Entries scoring above 0, best first (then shorter key, then smaller key).
std::vector<AppMatch> match_apps(std::vector<AppEntry> const& index, std::string_view query);
// The index (or the matches of a non-blank query) as the app list shows it.
std::vector<AppEntry> list_apps(std::optional<std::string> const& query);

// %NAME% references and a leading "~" ($HOME) expanded.
std::filesystem::path expand_path(std::string_view text);
// A UNC or device path (\\server\share, //server, \\?\UNC\…); the long form of a drive path is local.
bool is_unc_path(std::string_view path);
// Refuses network locations: UNC forms of the request or its expansion, and NFS or SMB mounts.
Result<void> check_local_target(std::string_view request, std::filesystem::path const& expanded);

// The display name of what was started.
Result<std::string> open_app(App& app, std::string_view name);
Result<void> open_target(App& app, std::string_view target);

Result<void> check_web_address(std::string_view address);
bool looks_like_domain(std::string_view text);
bool is_blocked_file_name(std::string_view file_name);
// A program or script by its name or its first bytes: the opener never runs one.
bool is_program_file(std::filesystem::path const& path);

// What the desktop may do with a target: only an application launch starts programs.
enum class OpenMode { Launch, Document };
// Hands a target to the desktop: folders are shown, links and documents opened with their default handler,
// and, when launching, desktop entries and programs started. Fails with launch_failed.
Result<void> shell_open(App& app, std::string_view target, std::string_view display_name, OpenMode mode);

}  // namespace orvo::system::apps
