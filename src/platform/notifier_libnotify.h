// Desktop notifications through libnotify (the session's notification service). libnotify is not
// thread-safe: `notify` is called on the main thread only (system::notify sees to it).
#pragma once

#include "platform/notifier.h"

namespace orvo::platform {

class LibnotifyNotifier final : public Notifier {
public:
    LibnotifyNotifier();
    ~LibnotifyNotifier() override;
    Result<void> notify(std::string_view title, std::string_view body) override;
};

}  // namespace orvo::platform
