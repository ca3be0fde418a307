#include "system/uia/uia.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/unicode.h"
#include "email/text/truncate.h"
#include "system/window_mgr.h"

namespace orvo::system::uia {
namespace {

using nlohmann::json;
using platform::ControlType;
using platform::UiElement;
using platform::UiProps;
using platform::UiRect;

constexpr std::size_t name_limit = 160;
constexpr std::size_t value_limit = 120;
constexpr std::uint32_t visit_limit = 4000;
constexpr int deepest_descent = 19;
constexpr auto walk_time = std::chrono::seconds(3);

struct TypeWord {
    ControlType type;
    char const* word;
    bool holds_value;
};
constexpr std::array<TypeWord, 13> type_words{{
    {ControlType::Button, "button", false},
    {ControlType::CheckBox, "checkbox", false},
    {ControlType::ComboBox, "combobox", true},
    {ControlType::Edit, "textbox", true},
    {ControlType::Hyperlink, "link", false},
    {ControlType::ListItem, "listitem", false},
    {ControlType::MenuItem, "menuitem", false},
    {ControlType::RadioButton, "radio", false},
    {ControlType::TabItem, "tab", false},
    {ControlType::TreeItem, "treeitem", false},
    {ControlType::DataItem, "dataitem", false},
    {ControlType::Document, "document", true},
    {ControlType::SplitButton, "splitbutton", false},
}};

TypeWord const* type_word(std::optional<std::int32_t> type) {
    if (!type)
        return nullptr;
    for (auto const& t : type_words)
        if (static_cast<std::int32_t>(t.type) == *type)
            return &t;
    return nullptr;
}

struct Element {
    std::string id, name;
    std::optional<std::string> value, shortcut;
    std::string type;
    std::uint32_t ordinal = 0;
    UiRect rect;
    std::int32_t control_type = 0;
    bool focusable = false;
};

struct Tree {
    std::string window;
    std::vector<Element> elements;
    platform::WindowId handle = 0;
    std::uint32_t pid = 0;
};

// The trees read most recently, oldest first: at most four, one per window.
struct Store {
    std::mutex mutex;
    std::deque<Tree> trees;
};
Store& store() {
    static Store s;
    return s;
}
std::atomic<std::uint64_t> next_id{1};

AppError uia_failed(std::string_view why) {
    return AppError::coded("uia_failed", fmt::format("AT-SPI accessibility call failed: {}", why));
}
AppError on_mivor() {
    return AppError::coded("on_mivor",
                           "That is Orvo's own window \u2014 Orvo never reads or operates its own UI. Name another window "
                           "(part of its title).");
}
AppError stale_closed() {
    return AppError::coded("stale_tree", "That window was closed since ui_tree. Call ui_tree again.");
}
AppError stale_changed() {
    return AppError::coded("stale_tree", "The window changed since ui_tree. Call ui_tree again to refresh the ids.");
}
AppError no_pattern() {
    return AppError::coded("no_pattern",
                           "This element doesn't support that action. Try a mouse click (action: \"click\") instead.");
}

std::string cut_name(std::optional<std::string> const& name) {
    return email::truncate_with_ellipsis(name ? *name : std::string(), name_limit);
}

// One element's visit: its properties and the candidate's ordinal. Answer true to stop the walk.
using Visit = std::function<bool(std::shared_ptr<UiElement> const&, UiProps const&, std::uint32_t)>;

struct WalkContext {
    std::uint32_t visited = 0;
    std::uint32_t candidates = 0;
    std::chrono::steady_clock::time_point start;
    core::Clock& clock;
};

bool is_candidate(UiProps const& p) {
    auto word = type_word(p.control_type);
    if (!word || !p.enabled.value_or(false) || p.offscreen.value_or(false))
        return false;
    if (!p.rect || p.rect->right <= p.rect->left || p.rect->bottom <= p.rect->top)
        return false;
    return !unicode::is_blank(p.shortcut.value_or("")) || !unicode::is_blank(p.name.value_or("")) || word->holds_value;
}

bool out_of_time(WalkContext const& c) { return c.clock.now() - c.start > walk_time; }

// Depth-first and pre-order; true when the whole walk is to stop.
bool walk(std::shared_ptr<UiElement> const& element, int depth, WalkContext& c, Visit const& visit) {
    if (c.visited >= visit_limit || out_of_time(c))
        return true;
    ++c.visited;
    auto props = element->props();
    if (is_candidate(props)) {
        auto ordinal = c.candidates++;
        if (visit(element, props, ordinal))
            return true;
    }
    if (depth > deepest_descent)
        return false;
    for (auto const& child : element->children())
        if (child && walk(child, depth + 1, c, visit))
            return true;
    return false;
}

bool walk_from(std::shared_ptr<UiElement> const& root, core::Clock& clock, Visit const& visit) {
    WalkContext c{.start = clock.now(), .clock = clock};
    return walk(root, 0, c, visit);
}

std::uint32_t element_limit(std::optional<std::uint32_t> max) {
    if (!max)
        return 150;
    return std::clamp<std::uint32_t>(*max, 1, 400);
}

json element_json(Element const& e) {
    auto size = [](std::int32_t from, std::int32_t to) {
        auto d = std::int64_t(to) - from;
        return d < 1 ? std::int64_t(0) : d;
    };
    return {{"id", e.id},
            {"name", e.name},
            {"type", e.type},
            {"value", e.value ? json(*e.value) : json(nullptr)},
            {"rect",
             {{"x", e.rect.left}, {"y", e.rect.top}, {"width", size(e.rect.left, e.rect.right)},
              {"height", size(e.rect.top, e.rect.bottom)}}},
            {"shortcut", e.shortcut ? json(*e.shortcut) : json(nullptr)},
            {"focusable", e.focusable}};
}

constexpr char note[] =
    "Act on an element with ui_action { element: \"<id>\", action: "
    "\"invoke\"|\"toggle\"|\"expand\"|\"collapse\"|\"select\"|\"setValue\"|\"focus\"|\"scrollIntoView\"|\"click\" }. "
    "Ids are valid until the next ui_tree of this window.";

Result<window_mgr::WindowEntry> choose_window(Desktop const& d, std::optional<std::string> const& wanted) {
    auto entries = TRY(window_mgr::enumerate_windows(d));
    auto trimmed = unicode::trim(wanted.value_or(""));
    if (!trimmed.empty()) {
        auto folded = unicode::fold(trimmed);
        bool own_matches = false;
        for (auto const& e : entries) {
            if (unicode::fold(e.title).find(folded) == std::string::npos)
                continue;
            if (e.pid != d.own_pid)
                return e;
            own_matches = true;
        }
        if (own_matches)
            return on_mivor();
        return AppError::coded("window_not_found", fmt::format("No open window matches \"{}\".", trimmed));
    }
    auto front = d.windows->active();
    for (auto const& e : entries)
        if (front && e.handle == *front && e.pid != d.own_pid)
            return e;
    for (auto const& e : entries)
        if (e.pid != d.own_pid)
            return e;
    return AppError::coded("window_not_found", "There is no foreground window to read.");
}

void keep(Tree tree) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.trees, [&](Tree const& t) { return t.handle == tree.handle; });
    s.trees.push_back(std::move(tree));
    while (s.trees.size() > 4)
        s.trees.pop_front();
}

