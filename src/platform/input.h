// Synthetic pointer and keyboard input. Keys use the Windows virtual-key numbers as a neutral
// vocabulary (0x41 is A, 0x11 Control); a character key names a Unicode scalar value instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/screen.h"

namespace orvo::platform {

enum class Button { Left, Right, Middle };
enum class KeyDirection { Press, Release, Click };

struct Key {
    enum class Kind { Virtual, Character };
    Kind kind = Kind::Virtual;
    std::uint32_t code = 0;  // a virtual key, or a character's scalar value
    friend bool operator==(Key const&, Key const&) = default;
};

// One job's connection: whatever it still holds down is released when it is dropped.
class InputConnection {
public:
    virtual ~InputConnection() = default;
    virtual Result<void> button(Button button, bool down) = 0;
    // Whole notches; a positive vertical amount scrolls down, a positive horizontal one right.
    virtual Result<void> wheel(std::int32_t vertical, std::int32_t horizontal) = 0;
    virtual Result<void> key(Key key, KeyDirection direction) = 0;
    // Types the text as characters (no modifiers of its own).
    virtual Result<void> text(std::u32string_view text) = 0;
};

class Input {
public:
    virtual ~Input() = default;
    virtual std::unique_ptr<InputConnection> open() = 0;
    virtual Result<void> set_pointer(Point point) = 0;
    virtual std::optional<Point> pointer() = 0;
    // The virtual keys among `keys` that the display server reports as held down.
    virtual std::vector<std::uint32_t> keys_down(std::vector<std::uint32_t> const& keys) = 0;
    // Releases every key and button that any connection of this process pressed and has not released.
    virtual void release_held() = 0;
};

}  // namespace orvo::platform
