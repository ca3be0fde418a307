// The one way the program shows a desktop notification. It reads no settings: each caller says whether its
// kind of notification is on, and one that is off or cannot be shown is only logged (never its body).
#pragma once

#include <string_view>

namespace orvo {
class App;
}

namespace orvo::system {

// Never fails towards the caller; callable from any thread.
void notify(App& app, bool enabled, std::string_view title, std::string_view body);

}  // namespace orvo::system
