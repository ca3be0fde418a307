#include "lib/shell/window_state.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/json_parse.h"
#include "storage/bounded_read.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"

namespace orvo::lib::shell {

bool keeps_window_state(std::string_view label) { return label != "quick"; }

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
        if (s.width <= 0 || s.height <= 0)
            continue;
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
                      {"maximized", s.maximized}, {"fullscreen", s.fullscreen}, {"decorated", s.decorated}};
    }
    return storage::write_json_pretty(file, doc);
}

}  // namespace orvo::lib::shell
