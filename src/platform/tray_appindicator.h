// The tray icon through Ayatana AppIndicator (StatusNotifierItem on the session bus). Main thread only.
#pragma once

#include <memory>

#include "platform/tray_icon.h"

namespace orvo::platform {

class AppIndicatorTray final : public TrayIcon {
public:
    AppIndicatorTray();
    ~AppIndicatorTray() override;
    Result<void> show(std::vector<TrayEntry> const& entries, std::function<void(std::string_view)> activated) override;
    void remove() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::platform
