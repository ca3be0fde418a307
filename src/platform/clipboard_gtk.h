// The desktop clipboard's text through GTK; calls from other threads are carried to the main thread.
#pragma once

#include "platform/clipboard.h"

namespace orvo::platform {

class GtkClipboard final : public Clipboard {
public:
    Result<std::optional<std::string>> read_text() override;
    Result<void> write_text(std::string_view text) override;
    Result<void> clear() override;
};

}  // namespace orvo::platform
