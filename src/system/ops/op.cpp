#include "system/ops/op.h"

#include <array>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace orvo::system::ops {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<Op, std::string_view>, 17> names = {{
    {Op::Info, "info"}, {Op::ListMonitors, "listMonitors"}, {Op::Screenshot, "screenshot"},
    {Op::MouseMove, "mouseMove"}, {Op::MouseClick, "mouseClick"}, {Op::Drag, "drag"}, {Op::Scroll, "scroll"},
    {Op::TypeText, "typeText"}, {Op::PressKeys, "pressKeys"}, {Op::ListWindows, "listWindows"},
    {Op::FocusWindow, "focusWindow"}, {Op::ListApps, "listApps"}, {Op::OpenApp, "openApp"},
    {Op::OpenTarget, "openTarget"}, {Op::UiTree, "uiTree"}, {Op::UiAction, "uiAction"}, {Op::Wait, "wait"},
}};

AppError bad(std::string_view key, std::string_view what) {
    return AppError::coded("invalid_input", fmt::format("invalid `{}`: {}", key, what));
}

struct Reader {
    json const& v;

    template <class T>
    Result<std::optional<T>> opt(char const* key) {
        auto f = v.find(key);
        if (f == v.end() || f->is_null())
            return std::optional<T>{};
        if constexpr (std::is_same_v<T, std::string>) {
            if (!f->is_string())
                return bad(key, "expected a string");
            return std::optional<T>(f->get<std::string>());
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!f->is_boolean())
                return bad(key, "expected a boolean");
            return std::optional<T>(f->get<bool>());
        } else {
            if (!f->is_number_integer())
                return bad(key, "expected an integer");
            auto n = f->get<std::int64_t>();
            if (f->is_number_unsigned() && f->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<T>::max()))
                return bad(key, "out of range");
            if (n < std::int64_t(std::numeric_limits<T>::min()) || n > std::int64_t(std::numeric_limits<T>::max()))
                return bad(key, "out of range");
            return std::optional<T>(static_cast<T>(n));
        }
    }
    template <class T>
    Result<T> req(char const* key) {
        auto o = TRY(opt<T>(key));
        if (!o)
            return AppError::coded("invalid_input", fmt::format("missing field `{}`", key));
        return *o;
    }
};

}  // namespace

std::string_view op_name(Op op) {
    for (auto const& [o, n] : names)
        if (o == op)
            return n;
    return "";
}

bool is_input(Op op) {
    switch (op) {
    case Op::MouseMove: case Op::MouseClick: case Op::Drag: case Op::Scroll: case Op::TypeText:
    case Op::PressKeys: case Op::FocusWindow: case Op::UiAction:
        return true;
    default:
        return false;
    }
}

std::string_view activity_label(Op op) {
    switch (op) {
    case Op::MouseMove: return "Moving the mouse";
    case Op::MouseClick: return "Clicking";
    case Op::Drag: return "Dragging";
    case Op::Scroll: return "Scrolling";
    case Op::TypeText: return "Typing";
    case Op::PressKeys: return "Pressing keys";
    case Op::FocusWindow: return "Switching windows";
    case Op::UiAction: return "Using a control";
    default: return "";
    }
}

Result<SystemOp> parse_op(json const& value) {
    if (!value.is_object())
        return AppError::coded("invalid_input", "an operation is a JSON object");
    Reader r{value};
    auto tag = TRY(r.req<std::string>("op"));
    SystemOp op;
    bool known = false;
    for (auto const& [o, n] : names)
        if (n == tag) {
            op.op = o;
            known = true;
        }
    if (!known)
        return AppError::coded("invalid_input", fmt::format("unknown operation `{}`", tag));
    auto flag = [&](char const* key) -> Result<bool> { return TRY(r.opt<bool>(key)).value_or(false); };
    switch (op.op) {
    case Op::Screenshot:
        op.monitor = TRY(r.opt<std::uint32_t>("monitor"));
        op.max_width = TRY(r.opt<std::uint32_t>("maxWidth"));
        op.preview = TRY(flag("preview"));
        break;
    case Op::MouseMove:
        op.x = TRY(r.req<std::int32_t>("x"));
        op.y = TRY(r.req<std::int32_t>("y"));
        op.monitor = TRY(r.opt<std::uint32_t>("monitor"));
        op.physical = TRY(flag("physical"));
        break;
    case Op::MouseClick:
        op.x = TRY(r.opt<std::int32_t>("x"));
        op.y = TRY(r.opt<std::int32_t>("y"));
        op.monitor = TRY(r.opt<std::uint32_t>("monitor"));
        op.physical = TRY(flag("physical"));
        op.button = TRY(r.opt<std::string>("button"));
        op.double_click = TRY(flag("double"));
        break;
    case Op::Drag:
        op.from_x = TRY(r.req<std::int32_t>("fromX"));
        op.from_y = TRY(r.req<std::int32_t>("fromY"));
        op.to_x = TRY(r.req<std::int32_t>("toX"));
        op.to_y = TRY(r.req<std::int32_t>("toY"));
        op.monitor = TRY(r.opt<std::uint32_t>("monitor"));
        op.physical = TRY(flag("physical"));
        break;
    case Op::Scroll:
        op.dx = TRY(r.req<std::int32_t>("dx"));
        op.dy = TRY(r.req<std::int32_t>("dy"));
        op.x = TRY(r.opt<std::int32_t>("x"));
        op.y = TRY(r.opt<std::int32_t>("y"));
        op.monitor = TRY(r.opt<std::uint32_t>("monitor"));
        break;
    case Op::TypeText: op.text = TRY(r.req<std::string>("text")); break;
    case Op::PressKeys: op.combo = TRY(r.req<std::string>("combo")); break;
    case Op::FocusWindow: op.title = TRY(r.req<std::string>("title")); break;
    case Op::ListApps: op.query = TRY(r.opt<std::string>("query")); break;
    case Op::OpenApp: op.name = TRY(r.req<std::string>("name")); break;
    case Op::OpenTarget: op.target = TRY(r.req<std::string>("target")); break;
    case Op::UiTree:
        op.window = TRY(r.opt<std::string>("window"));
        op.filter = TRY(r.opt<std::string>("filter"));
        op.max_elements = TRY(r.opt<std::uint32_t>("maxElements"));
        break;
    case Op::UiAction:
        op.element = TRY(r.req<std::string>("element"));
        op.action = TRY(r.req<std::string>("action"));
        op.value = TRY(r.opt<std::string>("value"));
        break;
    case Op::Wait: op.ms = TRY(r.req<std::uint32_t>("ms")); break;
    default: break;
    }
    return op;
}

}  // namespace orvo::system::ops
