#include "remote/wire/system_op.h"

#include <algorithm>

#include "common/json_doc.h"
#include "common/json_writer.h"

namespace orvo::remote::wire {
namespace {

using system::ops::Op;
using nlohmann::ordered_json;

// A value that may be absent, and an optional switch: the operation record keeps optional switches as
// plain booleans whose absence means false, so false travels as null: the reader takes both as absent
// and the meaning is unchanged.
template <class T>
struct Maybe {
    std::optional<T> const& value;
};
struct Flag {
    bool value;
};

template <class T>
Maybe<T> maybe(std::optional<T> const& value) {
    return {value};
}
Flag flag(bool value) { return {value}; }

// Hands each member of the operation's wire form to `put(key, value)`, in order, "op" first.
template <class Put>
void each_member(system::ops::SystemOp const& op, Put&& put) {
    put("op", system::ops::op_name(op.op));
    switch (op.op) {
    case Op::Info: case Op::ListMonitors: case Op::ListWindows: break;
    case Op::Screenshot:
        put("monitor", maybe(op.monitor));
        put("maxWidth", maybe(op.max_width));
        put("preview", flag(op.preview));
        break;
    case Op::MouseMove:
        put("x", op.x.value_or(0));
        put("y", op.y.value_or(0));
        put("monitor", maybe(op.monitor));
        put("physical", flag(op.physical));
        break;
    case Op::MouseClick:
        put("x", maybe(op.x));
        put("y", maybe(op.y));
        put("monitor", maybe(op.monitor));
        put("physical", flag(op.physical));
        put("button", maybe(op.button));
        put("double", flag(op.double_click));
        break;
    case Op::Drag:
        put("fromX", op.from_x);
        put("fromY", op.from_y);
        put("toX", op.to_x);
        put("toY", op.to_y);
        put("monitor", maybe(op.monitor));
        put("physical", flag(op.physical));
        break;
    case Op::Scroll:
        put("dx", op.dx);
        put("dy", op.dy);
        put("x", maybe(op.x));
        put("y", maybe(op.y));
        put("monitor", maybe(op.monitor));
        break;
    case Op::TypeText: put("text", std::string_view(op.text)); break;
    case Op::PressKeys: put("combo", std::string_view(op.combo)); break;
    case Op::FocusWindow: put("title", std::string_view(op.title)); break;
    case Op::ListApps: put("query", maybe(op.query)); break;
    case Op::OpenApp: put("name", std::string_view(op.name)); break;
    case Op::OpenTarget: put("target", std::string_view(op.target)); break;
    case Op::UiTree:
        put("window", maybe(op.window));
        put("filter", maybe(op.filter));
        put("maxElements", maybe(op.max_elements));
        break;
    case Op::UiAction:
        put("element", std::string_view(op.element));
        put("action", std::string_view(op.action));
        put("value", maybe(op.value));
        break;
    case Op::Wait: put("ms", op.ms); break;
    }
}

ordered_json to_json(std::string_view text) { return std::string(text); }
ordered_json to_json(std::string const& text) { return text; }
template <class T>
ordered_json to_json(T number) {
    return number;
}
template <class T>
ordered_json to_json(Maybe<T> maybe) {
    return maybe.value ? to_json(*maybe.value) : ordered_json(nullptr);
}
ordered_json to_json(Flag flag) { return flag.value ? ordered_json(true) : ordered_json(nullptr); }

void write(json_out::Writer& out, std::string_view text) { out.string(text); }
void write(json_out::Writer& out, std::string const& text) { out.string(text); }
template <class T>
void write(json_out::Writer& out, T number) {
    out.number(static_cast<std::int64_t>(number));
}
template <class T>
void write(json_out::Writer& out, Maybe<T> maybe) {
    if (maybe.value) write(out, *maybe.value);
    else out.null();
}
void write(json_out::Writer& out, Flag flag) {
    if (flag.value) out.boolean(true);
    else out.null();
}

}  // namespace

ordered_json write_op(system::ops::SystemOp const& op) {
    ordered_json out = ordered_json::object();
    each_member(op, [&](std::string_view key, auto const& value) { out[std::string(key)] = to_json(value); });
    return out;
}

void write_op(json_out::Writer& out, system::ops::SystemOp const& op) {
    out.begin_object();
    each_member(op, [&](std::string_view key, auto const& value) {
        out.key(key);
        write(out, value);
    });
    out.end_object();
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
