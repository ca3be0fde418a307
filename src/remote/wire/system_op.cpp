#include "remote/wire/system_op.h"

#include <algorithm>

#include "common/json_doc.h"

namespace orvo::remote::wire {
namespace {

using system::ops::Op;
using nlohmann::ordered_json;

template <class T>
ordered_json maybe(std::optional<T> const& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The operation record keeps optional switches as plain booleans whose absence means false, so false
// travels as null: the reader takes both as absent and the meaning is unchanged.
ordered_json flag(bool value) { return value ? ordered_json(true) : ordered_json(nullptr); }

}  // namespace

ordered_json write_op(system::ops::SystemOp const& op) {
    ordered_json out;
    out["op"] = std::string(system::ops::op_name(op.op));
    switch (op.op) {
    case Op::Info: case Op::ListMonitors: case Op::ListWindows: break;
    case Op::Screenshot:
        out["monitor"] = maybe(op.monitor);
        out["maxWidth"] = maybe(op.max_width);
        out["preview"] = flag(op.preview);
        break;
    case Op::MouseMove:
        out["x"] = op.x.value_or(0);
        out["y"] = op.y.value_or(0);
        out["monitor"] = maybe(op.monitor);
        out["physical"] = flag(op.physical);
        break;
    case Op::MouseClick:
        out["x"] = maybe(op.x);
        out["y"] = maybe(op.y);
        out["monitor"] = maybe(op.monitor);
        out["physical"] = flag(op.physical);
        out["button"] = maybe(op.button);
        out["double"] = flag(op.double_click);
        break;
    case Op::Drag:
        out["fromX"] = op.from_x;
        out["fromY"] = op.from_y;
        out["toX"] = op.to_x;
        out["toY"] = op.to_y;
        out["monitor"] = maybe(op.monitor);
        out["physical"] = flag(op.physical);
        break;
    case Op::Scroll:
        out["dx"] = op.dx;
        out["dy"] = op.dy;
        out["x"] = maybe(op.x);
        out["y"] = maybe(op.y);
        out["monitor"] = maybe(op.monitor);
        break;
    case Op::TypeText: out["text"] = op.text; break;
    case Op::PressKeys: out["combo"] = op.combo; break;
    case Op::FocusWindow: out["title"] = op.title; break;
    case Op::ListApps: out["query"] = maybe(op.query); break;
    case Op::OpenApp: out["name"] = op.name; break;
    case Op::OpenTarget: out["target"] = op.target; break;
    case Op::UiTree:
        out["window"] = maybe(op.window);
        out["filter"] = maybe(op.filter);
        out["maxElements"] = maybe(op.max_elements);
        break;
    case Op::UiAction:
        out["element"] = op.element;
        out["action"] = op.action;
        out["value"] = maybe(op.value);
        break;
    case Op::Wait: out["ms"] = op.ms; break;
    }
    return out;
}

Result<system::ops::SystemOp> read_op(nlohmann::json const& value) { return system::ops::parse_op(value); }

Result<system::ops::SystemOp> read_op_text(std::string_view text) {
    auto doc = TRY(json_doc::parse(text));
    if (json_doc::first_repeated_key(doc)) return AppError::coded("invalid_input", "a key is given twice");
    return read_op(json_doc::to_json(doc));
}

OpClass op_class(Op op) {
    switch (op) {
    case Op::Screenshot: case Op::UiTree: case Op::ListWindows: return OpClass::Screen;
    case Op::Info: case Op::ListMonitors: case Op::ListApps: case Op::Wait: return OpClass::Free;
    default: return OpClass::Control;
    }
}

std::chrono::milliseconds op_time_limit(system::ops::SystemOp const& op) {
    using namespace std::chrono;
    switch (op.op) {
    case Op::Wait: return milliseconds(std::min<std::uint32_t>(op.ms, 300'000)) + seconds(10);
    case Op::Screenshot: return seconds(15);
    default: return seconds(30);
    }
}

}  // namespace orvo::remote::wire
