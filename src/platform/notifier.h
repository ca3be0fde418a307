// Desktop notifications (title and body); libnotify on Linux, a recording fake in tests.
#pragma once

#include <string_view>

#include "common/result.h"

namespace orvo::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
};

}  // namespace orvo::platform
