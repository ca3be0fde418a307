// The desktop's keyboard as the shortcut hook sees it: every physical key event before the focused program
// gets it, with the power to pass, swallow or replay it. Keys are Windows virtual-key numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"

namespace orvo::platform {

class KeyboardHook {
public:
    struct Callbacks {
        // Answers true to swallow the event. `injected`: synthesised by a program, not typed.
        std::function<bool(std::uint16_t vk, bool down, bool injected)> key;
        // The timer armed with arm_timer fell due.
        std::function<void()> timer;
    };

    virtual ~KeyboardHook() = default;
    // The hook thread's loop; returns when the desktop connection ends, or at once when it cannot start.
    virtual Result<void> run(Callbacks callbacks) = 0;
    // Ends `run` from any thread, also one that has not reached its loop yet; the hook does not run again.
    virtual void stop() = 0;
    // One timer at a time, replaced by each call; hook thread only.
    virtual void arm_timer(std::uint64_t delay_ms) = 0;
    // Sends a key event to the focused program; it comes back marked injected.
    virtual void replay(std::uint16_t vk, bool down) = 0;
    // Whether the physical key (an unfolded variant) is down now.
    virtual bool is_down(std::uint16_t vk) = 0;
    // The keys that may start or complete a shortcut; only they can be held back or swallowed.
    virtual void watch_keys(std::vector<std::uint16_t> const& vks) = 0;
    // While recording every key is taken from the focused program.
    virtual void set_recording(bool on) = 0;
};

enum class InjectedSource {
    AnySyntheticDevice,  // every program's synthetic keys pass (the normal case)
    OwnReplaysOnly,      // only our replays pass: a test tool may stand for the keyboard
};

// XInput2 raw events and passive grabs on a connection of its own; null without a display.
std::shared_ptr<KeyboardHook> open_x11_keyboard_hook(InjectedSource injected);

}  // namespace orvo::platform
