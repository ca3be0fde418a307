/*
 * Converts window frames between display scales and moves them between a map keyed by window label
 * and a JSON object on disk. Reading drops entries that cannot be a frame and clamps the rest, and
 * both reading and writing leave out the label that keeps_window_state rejects. Nothing is
 * remembered between calls.
 */
#include "lib/shell/window_state.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "storage/bounded_read.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::lib::shell {

namespace {

// GTK scales a display by a whole factor, and none beyond this.
constexpr std::int64_t largest_scale = 8;
// Frames are handed to GTK as int: a coordinate stays well inside that.
constexpr std::int64_t largest_coordinate = std::numeric_limits<std::int32_t>::max() / largest_scale;

}  // namespace

bool keeps_window_state(std::string_view label) { return label != "quick"; }

// Goes through device pixels: units times the old scale, divided by the new one. A width of 801 at
// scale 2 is 1602 pixels, which at scale 3 becomes 534.
WindowState in_scale(WindowState const& state, std::int64_t scale) {
    scale = std::clamp<std::int64_t>(scale, 1, largest_scale);
    auto const from = std::clamp<std::int64_t>(state.scale, 1, largest_scale);
    WindowState out = state;
    out.scale = scale;
    // With equal scales the frame is returned as it came, neither clamped nor rounded.
    if (from == scale)
        return out;
    // Rounded to the nearest unit; a size does not round away to nothing.
    auto convert = [&](std::int64_t v) {
        // Clamping comes before the multiplication: 268435455 times 8 is 2147483640, which still
        // fits a 32-bit int.
        auto pixels = std::clamp(v, -largest_coordinate, largest_coordinate) * from;
        // Integer division truncates toward zero, so half the divisor is added with the value's
        // own sign: from scale 1 to 2, 5 becomes 3 and -5 becomes -3.
        return (pixels >= 0 ? pixels + scale / 2 : pixels - scale / 2) / scale;
    };
    // A width of 1 going from scale 1 to 8 would round to 0 and is kept at 1; zero and negative
    // sizes pass through unchanged.
    auto size = [&](std::int64_t v) { return v > 0 ? std::max<std::int64_t>(1, convert(v)) : v; };
    out.width = size(state.width);
    out.height = size(state.height);
    out.x = convert(state.x);
    out.y = convert(state.y);
    return out;
}

Result<WindowStates> read_window_states(std::filesystem::path const& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return WindowStates{};
    auto bytes = TRY(storage::read_bounded(file, storage::bounds::window_state));
    auto doc = json_parse::parse_or_discard(bytes);
    if (doc.is_discarded() || !doc.is_object())
        return AppError::json("window state is not a JSON object");
    WindowStates states;
    for (auto const& [label, value] : doc.items()) {
        if (!value.is_object() || !keeps_window_state(label))
            continue;
        WindowState s;
        // A missing key or a value of another type leaves the default in place, so an entry
        // without a width stays at 0 and is dropped below, while one without a scale counts as 1.
        auto number = [&](char const* key, std::int64_t& out) {
            if (auto it = value.find(key); it != value.end() && it->is_number_integer())
                out = it->get<std::int64_t>();
        };
        auto flag = [&](char const* key, bool& out) {
            if (auto it = value.find(key); it != value.end() && it->is_boolean())
                out = it->get<bool>();
        };
        number("width", s.width);
        number("height", s.height);
        number("x", s.x);
        number("y", s.y);
        flag("maximized", s.maximized);
        flag("fullscreen", s.fullscreen);
        flag("decorated", s.decorated);
        number("scale", s.scale);
        if (s.width <= 0 || s.height <= 0 || s.scale < 1 || s.scale > largest_scale)
            continue;
        // Sizes need only an upper bound here, as the check above has already ruled out zero and
        // negative ones.
        s.width = std::min(s.width, largest_coordinate);
        s.height = std::min(s.height, largest_coordinate);
        s.x = std::clamp(s.x, -largest_coordinate, largest_coordinate);
        s.y = std::clamp(s.y, -largest_coordinate, largest_coordinate);
        states.emplace(label, s);
    }
    return states;
}

Result<void> write_window_states(std::filesystem::path const& file, WindowStates const& states) {
    nlohmann::json doc = nlohmann::json::object();
    for (auto const& [label, s] : states) {
        if (!keeps_window_state(label))
            continue;
        doc[label] = {{"width", s.width}, {"height", s.height}, {"x", s.x},          {"y", s.y},
                      {"maximized", s.maximized}, {"fullscreen", s.fullscreen}, {"decorated", s.decorated},
                      {"scale", s.scale}};
    }
    return storage::write_json_pretty(file, doc);
}

}  // namespace orvo::lib::shell
