// The desktop clipboard's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, or nothing when it holds no text.
    virtual Result<std::optional<std::string>> read_text() = 0;
    virtual Result<void> write_text(std::string_view text) = 0;
    // Empties the clipboard.
    virtual Result<void> clear() = 0;
};

}  // namespace orvo::platform
