#include "system/window_mgr.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace orvo::system::window_mgr {
namespace {

std::string strip_exe(std::string s) {
    while (s.size() >= 4 && s.compare(s.size() - 4, 4, ".exe") == 0)
        s.resize(s.size() - 4);
    return s;
}

}  // namespace

Result<std::vector<WindowEntry>> enumerate_windows(Desktop const& desktop) {
    if (!desktop.windows)
        return no_service("window manager");
    auto all = desktop.windows->list();
    if (!all)
        return AppError::coded("windows_failed", fmt::format("Couldn't list windows: {}", all.error().text()));
    std::vector<WindowEntry> out;
    for (auto it = all->rbegin(); it != all->rend(); ++it) {
        if (!it->visible || it->has_owner || it->auxiliary || it->other_desktop)
            continue;
        auto title = unicode::trim(it->title);
        if (title.empty())
            continue;
        out.push_back({std::move(title), it->id, it->pid});
    }
    return out;
}

Result<std::vector<WindowInfo>> list_windows(Desktop const& desktop) {
    auto front = desktop.windows ? desktop.windows->active() : std::nullopt;
    auto entries = TRY(enumerate_windows(desktop));
    std::vector<WindowInfo> out;
    for (auto const& e : entries) {
        auto w = desktop.windows->find(e.handle);
        platform::ScreenRect f = w ? w->frame : platform::ScreenRect{};
        out.push_back({e.title, desktop.windows->process_name(e.pid), f.x, f.y, f.width, f.height,
                       front && *front == e.handle});
    }
    return out;
}

Result<std::string> focus_window(Desktop const& desktop, std::string_view title) {
    auto trimmed = unicode::trim(title);
    auto folded = unicode::fold(trimmed);
    if (folded.empty())
        return AppError::coded("invalid_input", "Tell me which window to focus (part of its title or the app name).");
    auto entries = TRY(enumerate_windows(desktop));
    std::erase_if(entries, [&](auto const& e) { return e.pid == desktop.own_pid; });
    WindowEntry const* chosen = nullptr;
    for (auto const& e : entries)
        if (unicode::fold(e.title).find(folded) != std::string::npos) {
            chosen = &e;
            break;
        }
    if (!chosen) {
        auto wanted = strip_exe(folded);
        for (auto const& e : entries) {
            auto name = strip_exe(unicode::fold(desktop.windows->process_name(e.pid)));
            if (!name.empty() && name.find(wanted) != std::string::npos) {
                chosen = &e;
                break;
            }
        }
    }
    if (!chosen)
        return AppError::coded("window_not_found", fmt::format("I couldn't find an open window matching \"{}\".", trimmed));
    auto refused = AppError::coded(
        "focus_failed",
        fmt::format("The window manager didn't let me bring \"{}\" to the front (it flashes in the taskbar instead).", chosen->title));
    auto now = desktop.windows->find(chosen->handle);
    if (!now)
        return refused;
    if (now->minimized)
        (void)desktop.windows->restore(chosen->handle);
    if (!desktop.windows->activate(chosen->handle)) {
        // A second request after raising it, as a window manager may ignore the first from a background client.
        (void)desktop.windows->restore(chosen->handle);
        if (!desktop.windows->activate(chosen->handle))
            return refused;
    }
    return chosen->title;
}

nlohmann::json windows_to_json(std::vector<WindowInfo> const& windows) {
    auto list = nlohmann::json::array();
    for (auto const& w : windows)
        list.push_back({{"title", w.title}, {"process", w.process}, {"x", w.x}, {"y", w.y}, {"width", w.width},
                        {"height", w.height}, {"focused", w.focused}});
    return list;
}

}  // namespace orvo::system::window_mgr
