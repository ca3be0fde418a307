#include "lib/shell/listeners.h"

namespace orvo::lib::shell {

std::uint64_t Listeners::listen(std::string_view window, std::string_view event) {
    std::lock_guard lock(mutex_);
    auto id = next_id_++;
    by_window_[std::string(window)].emplace(id, std::string(event));
    return id;
}

bool Listeners::unlisten(std::string_view window, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = by_window_.find(window);
    return found != by_window_.end() && found->second.erase(id) > 0;
}

std::vector<std::string> Listeners::windows_for(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto const& [window, events] : by_window_)
        for (auto const& [id, name] : events)
            if (name == event) {
                out.push_back(window);
                break;
            }
    return out;
}

bool Listeners::listens(std::string_view window, std::string_view event) const {
    std::lock_guard lock(mutex_);
    auto found = by_window_.find(window);
    if (found == by_window_.end())
        return false;
    for (auto const& [id, name] : found->second)
        if (name == event)
            return true;
    return false;
}

void Listeners::forget(std::string_view window) {
    std::lock_guard lock(mutex_);
    if (auto found = by_window_.find(window); found != by_window_.end())
        by_window_.erase(found);
}

}  // namespace orvo::lib::shell
