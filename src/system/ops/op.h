// SystemOp: one computer-control operation, a record tagged by `op`, and its vocabulary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace orvo::system::ops {

enum class Op {
    Info, ListMonitors, Screenshot, MouseMove, MouseClick, Drag, Scroll, TypeText, PressKeys, ListWindows,
    FocusWindow, ListApps, OpenApp, OpenTarget, UiTree, UiAction, Wait
};

struct SystemOp {
    Op op = Op::Info;
    std::optional<std::uint32_t> monitor;
    std::optional<std::uint32_t> max_width;
    bool preview = false;
    std::optional<std::int32_t> x, y;
    bool physical = false;
    std::optional<std::string> button;
    bool double_click = false;
    std::int32_t from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    std::int32_t dx = 0, dy = 0;
    std::string text;    // typeText
    std::string combo;   // pressKeys
    std::string title;   // focusWindow
    std::optional<std::string> query;  // listApps
    std::string name;    // openApp
    std::string target;  // openTarget
    std::optional<std::string> window, filter, value;
    std::optional<std::uint32_t> max_elements;
    std::string element, action;
    std::uint32_t ms = 0;
};

// Reads the tagged JSON form ({"op": "mouseMove", "x": 1, "y": 2}); errors are invalid_input.
Result<SystemOp> parse_op(nlohmann::json const& value);

std::string_view op_name(Op op);

// The eight operations the control session counts, and their activity labels.
bool is_input(Op op);
std::string_view activity_label(Op op);

}  // namespace orvo::system::ops
