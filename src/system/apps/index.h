// The application index: the desktop entries of the XDG application folders (the owner's first), the
// Start-apps query where one is configured, and the aliases of well-known tools, keyed by folded name.
// Building it never fails; problems are logged.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::system::apps {

struct AppEntry {
    std::string name;                  // display name, trimmed
    std::string path;                  // the launch target: a desktop entry's full path, or a URI
    std::string key;                   // folded name; unique within one index
    std::vector<std::string> aliases;  // folded
    friend bool operator==(AppEntry const&, AppEntry const&) = default;
};

inline constexpr std::size_t max_scan_entries = 10'000;  // a huge or looping tree costs bounded work
inline constexpr int max_scan_depth = 8;                 // folders read below an application root
inline constexpr std::chrono::seconds scan_reuse{60};
inline constexpr std::chrono::seconds store_query_interval{600};

// Lower case with diacritics removed: the form every owner-typed name is compared in.
std::string fold_text(std::string_view text);
// Maximal runs of letters and digits.
std::vector<std::string_view> tokenize(std::string_view text);
// Documentation, uninstallers, licences and help: not applications.
bool is_excluded_name(std::string_view name);

// $XDG_DATA_HOME/applications, then each $XDG_DATA_DIRS folder's applications, in that order.
std::vector<std::filesystem::path> application_roots();
// The applications of the roots, in walk order. The first file of a desktop-file id decides it (a user's
// entry with Hidden=true removes the system one of that id); then the first of a key wins.
std::vector<AppEntry> scan_applications(std::vector<std::filesystem::path> const& roots);
// Start-menu entries then Store entries, first key wins, with the alias table merged in.
std::vector<AppEntry> join_index(std::vector<AppEntry> const& start, std::vector<AppEntry> const& store);
// Get-StartApps' JSON output as entries.
Result<std::vector<AppEntry>> parse_start_apps(std::string_view output);

// The Start-apps query; none is configured on this desktop, so the Store part stays empty.
using StartAppsQuery = std::function<Result<std::vector<AppEntry>>()>;
void set_start_apps_query(StartAppsQuery query);

std::vector<AppEntry> build_index();
// The same over given folders; the warm-up thread is handed its folders, so it reads no environment.
std::vector<AppEntry> build_index_from(std::vector<std::filesystem::path> const& roots);
void warm_index(std::vector<std::filesystem::path> const& roots);
void refresh_store_apps();
// Waits for a Start apps query still running; called at exit.
void join_store_query();
// Forgets the cached scan (tests, and a changed application tree).
void forget_cached_scan();

}  // namespace orvo::system::apps
