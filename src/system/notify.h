// The one way the program shows a desktop notification. It reads no settings: each caller says whether its
// kind of notification is on, and one that is off or cannot be shown is only logged (never its body).
#pragma once

#include <functional>
#include <string_view>

#include "common/result.h"

namespace orvo {
class App;
}

namespace orvo::system {

// Never fails towards the caller; callable from any thread.
void notify(App& app, bool enabled, std::string_view title, std::string_view body);
// The same for a caller that reports the outcome: `shown` hears whether the notification was shown (an error
// when there is no notification service or it refused), on the thread that showed it.
void notify(App& app, std::string_view title, std::string_view body, std::function<void(Result<void>)> shown);

}  // namespace orvo::system
