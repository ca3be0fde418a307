#include "mcp/tools/desktop_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "approvals/grants.h"
#include "common/unicode.h"
#include "core/app.h"
#include "core/windows.h"
#include "system/ops/key_combo.h"
#include "system/ops/run.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;
using system::ops::Op;
using system::ops::SystemOp;
template <class T>
using Task = boost::asio::awaitable<T>;

constexpr std::string_view desktop_tools[] = {"list_monitors", "screenshot", "ui_tree",  "ui_action", "mouse_move",
                                              "mouse_click",   "drag",       "scroll",   "type_text", "press_keys",
                                              "list_windows",  "focus_window", "wait"};

constexpr std::string_view acting_tools[] = {"ui_action", "mouse_move", "mouse_click", "drag",
                                            "scroll",    "type_text",  "press_keys",  "focus_window"};

std::int32_t clamp32(std::int64_t n) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}
std::optional<std::int32_t> coordinate_arg(json const& args, std::string_view name) {
    auto n = number_arg(args, name);
    if (!n)
        return std::nullopt;
    return clamp32(*n);
}
ToolValue<std::int32_t> required_coordinate(json const& args, std::string_view name) {
    auto c = coordinate_arg(args, name);
    if (!c)
        return refuse(missing_argument_text(name));
    return *c;
}
std::optional<std::uint32_t> monitor_arg(json const& args) {
    auto n = number_arg(args, "monitor");
    if (!n || *n < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*n, std::numeric_limits<std::uint32_t>::max()));
}
// `physical` when it is a bool, else the opposite of `fromScreenshot` when that is one.
bool physical_arg(json const& args) {
    if (auto p = flag_arg(args, "physical"))
        return *p;
    if (auto s = flag_arg(args, "fromScreenshot"))
        return !*s;
    return false;
}
// Saturated to the 32-bit range first, then its low 32 bits as a count: -1 is the largest count, and
// numbers beyond the range stay beyond the reader's cap instead of wrapping round to small ones.
std::optional<std::uint32_t> max_elements_arg(json const& args) {
    auto n = number_arg(args, "maxElements");
    if (!n)
        return std::nullopt;
    auto saturated = std::clamp<std::int64_t>(*n, std::numeric_limits<std::int32_t>::min(),
                                              std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(saturated));
}

std::string const& own_window_text() {
    static std::string const text =
        "Orvo's own window is in front, and Orvo never types into itself. Bring the target app to the front first "
        "(focus_window or open_app), then try again.";
    return text;
}

ToolResult items(std::vector<json> content) { return ToolResult{std::move(content), false}; }
json text_item(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

Task<ToolAnswer> read_only_op(App& app, Target target, SystemOp op) {
    auto pending1 = run_system_op(app, std::move(target), std::move(op));
    auto ran = co_await std::move(pending1);
    if (!ran)
        co_return std::move(ran).release_error();
    co_return json_text_result(*ran);
}

// The operation's answer, with a fresh screenshot after it when the call asks for one.
Task<ToolAnswer> run_action_op(App& app, Target target, SystemOp op, std::optional<std::uint32_t> follow_up,
                               json const& args) {
    auto pending2 = run_system_op(app, target, std::move(op));
    auto ran = co_await std::move(pending2);
    if (!ran)
        co_return std::move(ran).release_error();
    auto content = json_text_result(*ran).content;
    if (flag_arg(args, "screenshotAfter") == std::optional<bool>(true)) {
        auto shot = make(Op::Screenshot);
        shot.monitor = follow_up;
        auto pending3 = run_system_op(app, std::move(target), std::move(shot));
        auto taken = co_await std::move(pending3);
        if (taken)
            for (auto& item : screenshot_content(*taken))
                content.push_back(std::move(item));
        else
            content.push_back(text_item(fmt::format("(Couldn't take the follow-up screenshot: {})", taken.error().text)));
    }
    co_return items(std::move(content));
}

}  // namespace

bool is_desktop_op_tool(std::string_view name) {
    return std::find(std::begin(desktop_tools), std::end(desktop_tools), name) != std::end(desktop_tools);
}

