// The event listeners the pages registered, by window: who gets an event when the core emits it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::lib::shell {

class Listeners {
public:
    // Registers `event` for `window`; the id unregisters it.
    std::uint64_t listen(std::string_view window, std::string_view event);
    bool unlisten(std::string_view window, std::uint64_t id);
    // The windows with at least one listener for `event`, in label order.
    std::vector<std::string> windows_for(std::string_view event) const;
    bool listens(std::string_view window, std::string_view event) const;
    // A page that reloads or a window that closes loses its listeners.
    void forget(std::string_view window);

private:
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::map<std::uint64_t, std::string>, std::less<>> by_window_;
};

}  // namespace orvo::lib::shell
