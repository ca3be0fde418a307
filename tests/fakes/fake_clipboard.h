// A clipboard double: holds one text, can fail each operation, counts clears.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.h"

namespace orvo::test {

// One mutex guards every member, so a test can inspect the clipboard while other threads use it.
class FakeClipboard final : public platform::Clipboard {
public:
    // An empty clipboard is a success without a value, not an error.
    Result<std::optional<std::string>> read_text() override {
        std::lock_guard lock(mutex_);
        if (fail_read_)
            return AppError::message("the clipboard holds no text");
        return text_;
    }
    // A refused write leaves the earlier text in place.
    Result<void> write_text(std::string_view text) override {
        std::lock_guard lock(mutex_);
        if (fail_write_)
            return AppError::message("the display refused the selection");
        text_ = std::string(text);
        return ok();
    }
    // Counts calls, even when there was nothing to clear.
    Result<void> clear() override {
        std::lock_guard lock(mutex_);
        ++clears_;
        text_.reset();
        return ok();
    }

    // Sets the text directly, so it works even while writes are set to fail.
    void set_text(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    int clears() const {
        std::lock_guard lock(mutex_);
        return clears_;
    }
    // Stays in force until called again with false.
    void fail_writes(bool fail) {
        std::lock_guard lock(mutex_);
        fail_write_ = fail;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
    bool fail_read_ = false;
    bool fail_write_ = false;
    int clears_ = 0;
};

}  // namespace orvo::test
