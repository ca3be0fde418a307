// Start at login: an XDG autostart entry in $XDG_CONFIG_HOME/autostart that starts the program with
// the single argument "--autostart".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/login_item.h"

namespace orvo::lib::shell {

class Autostart {
public:
    // `config_home` is $XDG_CONFIG_HOME (or ~/.config); `program` the executable to start.
    Autostart(std::filesystem::path config_home, std::filesystem::path program);
    // From the environment and /proc/self/exe.
    static Autostart from_environment();

    std::filesystem::path entry_path() const;
    std::string entry_text() const;

    Result<void> enable() const;
    Result<void> disable() const;
    bool is_enabled() const;

private:
    std::filesystem::path config_home_;
    std::filesystem::path program_;
};

// The entry as the desktop-control subsystem switches it (launch at login).
std::shared_ptr<platform::LoginItem> login_item(Autostart autostart);

}  // namespace orvo::lib::shell