std::optional<std::string> approval_pause(App& app) { return approvals::input_pause_reason(app); }

bool own_window_in_front(App& app) {
    auto windows = app.state().try_get<core::Windows>();
    if (!windows || !windows->exists("main"))
        return false;
    auto flags = windows->flags("main");
    return flags && flags->focused && flags->visible && !flags->minimized;
}

std::vector<json> screenshot_content(json const& shot) {
    auto member = [&](char const* key) -> json const* {
        if (!shot.is_object())
            return nullptr;
        auto f = shot.find(key);
        return f == shot.end() ? nullptr : &*f;
    };
    auto unsigned_text = [&](char const* key, std::string fallback) {
        auto m = member(key);
        if (m && m->is_number_unsigned())
            return std::to_string(m->get<std::uint64_t>());
        if (m && m->is_number_integer() && m->get<std::int64_t>() >= 0)
            return std::to_string(m->get<std::int64_t>());
        return fallback;
    };
    auto offset = [&](char const* key) -> std::int64_t {
        auto m = member(key);
        if (m && m->is_number_integer() && !m->is_number_unsigned())
            return m->get<std::int64_t>();
        if (m && m->is_number_unsigned() && m->get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
            return static_cast<std::int64_t>(m->get<std::uint64_t>());
        return 0;
    };
    auto image = member("image");
    auto scale = member("scale");
    double s = scale && scale->is_number() ? scale->get<double>() : 1.0;
    auto monitor = unsigned_text("monitor", "primary");
    return {
        {{"type", "image"}, {"data", image && image->is_string() ? *image : json("")}, {"mimeType", "image/jpeg"}},
        text_item(fmt::format("Screenshot of monitor {0}: {1}\u00D7{2} px. One screenshot pixel = {3:.3f} screen pixels; "
                              "the monitor's top-left is at ({4}, {5}). Give mouse/drag coordinates in these "
                              "screenshot pixels and set monitor={0} (pass physical=true for raw screen pixels).",
                              monitor, unsigned_text("width", "0"), unsigned_text("height", "0"), s, offset("offsetX"),
                              offset("offsetY"))),
    };
}

Task<ToolValue<json>> run_system_op(App& app, Target target, SystemOp op) {
    if (target) {
        // The paired PC applies its own screen and control switches and the pause after a stop.
        auto provider = approvals::remote_state(app);
        if (!provider)
            co_return refuse(provider.error().text());
        auto remote = (*provider)->run(std::move(*target), std::move(op));
        auto answered = co_await std::move(remote);
        if (!answered)
            co_return refuse(answered.error().text());
        co_return std::move(answered).release_value();
    }
    auto pending9 = system::ops::run_checked(app, std::move(op), system::ops::Origin::Local);
    auto ran = co_await std::move(pending9);
    if (!ran)
        co_return refuse(ran.error().text());
    co_return std::move(ran).release_value();
}

ToolValue<DesktopOp> desktop_op(std::string_view name, json const& args) {
    DesktopOp built;
    auto& op = built.op;
    auto monitor = monitor_arg(args);
    if (name == "list_monitors") {
        op = make(Op::ListMonitors);
    } else if (name == "list_windows") {
        op = make(Op::ListWindows);
    } else if (name == "wait") {
        op = make(Op::Wait);
        op.ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(number_arg(args, "ms").value_or(0), 0, 10000));
    } else if (name == "ui_tree") {
        op = make(Op::UiTree);
        op.window = optional_text_arg(args, "window");
        op.filter = optional_text_arg(args, "filter");
        op.max_elements = max_elements_arg(args);
    } else if (name == "screenshot") {
        op = make(Op::Screenshot);
        op.monitor = monitor;
        if (auto width = number_arg(args, "maxWidth"))
            op.max_width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*width, 320, 3840));
    } else if (name == "ui_action") {
        op = make(Op::UiAction);
        op.element = TRY(required_text_arg(args, "element"));
        op.action = TRY(required_text_arg(args, "action"));
        op.value = optional_text_arg(args, "value");
    } else if (name == "focus_window") {
        op = make(Op::FocusWindow);
        op.title = TRY(required_text_arg(args, "title"));
    } else if (name == "type_text") {
        auto text = raw_text_arg(args, "text");
        if (!text || text->empty())
            return refuse("text must not be empty.");
        if (unicode::length(*text) > 10000)
            return refuse("text is too long (max 10 000 characters).");
        op = make(Op::TypeText);
        op.text = std::move(*text);
    } else if (name == "press_keys") {
        op = make(Op::PressKeys);
        op.combo = TRY(required_text_arg(args, "keys"));
    } else if (name == "mouse_move") {
        op = make(Op::MouseMove);
        op.x = TRY(required_coordinate(args, "x"));
        op.y = TRY(required_coordinate(args, "y"));
        op.physical = physical_arg(args);
    } else if (name == "mouse_click") {
        op = make(Op::MouseClick);
        auto button = unicode::lower(optional_text_arg(args, "button").value_or("left"));
        if (button != "left" && button != "right" && button != "middle")
            return refuse("button must be left, right or middle.");
        op.x = coordinate_arg(args, "x");
        op.y = coordinate_arg(args, "y");
        if (op.x.has_value() != op.y.has_value())
            return refuse("Give both x and y, or neither to click at the current position.");
        op.button = button;
        op.physical = physical_arg(args);
        op.double_click = flag_arg(args, "double").value_or(false);
    } else if (name == "drag") {
        op = make(Op::Drag);
        op.from_x = TRY(required_coordinate(args, "fromX"));
        op.from_y = TRY(required_coordinate(args, "fromY"));
        op.to_x = TRY(required_coordinate(args, "toX"));
        op.to_y = TRY(required_coordinate(args, "toY"));
        op.physical = physical_arg(args);
    } else if (name == "scroll") {
        op = make(Op::Scroll);
        auto steps = [&](char const* key) {
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(number_arg(args, key).value_or(0), -100, 100));
        };
        op.dx = steps("dx");
        op.dy = steps("dy");
        if (op.dx == 0 && op.dy == 0)
            return refuse("Give dx and/or dy.");
        op.x = coordinate_arg(args, "x");
        op.y = coordinate_arg(args, "y");
    } else {
        return refuse(fmt::format("Unknown Orvo tool: {}", name));
    }
    built.acting = std::find(std::begin(acting_tools), std::end(acting_tools), name) != std::end(acting_tools);
    bool pointer = name == "mouse_move" || name == "mouse_click" || name == "drag" || name == "scroll";
    if (pointer) {
        op.monitor = monitor;
        built.follow_up = monitor;
    }
    return built;
}

