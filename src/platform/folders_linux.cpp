/*
 * Finds the per-user folders from the environment, with the account database as the last resort
 * for the home folder. The two data folders ask home() only when their own variable is unusable,
 * so they can succeed where profile() fails.
 */
#include "platform/folders.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace orvo::platform {
namespace {

std::optional<std::string> env(char const* name) {
    char const* value = std::getenv(name);
    // An empty variable counts as unset, so the callers' fallbacks cover it too.
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

Result<std::filesystem::path> home() {
    if (auto h = env("HOME"); h && std::filesystem::path(*h).is_absolute())
        return std::filesystem::path(*h);
    if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return AppError::io_text("the home folder is unknown");
}

// An XDG variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg(char const* variable, char const* fallback_under_home) {
    // With the value "data" and the home /home/u, roaming_data() ignores the relative path and
    // gives /home/u/.local/share.
    if (auto v = env(variable); v && std::filesystem::path(*v).is_absolute())
        return std::filesystem::path(*v);
    auto h = TRY(home());
    return h / fallback_under_home;
}

}  // namespace

Result<std::filesystem::path> XdgFolders::roaming_data() const { return xdg("XDG_DATA_HOME", ".local/share"); }
Result<std::filesystem::path> XdgFolders::local_data() const { return xdg("XDG_STATE_HOME", ".local/state"); }
Result<std::filesystem::path> XdgFolders::profile() const { return home(); }

std::optional<std::string> XdgFolders::user_name() const {
    if (auto u = env("USER"))
        return u;
    return env("LOGNAME");
}

}  // namespace orvo::platform
