/*
 * Rates a tool call as low, medium or high from its name and input. `risk_of` sends names with the
 * own-tool prefix to `own_tool_risk` and rates the others itself; either may raise a call to high
 * when a path, a command or a key combination in the input matches one of the tables. Texts are
 * lower-cased before they are compared, and paths also get backslashes, so table entries must be
 * written that way. A tool that is not listed gets medium. No state is kept except one list of
 * texts built on first use.
 */
#include "approvals/risk.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include <nlohmann/json.hpp>

#include "approvals/describe.h"
#include "common/unicode.h"
#include "core/app.h"

namespace orvo::approvals {

namespace {

// Every check below is a plain substring search or a look at a bounded window of tokens, so that a
// command or path of any size costs time linear in its length.

constexpr std::array<std::string_view, 48> dangerous_patterns = {
    "rm -rf",
    "rm -fr",
    "rm --recursive",
    "reg delete",
    "remove-itemproperty",
    "git push --force",
    "git push -f",
    "git push --force-with-lease",
    "git reset --hard",
    "git checkout -- .",
    "format-volume",
    "clear-disk",
    "remove-partition",
    "initialize-disk",
    "restart-computer",
    "stop-computer",
    "set-executionpolicy",
    "vssadmin delete",
    "wmic shadowcopy",
    "schtasks /delete",
    "sc delete",
    "sc.exe delete",
    "net user",
    "net localgroup",
    "clear-recyclebin",
    "| iex",
    "|iex",
    "invoke-expression",
    "| sh",
    "|sh",
    "| bash",
    "|bash",
    "> /dev/sd",
    "chmod -r 777",
    ":(){",
    "-verb runas",
    "currentversion\\run",
    "schtasks /create",
    "new-scheduledtask",
    "register-scheduledtask",
    "add-mppreference",
    "set-mppreference",
    "frombase64string",
    "downloadstring(",
    "drop table",
    "truncate table",
    "find / -delete",
    "-exec rm",
};

// Compared with whole tokens, so the "rm" inside "format" does not match. A verb alone is not
// enough: the checks also want a recursive switch or a wildcard with it.
constexpr std::array<std::string_view, 7> deletion_verbs = {"rm", "ri", "rd", "del", "rmdir", "erase", "remove-item"};
constexpr std::array<std::string_view, 9> always_dangerous = {
    "iex", "mkfs", "bcdedit", "bcdedit.exe", "takeown", "diskpart", "diskpart.exe", "shutdown", "shutdown.exe"};
constexpr std::array<std::string_view, 4> icacls_switches = {"/grant", "/reset", "/remove", "/setowner"};
constexpr std::array<std::string_view, 4> powershell_names = {"powershell", "powershell.exe", "pwsh", "pwsh.exe"};

// The texts that mark a sensitive place, except the two that carry the application identifier.
constexpr std::array<std::string_view, 30> sensitive_fixed = {
    ".credentials.json",
    "\\.ssh\\",
    "\\.gnupg\\",
    "\\windows\\system32",
    "\\windows\\syswow64",
    "c:\\windows\\",
    "\\program files",
    "\\programdata\\microsoft",
    "\\start menu\\programs\\startup",
    "\\.aws\\credentials",
    "\\.azure\\",
    "\\.kube\\config",
    "\\.docker\\config.json",
    "\\.config\\gcloud\\",
    "\\.git\\config",
    "\\.git-credentials",
    "\\.npmrc",
    "\\.pypirc",
    "\\.netrc",
    "_profile.ps1",
    "\\.bashrc",
    "\\.bash_profile",
    "\\.profile",
    "\\.zshrc",
    "\\google\\chrome\\user data\\",
    "\\microsoft\\edge\\user data\\",
    "\\mozilla\\firefox\\profiles\\",
    // The same browser profiles where Linux keeps them.
    "\\.config\\google-chrome\\",
    "\\.config\\microsoft-edge\\",
    "\\.mozilla\\firefox\\",
};
// These count only at the end of a path. `is_sensitive_path` strips trailing backslashes first, so
// "C:\Users\me\.ssh\" no longer contains "\.ssh\" and is caught by the ending here.
constexpr std::array<std::string_view, 7> sensitive_endings = {"\\.ssh",  "\\.aws",   "\\.gnupg", "\\.azure",
                                                               "\\.kube", "\\hosts", ".env"};

constexpr std::array<std::string_view, 20> risky_extensions = {
    ".exe", ".bat", ".cmd", ".com", ".ps1", ".vbs", ".vbe", ".js", ".jse", ".wsf",
    ".wsh", ".msi", ".msp", ".scr", ".lnk", ".reg", ".hta", ".cpl", ".jar", ".appref-ms"};

constexpr std::array<std::string_view, 5> risky_key_combos = {"alt+f4", "ctrl+alt+del", "win+l", "shift+delete",
                                                              "shift+del"};

template <std::size_t N>
bool is_one_of(std::string_view word, std::array<std::string_view, N> const& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// An empty needle is found in every text, so the count in an array's type must equal its number of
// entries: a spare slot would be an empty view, and every text would match.
template <std::size_t N>
bool contains_any(std::string_view text, std::array<std::string_view, N> const& needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

template <std::size_t N>
bool ends_with_any(std::string_view text, std::array<std::string_view, N> const& endings) {
    return std::any_of(endings.begin(), endings.end(), [text](std::string_view end) { return text.ends_with(end); });
}

bool is_token_separator(char32_t c) {
    switch (c) {
    case U'"':
    case U'&':
    case U'\'':
    case U'(':
    case U')':
    case U';':
    case U'`':
    case U'{':
    case U'|':
    case U'}': return true;
    default: return unicode::is_white_space(c);
    }
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool is_deletion_verb(std::string_view token) { return is_one_of(token, deletion_verbs); }

bool is_recurse_switch(std::string_view token) { return token.starts_with("-rec"); }

// A token counts when it is a long recursive switch, a short single-dash group with an "r", or a
// word without a dash that holds a "*". The limit of four characters lets "-r", "-rf" and "-fvr"
// through, while "-force" is too long to count for its "r".
bool deletes_recursively(std::string_view token) {
    if (token == "/s" || is_recurse_switch(token) || token == "--recursive") return true;
    if (token.starts_with("-")) return unicode::length(token) <= 4 && !token.starts_with("--") && contains(token, "r");
    return contains(token, "*");
}

// PowerShell accepts shortened parameter names, so prefixes from three characters up count: "-en"
// and "-enc" match, "-ex" does not. "-e" is below that length and "-ec" is no prefix, so both are
// tested apart.
bool is_encoded_command_switch(std::string_view token) {
    constexpr std::string_view full = "-encodedcommand";
    if (token == "-e" || token == "-ec") return true;
    return token.size() >= 3 && token.size() <= full.size() && full.starts_with(token);
}

// "D:" and the like: at least two characters, the second one a colon.
bool names_a_drive(std::string_view token) {
    if (token.empty()) return false;
    std::size_t first = 0;
    // Steps over one whole character, which may take several bytes, so that the colon is looked
    // for right behind it; for "d:" `first` becomes 1.
    unicode::next(token, first);
    return first < token.size() && token[first] == ':';
}

using Tokens = std::vector<std::string>;
using Window = std::span<std::string const>;

bool any_in(Window window, auto const& test) { return std::any_of(window.begin(), window.end(), test); }

// Judges one token together with at most the eight that follow it, which bounds the work per
// token. For "rm -r build" at 0 the window is "-r" and "build", and "-r" makes it fire.
bool token_fires(Tokens const& tokens, std::size_t at) {
    std::string_view token = tokens[at];
    // For the last token the count is 0 and the window is empty, which is why `front()` is guarded
    // below.
    Window window = Window(tokens).subspan(at + 1, std::min<std::size_t>(8, tokens.size() - at - 1));
    if (is_deletion_verb(token)) return any_in(window, deletes_recursively);
    if (token == "dd") return any_in(window, [](std::string_view t) { return t.starts_with("of="); });
    // Only the word right after counts: "format d:" fires, "format report" does not.
    if (token == "format" || token == "format.com") return !window.empty() && names_a_drive(window.front());
    if (is_one_of(token, always_dangerous)) return true;
    if (token == "git" && !window.empty() && window.front() == "clean")
        return any_in(window.subspan(1), [](std::string_view t) { return t.starts_with("-") && contains(t, "f"); });
    if (token == "cipher" || token == "cipher.exe")
        return any_in(window, [](std::string_view t) { return t.starts_with("/w"); });
    if (token == "icacls") return any_in(window, [](std::string_view t) { return is_one_of(t, icacls_switches); });
    if (is_one_of(token, powershell_names)) return any_in(window, is_encoded_command_switch);
    return token.starts_with("mkfs.");
}

// The program's own vault and its chat MCP configuration files, under its roaming data folder: the Windows
// form and the XDG data folder of Linux.
std::array<std::string, 4> const& own_data_texts() {
    // The identifier is lower-cased because these texts are searched in paths that
    // `normalize_path` has already lower-cased; a capital letter left here would never match.
    static std::array<std::string, 4> const texts = [] {
        auto id = unicode::lower(App::identifier);
        auto windows = "\\appdata\\roaming\\" + id;
        auto xdg = "\\.local\\share\\" + id;
        return std::array<std::string, 4>{windows + "\\vault", windows + "\\temp\\mivor-mcp-", xdg + "\\vault",
                                          xdg + "\\temp\\mivor-mcp-"};
    }();
    return texts;
}

ApprovalRisk high_when(bool condition, ApprovalRisk otherwise) { return condition ? ApprovalRisk::High : otherwise; }

// True when an app name is written as a location: it holds a slash, a backslash, a colon or "%",
// or begins with "~". "notepad" gives false, "C:\x.exe" gives true.
bool opens_by_path(std::string_view name) {
    std::string text = unicode::trim(name);
    std::string_view bare = text;
    // Surrounding quotes go only as a pair, as a shell would take them.
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') bare = bare.substr(1, bare.size() - 2);
    // Tested before the separators, because this prefix has a colon itself and would otherwise
    // count as a path.
    if (unicode::lower(bare).starts_with("shell:appsfolder")) return false;
    return bare.find_first_of("\\/:%") != std::string_view::npos || bare.starts_with("~");
}

bool is_risky_to_open(std::string_view path) {
    auto normal = normalize_path(path);
    return normal == ".js" || ends_with_any(normal, risky_extensions);
}

// A combination also matches inside a longer one: "Ctrl + Shift + Delete" becomes
// "ctrl+shift+delete", which contains "shift+delete".
bool presses_risky_keys(std::string_view keys) {
    auto text = unicode::lower(keys);
    std::erase(text, ' ');
    return contains_any(text, risky_key_combos);
}

// Takes the name with the prefix already removed. Fixed ratings come first, then those that read
// the input, and a name that none of them matches stays medium.
ApprovalRisk own_tool_risk(std::string_view name, nlohmann::json const& input) {
    constexpr std::array<std::string_view, 23> low = {
        "wait",           "notify",           "open_url",          "list_apps",           "vault_list",
        "get_context",    "project_get",      "list_devices",      "play_youtube",        "projects_list",
        "list_monitors",  "project_links",    "project_create",    "project_update",      "automations_list",
        "project_add_task", "project_add_note", "project_remember", "project_edit_task", "project_edit_memory",
        "project_complete_task", "project_quick_actions", "automation_set_enabled"};
    if (is_one_of(name, low)) return ApprovalRisk::Low;
    if (name == "project_delete" || name == "automation_delete") return ApprovalRisk::High;
    if (name == "automation_create" || name == "automation_update") {
        // An input that is no object yields `end()`, which the next line tests before it
        // dereferences; without an `actions` array the call therefore rates low.
        auto actions = input.is_object() ? input.find("actions") : input.end();
        bool powerful = actions != input.end() && actions->is_array() && has_powerful_action(*actions);
        return powerful ? ApprovalRisk::Medium : ApprovalRisk::Low;
    }
    auto medium = ApprovalRisk::Medium;
    if (name == "open_app") return high_when(opens_by_path(input_str(input, "name")), medium);
    if (name == "open_path") return high_when(is_risky_to_open(input_str(input, "path")), medium);
    if (name == "type_text") return high_when(is_dangerous_command(input_str(input, "text")), medium);
    if (name == "ui_action") return high_when(is_dangerous_command(input_str(input, "value")), medium);
    if (name == "press_keys") return high_when(presses_risky_keys(input_str(input, "keys")), medium);
    return medium;
}

}  // namespace

std::string normalize_path(std::string_view text) {
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '/', '\\');
    return unicode::lower(slashed);
}

namespace {

// Expects text that is already lower-cased, so that `is_dangerous_command` can use one lowered
// copy for both the patterns and the tokens.
std::vector<std::string> tokens_of_lowered(std::string_view lowered) {
    auto chars = unicode::decode(lowered);
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Runs one step past the last character so that a token at the end is pushed too. `del "a b"`
    // gives "del", "a" and "b"; at the first quote `i` equals `start`, so nothing empty is pushed.
    for (std::size_t i = 0; i <= chars.size(); ++i) {
        if (i < chars.size() && !is_token_separator(chars[i])) continue;
        if (i > start) tokens.push_back(unicode::encode(std::u32string_view(chars).substr(start, i - start)));
        start = i + 1;
    }
    return tokens;
}

}  // namespace

std::vector<std::string> command_tokens(std::string_view text) { return tokens_of_lowered(unicode::lower(text)); }

bool is_dangerous_command(std::string_view text) {
    auto lowered = unicode::lower(text);
    // White space is collapsed because the patterns hold single spaces: "rm   -rf" has to meet "rm
    // -rf".
    if (contains_any(unicode::collapse_white_space(lowered), dangerous_patterns)) return true;

    auto tokens = tokens_of_lowered(lowered);
    // Verb and switch may stand any distance apart and in either order here, unlike in the window
    // of `token_fires`: a "-recurse" before "remove-item" counts as well.
    bool has_deletion_verb = std::any_of(tokens.begin(), tokens.end(), is_deletion_verb);
    auto long_recurse = [](std::string_view t) { return unicode::length(t) > 3 && is_recurse_switch(t); };
    if (has_deletion_verb && std::any_of(tokens.begin(), tokens.end(), long_recurse)) return true;

    for (std::size_t at = 0; at < tokens.size(); ++at)
        if (token_fires(tokens, at)) return true;
    // Both words anywhere in the text are enough, in either order and with others between them.
    return std::find(tokens.begin(), tokens.end(), "drop") != tokens.end() &&
           std::find(tokens.begin(), tokens.end(), "database") != tokens.end();
}

bool is_sensitive_path(std::string_view text) {
    auto normal = normalize_path(text);
    std::string_view path = normal;
    // Trailing spaces, dots and backslashes are cut so that the endings meet the last name itself:
    // ".env. " becomes ".env".
    while (!path.empty() && (path.back() == ' ' || path.back() == '.' || path.back() == '\\'))
        path.remove_suffix(1);
    if (contains_any(path, sensitive_fixed)) return true;
    auto const& own = own_data_texts();
    if (std::any_of(own.begin(), own.end(), [path](std::string const& t) { return contains(path, t); })) return true;
    // A name such as ".env.local" has none of the listed endings, so ".env." is searched for
    // separately.
    return ends_with_any(path, sensitive_endings) || contains(path, ".env.");
}

bool has_powerful_action(nlohmann::json const& actions) {
    if (!actions.is_array()) return false;
    return std::any_of(actions.begin(), actions.end(), [](nlohmann::json const& action) {
        auto type = input_str(action, "type");
        return type == "askMivor" || type == "emailBriefing" || type == "launchApp";
    });
}

ApprovalRisk risk_of(std::string_view tool_name, nlohmann::json const& input) {
    // A name with the own-tool prefix is settled here, so the bare names below apply only to calls
    // without it.
    if (tool_name.starts_with(own_tool_prefix)) return own_tool_risk(tool_name.substr(own_tool_prefix.size()), input);

    auto sensitive = [&input](std::string_view key) { return is_sensitive_path(input_str(input, key)); };
    if (tool_name == "Read" || tool_name == "NotebookRead")
        return high_when(sensitive("file_path") || sensitive("notebook_path"), ApprovalRisk::Low);
    if (tool_name == "Grep") return high_when(sensitive("path"), ApprovalRisk::Low);
    constexpr std::array<std::string_view, 10> low = {"Glob",      "Task",     "Agent",     "Skill",      "TaskStop",
                                                      "WebFetch",  "TodoWrite", "WebSearch", "ToolSearch", "BashOutput"};
    if (is_one_of(tool_name, low)) return ApprovalRisk::Low;
    if (tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit")
        return high_when(is_sensitive_path(input_str(input, "file_path") + input_str(input, "notebook_path")),
                         ApprovalRisk::Medium);
    if (tool_name == "Bash" || tool_name == "PowerShell")
        return high_when(is_dangerous_command(input_str(input, "command")), ApprovalRisk::Medium);
    return ApprovalRisk::Medium;
}

}  // namespace orvo::approvals