Result<std::shared_ptr<UiElement>> root_of(Desktop const& d, platform::WindowId handle, std::uint32_t pid,
                                            std::string const& title) {
    if (!d.uia)
        return uia_failed("no accessibility service is running");
    auto root = d.uia->window_element(handle, pid, title);
    if (!root)
        return uia_failed(root.error().text());
    if (!*root)
        return uia_failed("the window has no accessible element");
    return std::move(root).release_value();
}

struct Found {
    Element stored;
    std::string window;
    platform::WindowId handle = 0;
    std::uint32_t pid = 0;
};

Result<Found> look_up(std::string const& id) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (s.trees.empty())
        return AppError::coded("no_tree", "Call ui_tree first \u2014 there are no element ids yet.");
    for (auto t = s.trees.rbegin(); t != s.trees.rend(); ++t)
        for (auto const& e : t->elements)
            if (e.id == id)
                return Found{e, t->window, t->handle, t->pid};
    return AppError::coded(
        "unknown_element",
        fmt::format("No element \"{}\" in a current ui_tree (ids end when that window is read again). Call ui_tree "
                    "again.",
                    id));
}

json action_json(std::string_view action, Found const& f) {
    return {{"ok", true}, {"action", action}, {"element", f.stored.id}, {"name", f.stored.name}};
}
// The centre of the rectangle the element has now, not the one read with the tree: it may have moved.
json click_json(Found const& f, UiRect now) {
    auto answer = action_json("click", f);
    answer["clickAt"] = {{"x", static_cast<std::int32_t>((std::int64_t(now.left) + now.right) / 2)},
                         {"y", static_cast<std::int32_t>((std::int64_t(now.top) + now.bottom) / 2)}};
    return answer;
}

}  // namespace

void forget_trees() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.trees.clear();
}

