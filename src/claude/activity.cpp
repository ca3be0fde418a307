/*
 * Turns a tool's name and its JSON input into a short line saying what is going on.
 * `describe_tool_use` picks one of two rule tables by the name's prefix, and `apply` fills the
 * rule with a detail from the input, or uses its plain text when the detail is missing. Names
 * without a rule still get a line made from the name itself. `file_name` and `url_host` reduce
 * paths and URLs to the part that is shown.
 */
#include "claude/activity.h"

#include <nlohmann/json.hpp>

#include "claude/protocol.h"
#include "common/unicode.h"

namespace orvo::claude::protocol {
namespace {

// This prefix begins with `mcp_prefix`, so it has to be tested first; otherwise these tools would
// be described as those of a foreign server.
constexpr std::string_view own_prefix = "mcp__mivor__";
constexpr std::string_view mcp_prefix = "mcp__";

// A member counts only when it is a text that is not blank; its value is used as sent.
std::optional<std::string_view> given(nlohmann::json const& input, std::string_view key) {
    // The check for an object also covers null and arrays, on which the lookup finds nothing
    // useful. The view returned points into `input` and is valid only as long as that lives.
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return std::nullopt;
    auto const& text = it->get_ref<std::string const&>();
    if (unicode::trim_view(text).empty()) return std::nullopt;
    return std::string_view(text);
}

std::string spaced(std::string_view name) {
    std::string out(name);
    for (auto& c : out)
        if (c == '_') c = ' ';
    return out;
}

// How the value under `Rule::key` is shortened for display; `None` means that the input is not
// looked at.
enum class Detail { None, FileName, Host, Cut };

// `plain` is both the whole text of a rule without a detail and the fallback of one with a detail,
// so it must read well alone. `cut` matters for `Detail::Cut` only and needs a value there, since
// its default is 0.
struct Rule {
    std::string_view name;
    std::string_view plain;
    Detail detail = Detail::None;
    std::string_view key = {};
    std::string_view before = {};  // text before the detail
    std::size_t cut = 0;
    std::string_view after = {};   // text after the detail
};

// Matched against the whole tool name, case included. For WebSearch, a query of "cats" gives:
// Searching the web for “cats”; without a query it gives "Searching the web".
constexpr Rule builtin_rules[] = {
    {"Bash", "Running a command"},
    {"PowerShell", "Running PowerShell"},
    {"Read", "Reading a file", Detail::FileName, "file_path", "Reading "},
    {"Write", "Writing a file", Detail::FileName, "file_path", "Writing "},
    {"Edit", "Editing a file", Detail::FileName, "file_path", "Editing "},
    {"MultiEdit", "Editing a file", Detail::FileName, "file_path", "Editing "},
    {"NotebookEdit", "Editing a notebook", Detail::FileName, "notebook_path", "Editing "},
    {"Glob", "Searching files"},
    {"Grep", "Searching files"},
    {"WebFetch", "Reading a web page", Detail::Host, "url", "Reading "},
    {"WebSearch", "Searching the web", Detail::Cut, "query", "Searching the web for \u201c", 48, "\u201d"},
    {"Task", "Working with a helper agent"},
    {"Agent", "Working with a helper agent"},
    {"TaskStop", "Stopping a background task"},
    {"TodoWrite", "Updating the plan"},
    {"ToolSearch", "Looking up tools"},
    {"Skill", "Loading a skill"},
};

// Names stand here without `own_prefix`, which is removed before the lookup.
constexpr Rule own_rules[] = {
    {"screenshot", "Taking a screenshot"},
    {"mouse_move", "Moving the mouse"},
    {"mouse_click", "Clicking"},
    {"scroll", "Scrolling"},
    {"type_text", "Typing"},
    {"press_keys", "Pressing keys", Detail::Cut, "keys", "Pressing ", 32},
    {"list_windows", "Looking at open windows"},
    {"focus_window", "Switching windows"},
    {"list_apps", "Looking for apps"},
    {"open_app", "Opening an app", Detail::Cut, "name", "Opening ", 40},
    {"open_path", "Opening a file", Detail::FileName, "path", "Opening "},
    {"open_url", "Opening a link", Detail::Host, "url", "Opening "},
    {"play_youtube", "Opening YouTube"},
    {"notify", "Sending a notification"},
    {"get_context", "Checking the current context"},
    {"email_recent", "Checking email"},
    {"vault_list", "Checking the Vault"},
    {"vault_get_secret", "Reading a Vault secret"},
    {"automations_list", "Checking automations"},
    {"automation_create", "Creating an automation", Detail::Cut, "name", "Creating automation \u201c", 40, "\u201d"},
    {"automation_update", "Updating an automation"},
    {"automation_set_enabled", "Updating an automation"},
    {"automation_delete", "Deleting an automation"},
    {"automation_run", "Running an automation"},
    {"projects_list", "Looking at your projects"},
    {"project_get", "Opening a project", Detail::Cut, "project", "Opening project ", 40},
    {"project_create", "Creating a project", Detail::Cut, "name", "Creating project ", 40},
    {"project_update", "Updating a project"},
    {"project_delete", "Deleting a project", Detail::Cut, "project", "Deleting project ", 40},
    {"project_add_task", "Adding a task"},
    {"project_edit_task", "Editing a task"},
    {"project_complete_task", "Completing a task"},
    {"project_add_note", "Adding a project note"},
    {"project_remember", "Remembering this"},
    {"project_edit_memory", "Editing project memory"},
    {"project_links", "Updating project links"},
    {"project_quick_actions", "Updating quick actions"},
};

// Answers the first match, so a second entry with the same name would never be used. The template
// takes tables of any length, and the pointer refers to a constant table, so it stays valid.
template <std::size_t N>
Rule const* find_rule(Rule const (&rules)[N], std::string_view name) {
    for (auto const& r : rules)
        if (r.name == name) return &r;
    return nullptr;
}

// Read with a `file_path` of "/home/me/notes.txt" gives "Reading notes.txt"; with a blank or
// missing path it gives "Reading a file".
std::string apply(Rule const& rule, nlohmann::json const& input) {
    if (rule.detail == Detail::None) return std::string(rule.plain);
    auto value = given(input, rule.key);
    if (!value) return std::string(rule.plain);
    std::string detail;
    switch (rule.detail) {
    case Detail::FileName: detail = file_name(*value); break;
    case Detail::Host: {
        auto host = url_host(*value);
        // A value without a host, such as one that starts with a slash, falls back to the plain
        // text.
        if (!host) return std::string(rule.plain);
        detail = *host;
        break;
    }
    case Detail::Cut: detail = unicode::clip(*value, rule.cut); break;
    // Not reached, because such rules returned at the top; it keeps the switch complete over
    // `Detail`.
    case Detail::None: break;
    }
    return std::string(rule.before) + detail + std::string(rule.after);
}

}  // namespace

// The order of the tests matters: own tools, then those of other servers, then the built-in ones.
// An own tool without a rule, say "mcp__mivor__foo_bar", gives "Using foo bar".
std::string describe_tool_use(std::string_view name, nlohmann::json const& input) {
    if (name.starts_with(own_prefix)) {
        auto own = name.substr(own_prefix.size());
        if (auto const* rule = find_rule(own_rules, own)) return apply(*rule, input);
        return "Using " + spaced(own);
    }
    if (name.starts_with(mcp_prefix)) {
        auto rest = name.substr(mcp_prefix.size());
        // The first "__" separates server from tool, so "mcp__files__read_all" gives "Using read
        // all (files)". Without one, the same text serves as both: "mcp__files" gives "Using files
        // (files)".
        auto split = rest.find("__");
        auto server = split == std::string_view::npos ? rest : rest.substr(0, split);
        auto tool = split == std::string_view::npos ? rest : rest.substr(split + 2);
        return "Using " + spaced(tool) + " (" + std::string(server) + ")";
    }
    if (auto const* rule = find_rule(builtin_rules, name)) return apply(*rule, input);
    return "Using " + std::string(name);
}

// Separators at the end go first, so "/a/b/" gives "b" and not an empty name. Both kinds of slash
// count on every platform.
std::string file_name(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> url_host(std::string_view url) {
    if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    url = url.substr(0, url.find(':'));
    while (url.starts_with("www.")) url.remove_prefix(4);
    // Empty input, or a scheme with nothing after it, has no host.
    if (url.empty()) return std::nullopt;
    return std::string(url);
}

}  // namespace orvo::claude::protocol
