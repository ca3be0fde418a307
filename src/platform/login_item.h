// Start at login: whether the program starts with the desktop session, and switching it.
#pragma once

#include "common/result.h"

namespace orvo::platform {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

}  // namespace orvo::platform
