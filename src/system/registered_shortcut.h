// A global shortcut currently registered with the desktop, kept so that it can be withdrawn before another
// takes its place.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvo::system {

class RegisteredShortcut {
public:
    // The registration's id with the desktop's global keys, taken out (the field is left empty).
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(id_, std::nullopt);
    }
    void store(std::string id, std::string text) {
        std::lock_guard lock(mutex_);
        id_ = std::move(id);
        text_ = std::move(text);
    }
    std::optional<std::string> text() {
        std::lock_guard lock(mutex_);
        if (!id_) return std::nullopt;
        return text_;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> id_;
    std::string text_;
};

}  // namespace orvo::system