Result<json> read_tree(Desktop const& d, TreeRequest const& request, core::Clock& clock) {
    auto limit = element_limit(request.max_elements);
    if (!d.windows)
        return no_service("window manager");
    auto window = TRY(choose_window(d, request.window));
    std::optional<std::string> filter;
    if (request.filter)
        if (auto folded = unicode::fold(*request.filter); !folded.empty())
            filter = std::move(folded);
    auto root = TRY(root_of(d, window.handle, window.pid, window.title));

    std::vector<Element> collected;
    auto collect = [&](std::shared_ptr<UiElement> const& element, UiProps const& p, std::uint32_t ordinal) {
        auto word = type_word(p.control_type);
        if (!word)
            return false;
        Element e;
        e.type = word->word;
        e.ordinal = ordinal;
        e.control_type = *p.control_type;
        e.rect = p.rect.value_or(UiRect{});
        e.name = cut_name(p.name);
        if (auto shortcut = unicode::trim(p.shortcut.value_or("")); !shortcut.empty())
            e.shortcut = std::move(shortcut);
        e.focusable = p.focusable.value_or(false);
        if (filter && (unicode::fold(e.name) + " " + e.type).find(*filter) == std::string::npos)
            return false;
        if (word->holds_value)
            if (auto value = element->value())
                if (auto cut = email::truncate_with_ellipsis(*value, value_limit); !cut.empty())
                    e.value = std::move(cut);
        if (!e.value && !e.shortcut && e.name.empty())
            return false;
        collected.push_back(std::move(e));
        return collected.size() >= limit;
    };
    walk_from(root, clock, collect);
    root.reset();

    for (auto& e : collected)
        e.id = fmt::format("e{}", next_id.fetch_add(1));
    auto elements = json::array();
    for (auto const& e : collected)
        elements.push_back(element_json(e));
    bool truncated = collected.size() == limit;
    auto count = collected.size();
    keep(Tree{window.title, std::move(collected), window.handle, window.pid});
    return json{{"window", window.title}, {"count", count}, {"truncated", truncated},
                {"elements", std::move(elements)}, {"note", note}};
}

Result<json> perform_action(Desktop const& d, ActionRequest const& request, core::Clock& clock) {
    auto id = unicode::trim(request.element);
    auto found = TRY(look_up(id));
    if (!d.windows)
        return no_service("window manager");
    auto window = d.windows->find(found.handle);
    if (!window || window->pid != found.pid)
        return stale_closed();
    if (found.pid == d.own_pid)
        return on_mivor();
    auto root = TRY(root_of(d, found.handle, found.pid, window->title));

    std::shared_ptr<UiElement> kept;
    UiProps now;
    auto find = [&](std::shared_ptr<UiElement> const& element, UiProps const& p, std::uint32_t ordinal) {
        if (ordinal != found.stored.ordinal)
            return false;
        kept = element;
        now = p;
        return true;
    };
    walk_from(root, clock, find);
    if (!kept || now.control_type != found.stored.control_type || cut_name(now.name) != found.stored.name)
        return stale_changed();

    auto word = unicode::lower_ascii(unicode::trim(request.action));
    auto rect = now.rect.value_or(UiRect{});
    using platform::UiActed;
    using platform::UiPattern;
    auto pattern_answer = [&](UiPattern pattern, std::string_view name) -> Result<json> {
        auto acted = kept->act(pattern);
        if (!acted)
            return uia_failed(acted.error().text());
        if (*acted == UiActed::NoPattern)
            return no_pattern();
        auto answer = action_json(name, found);
        answer["window"] = found.window;
        return answer;
    };
    if (word == "invoke" || word == "press" || word == "default") {
        auto acted = kept->act(UiPattern::Invoke);
        if (!acted)
            return uia_failed(acted.error().text());
        if (*acted == UiActed::NoPattern)
            return click_json(found, rect);
        return action_json("invoke", found);
    }
    if (word == "click")
        return click_json(found, rect);
    if (word == "toggle")
        return pattern_answer(UiPattern::Toggle, "toggle");
    if (word == "expand")
        return pattern_answer(UiPattern::Expand, "expand");
    if (word == "collapse")
        return pattern_answer(UiPattern::Collapse, "collapse");
    if (word == "select")
        return pattern_answer(UiPattern::Select, "select");
    if (word == "scroll" || word == "scrollintoview")
        return pattern_answer(UiPattern::ScrollIntoView, "scrollIntoView");
    if (word == "focus" || word == "setfocus") {
        if (auto focused = kept->focus(); !focused)
            return uia_failed(focused.error().text());
        auto answer = action_json("focus", found);
        answer["window"] = found.window;
        return answer;
    }
    if (word == "setvalue" || word == "settext" || word == "type") {
        using platform::UiWritable;
        auto writable = kept->writable();
        if (writable == UiWritable::NoPattern)
            return no_pattern();
        if (writable == UiWritable::ReadOnly)
            return AppError::coded("read_only", fmt::format("\"{}\" is read-only.", found.stored.name));
        (void)kept->focus();
        auto set = kept->set_value(request.value.value_or(""));
        if (!set)
            return uia_failed(set.error().text());
        if (*set == UiActed::NoPattern)
            return no_pattern();
        auto answer = action_json("setValue", found);
        answer["window"] = found.window;
        return answer;
    }
    return AppError::coded("bad_action",
                           fmt::format("Unknown ui_action \"{}\". Use invoke, click, toggle, expand, collapse, select, "
                                       "focus, scrollIntoView or setValue.",
                                       word));
}

}  // namespace orvo::system::uia