Task<ToolAnswer> call_desktop_tool(App& app, std::string name, Target target, json args) {
    bool keyboard = name == "type_text" || name == "press_keys";
    bool acting = std::find(std::begin(acting_tools), std::end(acting_tools), name) != std::end(acting_tools);
    // The keyboard tools check their argument before the pause, the other acting tools after it.
    if (acting && !keyboard)
        if (auto paused = approval_pause(app))
            co_return refuse(std::move(*paused));
    auto built = desktop_op(name, args);
    if (!built)
        co_return std::move(built).release_error();
    if (keyboard) {
        if (auto paused = approval_pause(app))
            co_return refuse(std::move(*paused));
        bool switches_windows = name == "press_keys" && system::ops::parse_key_combo(built->op.combo);
        if (!target && !switches_windows && own_window_in_front(app))
            co_return refuse(own_window_text());
    }
    if (name == "screenshot") {
        auto pending1 = run_system_op(app, std::move(target), std::move(built->op));
        auto shot = co_await std::move(pending1);
        if (!shot)
            co_return std::move(shot).release_error();
        co_return items(screenshot_content(*shot));
    }
    if (!acting) {
        auto pending2 = read_only_op(app, std::move(target), std::move(built->op));
        co_return co_await std::move(pending2);
    }
    auto pending3 = run_action_op(app, std::move(target), std::move(built->op), built->follow_up, args);
    co_return co_await std::move(pending3);
}

SystemOp make(Op op) {
    SystemOp o;
    o.op = op;
    return o;
}

}  // namespace orvo::mcp::tools
