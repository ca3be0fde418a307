// Saved window frames (".window-state.json" in the data folder): size, position, maximised, decorations
// and full screen of every window but `quick`, with the display scale they were measured in; visibility is
// never saved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo::lib::shell {

inline constexpr std::string_view window_state_file = ".window-state.json";

namespace state_flags {
inline constexpr std::uint32_t size = 0x01;
inline constexpr std::uint32_t position = 0x02;
inline constexpr std::uint32_t maximized = 0x04;
inline constexpr std::uint32_t visible = 0x08;
inline constexpr std::uint32_t decorations = 0x10;
inline constexpr std::uint32_t fullscreen = 0x20;
inline constexpr std::uint32_t saved = 0x37;
}  // namespace state_flags

struct WindowState {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    // The display scale the size and position are in (GTK's units: a scale of 2 counts two pixels as one).
    // A file from before it was written is read at 1.
    std::int64_t scale = 1;
    bool operator==(WindowState const&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// `quick` opens fresh each time; every other window keeps its frame.
bool keeps_window_state(std::string_view label);

// `state` in the units of a display at `scale`: the same pixels on the screen.
WindowState in_scale(WindowState const& state, std::int64_t scale);

// A missing file is an empty map; entries that do not read as a frame are skipped.
Result<WindowStates> read_window_states(std::filesystem::path const& file);
Result<void> write_window_states(std::filesystem::path const& file, WindowStates const& states);

}  // namespace orvo::lib::shell
