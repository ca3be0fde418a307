// The project store: the owner's projects in memory for the life of the process, loaded once from
// `projects.json`, rewritten whole after every change and announced on "projects://changed".
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "common/result.h"
#include "projects/records.h"

namespace orvo {
class App;
}

namespace orvo::projects {

inline constexpr char const* log_target = "mivor_lib::projects";
inline constexpr char const* changed_event = "projects://changed";
inline constexpr char const* save_failed = "projects_save_failed";

// Moves a damaged file aside and answers where it went, or none when it stayed in place.
using SetAside = std::function<std::optional<std::filesystem::path>(std::filesystem::path const&)>;

// Managed state. Writers hold `mutex_` from checking a change until the new list is in place.
struct ProjectStore {
    std::mutex mutex_;
    std::vector<Project> projects_;
    // Set when start-up found the file damaged and could not move it aside: the file is then the only
    // copy of the owner's projects, and no write may replace it until it is out of the way.
    std::atomic<bool> damaged_file_in_place_{false};
    SetAside set_aside_;
};

// Start-up only: loads the file (setting a damaged one aside) and registers the store.
Result<void> init(App& app);
// The same with the set-aside step given (tests stand in for a file system that refuses the rename).
Result<void> init(App& app, SetAside set_aside);
Result<std::shared_ptr<ProjectStore>> store(App& app);
// Writes the whole list; every failure is `projects_save_failed`. Takes no lock: writers hold it.
Result<void> write_file(App& app, std::vector<Project> const& projects);
// Sends the list to every window; a failure is only logged.
void emit_changed(App& app, std::vector<Project> const& projects);

}  // namespace orvo::projects
