/*
 * Decides whether a window may run a plugin command and whether a URL may be opened. The tables
 * below are expanded once into entries sorted by key, each carrying the grants that name its
 * windows. A check finds the entry by binary search, then keeps the grants whose origin is equal
 * and whose window or webview patterns match. Whatever is not listed is refused. The same glob
 * matcher serves window labels and URLs.
 */
#include "lib/shell/acl.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/core.h>

namespace orvo::lib::shell {
namespace {

// How many grant records a key carries; only the check's outcome depends on which windows they name.
enum class Records {
    MainQuick,          // [main, quick]
    MainQuickTwice,     // [main, quick], [main, quick]
    MainQuickHud,       // [main, quick], [hud]
    MainQuickTwiceHud,  // [main, quick], [main, quick], [hud]
};

// One row yields a key per operation in the form plugin:module|op, so the row for log gives
// plugin:log|log.
struct ModuleOps {
    std::string_view module;
    std::initializer_list<std::string_view> ops;
};

// Every operation granted to `main` and `quick`; hud's few and the doubled records are marked below.
ModuleOps const granted[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "shell_version", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"clipboard-manager", {"read_text", "write_text"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"global-shortcut", {"is_registered", "register", "unregister"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                      "register_action_types", "register_listener", "remove_active", "remove_listener",
                      "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
                "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                "scale_factor", "scene_identifier", "set_focus", "set_fullscreen", "set_theme", "show", "start_dragging",
                "theme", "title", "toggle_maximize", "unmaximize", "unminimize"}},
};

// Replaces the default MainQuick records for one key, which must be spelled exactly as build
// composes it.
struct Special {
    std::string_view key;
    Records records;
};

// These rows only change how many records a granted key carries. A key absent from the granted
// table gets no entry from being listed here, so a new command has to be added there first. The
// hud window reaches only the rows whose records end in Hud.
Special const specials[] = {
    {"plugin:event|emit", Records::MainQuickTwiceHud},
    {"plugin:event|emit_to", Records::MainQuickTwiceHud},
    {"plugin:event|listen", Records::MainQuickTwiceHud},
    {"plugin:event|unlisten", Records::MainQuickTwiceHud},
    {"plugin:webview|internal_toggle_devtools", Records::MainQuickTwiceHud},
    {"plugin:window|start_dragging", Records::MainQuickHud},
    {"plugin:dialog|open", Records::MainQuickTwice},
    {"plugin:dialog|save", Records::MainQuickTwice},
    {"plugin:opener|open_url", Records::MainQuickTwice},
    {"plugin:opener|reveal_item_in_dir", Records::MainQuickTwice},
    {"plugin:path|basename", Records::MainQuickTwice},
    {"plugin:path|dirname", Records::MainQuickTwice},
    {"plugin:path|extname", Records::MainQuickTwice},
    {"plugin:path|is_absolute", Records::MainQuickTwice},
    {"plugin:path|join", Records::MainQuickTwice},
    {"plugin:path|normalize", Records::MainQuickTwice},
    {"plugin:path|resolve", Records::MainQuickTwice},
    {"plugin:path|resolve_directory", Records::MainQuickTwice},
    {"plugin:window|internal_toggle_maximize", Records::MainQuickTwice},
    {"plugin:window|is_focused", Records::MainQuickTwice},
    {"plugin:window|is_maximized", Records::MainQuickTwice},
};

// Fills in the windows alone; the other fields of each Grant keep their defaults. Doubled records
// are separate equal grants, so check returns both of them to a matching window.
std::vector<Grant> grants_for(Records records) {
    Grant const main_quick{.windows = {"main", "quick"}};
    Grant const hud{.windows = {"hud"}};
    switch (records) {
    case Records::MainQuick: return {main_quick};
    case Records::MainQuickTwice: return {main_quick, main_quick};
    case Records::MainQuickHud: return {main_quick, hud};
    case Records::MainQuickTwiceHud: return {main_quick, main_quick, hud};
    }
    // Reached only by a value outside the enum; an entry without grants is refused by check.
    return {};
}

}  // namespace

// The pattern must cover the whole text, and characters compare exactly, including case. A star
// stands for any run of characters, slashes included, or for none.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one back-tracking point: linear in practice for our short patterns.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remember the star and where its run begins, at first taking no characters. A later
            // star replaces an earlier one as the point to return to.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star swallows one more character and matching resumes just
            // after it. With *ab against aab, the b fails at index 1, so the star takes the first
            // a and ab then matches from index 1.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so mailto:* accepts a bare mailto: as well.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string Acl::refusal_text(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

// Needs entries_ sorted by key. The pointer refers into entries_, so it holds only while that
// vector is unchanged.
AclEntry const* Acl::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](AclEntry const& e, std::string_view k) { return e.key < k; });
    // The search stops at the first key not less than the wanted one, which may be a different key
    // or the end.
    return it != entries_.end() && it->key == key ? &*it : nullptr;
}

// Returns every matching grant, not just the first, as pointers into this Acl, which must outlive
// them. An unknown key and a known key without a matching grant give the same refusal text.
Result<std::vector<Grant const*>> Acl::check(std::string_view key, std::string_view window, std::string_view webview,
                                             Origin origin) const {
    // The denied map is empty in this program, so the lookup starts with the allowed one.
    auto const* entry = find(key);
    if (!entry)
        return AppError::plain(refusal_text(key));
    std::vector<Grant const*> matching;
    for (auto const& grant : entry->grants) {
        if (grant.origin != origin)
            continue;
        // Either label is enough: a grant passes on its webview patterns or on its window
        // patterns. An empty list matches nothing, so a grant naming neither never passes.
        bool passes = std::any_of(grant.webviews.begin(), grant.webviews.end(),
                                  [&](auto const& p) { return glob_match(p, webview); }) ||
                      std::any_of(grant.windows.begin(), grant.windows.end(),
                                  [&](auto const& p) { return glob_match(p, window); });
        if (passes)
            matching.push_back(&grant);
    }
    if (matching.empty())
        return AppError::plain(refusal_text(key));
    return matching;
}

Result<void> Acl::check_open_url(std::string_view url) const {
    for (auto const& pattern : opener_allow_)
        if (glob_match(pattern, url))
            return ok();
    return AppError::plain(fmt::format("Not allowed to open url {}", url));
}

// Built on first use, once even when threads race for it, and kept until the program ends, so
// grant pointers obtained through it stay valid that long.
Acl const& Acl::program() {
    static Acl const acl = build();
    return acl;
}

Acl Acl::build() {
    Acl acl;
    for (auto const& module : granted)
        for (auto op : module.ops) {
            auto key = fmt::format("plugin:{}|{}", module.module, op);
            auto records = Records::MainQuick;
            // Runs to the end without stopping, so if a key were listed twice the last row would
            // count. For plugin:window|start_dragging it turns MainQuick into MainQuickHud.
            for (auto const& special : specials)
                if (special.key == key)
                    records = special.records;
            // The key is moved away here, so the comparison with the special rows has to come
            // first.
            acl.entries_.push_back({std::move(key), grants_for(records)});
        }
    // find relies on this order; an entry added after the sort could be missed by its binary
    // search.
    std::sort(acl.entries_.begin(), acl.entries_.end(), [](auto const& a, auto const& b) { return a.key < b.key; });
    acl.opener_allow_ = {"mailto:*", "tel:*", "http://*", "https://*"};
    return acl;
}

}  // namespace orvo::lib::shell
