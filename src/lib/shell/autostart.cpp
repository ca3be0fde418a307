/*
 * Starts the program at login through a desktop entry in the user's autostart folder. The file's
 * presence is the whole state: enable writes it, disable removes it and is_enabled looks for it,
 * so nothing needs to be kept in step. AutostartItem puts these calls behind the platform's
 * LoginItem interface.
 */
#include "lib/shell/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "storage/paths.h"
#include "storage/write_atomic.h"

namespace orvo::lib::shell {
namespace {

// The Exec key's quoting: the whole path in double quotes, with the reserved characters escaped, and
// "%" doubled so that no field code is read into a file name.
std::string quoted_exec(std::string const& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        // A file name with "100%" is written as "100%%".
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Autostart::Autostart(std::filesystem::path config_home, std::filesystem::path program)
    : config_home_(std::move(config_home)), program_(std::move(program)) {}

Autostart Autostart::from_environment() {
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks. With
    // neither variable usable, config stays empty and enable refuses.
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    std::error_code ec;
    // The link names the running executable itself, so the entry does not depend on how the
    // program was called or on PATH.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return Autostart(config, exe);
}

std::filesystem::path Autostart::entry_path() const { return config_home_ / "autostart" / "app.orvo.desktop.desktop"; }

// The --autostart switch lets the program tell a start at login from one by the user.
std::string Autostart::entry_text() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvo\n"
           "Comment=Orvo — a personal AI desktop assistant\n"
           "Exec=" + quoted_exec(program_.string()) + " --autostart\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<void> Autostart::enable() const {
    if (config_home_.empty())
        return AppError::io_text("no configuration folder for the autostart entry");
    // A new account may have no autostart folder yet, so it is made before the entry is written.
    TRY(storage::create_private_folders(entry_path().parent_path()));
    // An existing entry is written again, which brings its Exec line up to date after the program
    // has moved.
    return storage::write_atomic(entry_path(), entry_text());
}

Result<void> Autostart::disable() const {
    // A missing entry counts as success, so disabling twice is no error.
    if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT)
        return AppError::io(errno);
    return ok();
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    // Looks at presence only and does not read the entry; a lookup error counts as not enabled.
    return std::filesystem::is_regular_file(entry_path(), ec);
}

namespace {

class AutostartItem final : public platform::LoginItem {
public:
    explicit AutostartItem(Autostart autostart) : autostart_(std::move(autostart)) {}
    Result<bool> is_enabled() override { return autostart_.is_enabled(); }
    Result<void> enable() override { return autostart_.enable(); }
    Result<void> disable() override { return autostart_.disable(); }

private:
    Autostart autostart_;
};

}  // namespace

// The item owns its own Autostart, so it does not depend on the caller's object staying alive.
std::shared_ptr<platform::LoginItem> login_item(Autostart autostart) {
    return std::make_shared<AutostartItem>(std::move(autostart));
}

}  // namespace orvo::lib::shell
