/*
 * Words a tool call for the owner who has to allow it. build_request looks for the own-tool
 * prefix, gets a title and detail from describe_own_tool or describe_claude_tool, then adds what
 * depends on the input across tools: the device and a following screenshot. Beside that path,
 * describe_confirmed_delete words a deletion from the record it would remove, and grant_group and
 * is_read_only_tool sort tools by name. Text and flags are read through helpers that take a
 * missing or wrongly typed field as empty or false, so an odd call still gets a description.
 */
#include "approvals/describe.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "approvals/permissions.h"
#include "approvals/risk.h"
#include "common/time_text.h"
#include "common/unicode.h"
#include "core/app.h"
#include "claude/activity.h"
#include "common/uuid.h"
#include "projects/operations.h"

namespace orvo::approvals {

namespace {

using nlohmann::json;
using Description = std::pair<std::string, std::string>;

constexpr std::string_view other_server_prefix = "mcp__";

// Trims before clipping, so leading white space does not use up the limit.
std::string trimmed(json const& input, std::string_view key, std::size_t limit) {
    return unicode::clip(unicode::trim(input_str(input, key)), limit);
}

// Only the JSON value true counts; the text "true", the number 1 and a missing key all give false.
bool is_true(json const& input, std::string_view key) {
    if (!input.is_object()) return false;
    auto found = input.find(key);
    return found != input.end() && *found == true;
}

// Points into the input, so the result must not outlive it. A key present with the value null
// gives a pointer to that null, not nullptr; callers that care test for it themselves.
json const* member(json const& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto found = input.find(key);
    return found == input.end() ? nullptr : &*found;
}

// The value as it was written; a missing one shows as "?" (with its quotes).
std::string coordinate(json const& input, std::string_view key) {
    auto const* value = member(input, key);
    // The number 12 shows as 12 and the text "12" with its quotes. The replace handler keeps
    // invalid UTF-8 in a text from throwing here.
    return value ? value->dump(-1, ' ', false, json::error_handler_t::replace) : std::string("\"?\"");
}

// dump throws on text that is not valid UTF-8; the detail is then empty and the request can still
// be built.
std::string pretty_input(json const& input) {
    try {
        return unicode::clip(unicode::trim(input.dump(2)), 1200);
    } catch (json::exception const&) {
        return "";
    }
}

std::string spaced(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

// A position is shown only when both x and y are present and not null: 5 and 7 give "left button
// at (5, 7)", while x alone reads "left button at the current position".
Description describe_mouse_click(json const& input) {
    std::string title = is_true(input, "double") ? "Double click" : "Mouse click";
    auto button = input_str(input, "button");
    if (button.empty()) button = "left";
    auto const* x = member(input, "x");
    auto const* y = member(input, "y");
    std::string where = x && y && !x->is_null() && !y->is_null()
                            ? fmt::format(" at ({}, {})", coordinate(input, "x"), coordinate(input, "y"))
                            : std::string(" at the current position");
    return {std::move(title), fmt::format("{} button{}", button, where)};
}

Description describe_ui_action(json const& input) {
    auto action = input_str(input, "action");
    if (action == "setValue") return {"Use a control", "Set a field to: " + trimmed(input, "value", 500)};
    return {"Use a control", fmt::format("{} on element {}", action, input_str(input, "element"))};
}

// Names are matched whole, then by the prefix of other servers' tools. A name that matches neither
// is shown as it stands with its input, so a tool unknown here still gets a usable prompt.
Description describe_claude_tool(std::string_view name, json const& input) {
    auto text = [&input](std::string_view key) { return input_str(input, key); };
    if (name == "Bash") return {"Run a command", trimmed(input, "command", 2000)};
    if (name == "PowerShell") return {"Run PowerShell command", trimmed(input, "command", 2000)};
    if (name == "Edit" || name == "MultiEdit") {
        auto path = text("file_path");
        auto title = "Edit file " + claude::protocol::file_name(path);
        // With no text to replace or insert at the top level, the path stands alone. If just one
        // is empty, as when text is removed, both headings stay.
        if (text("old_string").empty() && text("new_string").empty()) return {std::move(title), path};
        return {std::move(title),
                fmt::format("{}\n\nReplace:\n{}\n\nWith:\n{}", trimmed(input, "file_path", 500),
                            trimmed(input, "old_string", 500), trimmed(input, "new_string", 500))};
    }
    if (name == "Write")
        return {"Write file " + claude::protocol::file_name(text("file_path")),
                fmt::format("{}\n\n{}", text("file_path"), trimmed(input, "content", 800))};
    if (name == "Read") return {"Read file", text("file_path")};
    if (name == "NotebookEdit") return {"Edit notebook", text("notebook_path")};
    if (name == "Glob" || name == "Grep") return {"Search files", pretty_input(input)};
    if (name == "Task" || name == "Agent") return {"Start a helper agent", trimmed(input, "description", 400)};
    if (name == "WebFetch") {
        // A URL without a readable host only loses the host from the title; the detail still
        // carries the text given.
        auto host = claude::protocol::url_host(text("url"));
        return {host ? "Open web page on " + *host : std::string("Open web page"), text("url")};
    }
    if (name == "WebSearch") return {"Search the web", text("query")};
    if (name.starts_with(other_server_prefix)) {
        auto rest = name.substr(other_server_prefix.size());
        // The first "__" after the prefix parts server from tool: mcp__files__read_file gives the
        // server files and the title Use “read file” from files. Any later "__" belongs to the
        // tool.
        auto split = rest.find("__");
        // A name without a tool part is taken as naming both, as the activity labels do.
        auto server = split == std::string_view::npos ? rest : rest.substr(0, split);
        auto tool = split == std::string_view::npos ? rest : rest.substr(split + 2);
        return {fmt::format("Use \u201C{}\u201D from {}", spaced(tool), server), pretty_input(input)};
    }
    return {fmt::format("Use {}", name), pretty_input(input)};
}

}  // namespace

// Empty stands for a missing key, a null, a value of another type and an empty text alike, so a
// title given as the number 5 reads as empty.
std::string input_str(json const& input, std::string_view key) {
    auto const* value = member(input, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Expects the name without the own-tool prefix. Tools that hand data to Claude say in the detail
// what will be shared, since their input would not show it. A name with no branch here reaches the
// last line, which shows the name with spaces and the input.
std::pair<std::string, std::string> describe_own_tool(std::string_view name, json const& input) {
    auto text = [&input](std::string_view key) { return input_str(input, key); };
    if (name == "drag")
        return {"Drag", fmt::format("From ({}, {}) to ({}, {})", coordinate(input, "fromX"), coordinate(input, "fromY"),
                                    coordinate(input, "toX"), coordinate(input, "toY"))};
    if (name == "mouse_move")
        return {"Move the mouse", fmt::format("To ({}, {})", coordinate(input, "x"), coordinate(input, "y"))};
    if (name == "mouse_click") return describe_mouse_click(input);
    if (name == "scroll") return {"Scroll", pretty_input(input)};
    if (name == "type_text") return {"Type text", trimmed(input, "text", 1500)};
    if (name == "press_keys") return {"Press keys", text("keys")};
    if (name == "ui_action") return describe_ui_action(input);
    if (name == "ui_tree")
        return {"Read a window's controls",
                "The names, types and positions of the window's buttons and fields will be shared with Claude."};
    if (name == "screenshot") return {"Take a screenshot", "Orvo will capture your screen and show it to Claude."};
    if (name == "notify") return {"Show a notification", fmt::format("{}\n{}", text("title"), text("body"))};
    if (name == "open_url") return {"Open link", text("url")};
    if (name == "open_app") return {"Open app", text("name")};
    if (name == "open_path") return {"Open file or folder", text("path")};
    // The URL wins when the call gives both a URL and a query.
    if (name == "play_youtube") {
        auto url = text("url");
        return {"Play on YouTube", url.empty() ? text("query") : url};
    }
    if (name == "list_devices") return {"List devices", "The names of paired PCs will be shared with Claude."};
    if (name == "list_windows") return {"List open windows", "Window titles and app names will be shared with Claude."};
    if (name == "list_monitors") return {"List monitors", "The PC's display layout will be shared with Claude."};
    if (name == "focus_window") return {"Switch to window", text("title")};
    if (name == "email_recent")
        return {"Read recent email",
                "Senders, subjects and short snippets of recent messages will be shared with Claude."};
    if (name == "vault_get_secret") {
        // A missing reason is spelled out, so the owner can see that none was given.
        auto reason = text("reason");
        return {"Use a secret from the Vault", "Reason: " + (reason.empty() ? std::string("(not given)") : reason)};
    }
    if (name == "project_create")
        return {fmt::format("Create project \u201C{}\u201D", text("name")), pretty_input(input)};
    if (name == "project_update")
        return {fmt::format("Change project \u201C{}\u201D", text("project")), pretty_input(input)};
    if (name == "project_delete")
        return {fmt::format("Delete project \u201C{}\u201D", text("project")),
                "The project and everything in it will be deleted permanently."};
    if (name == "project_links") return {"Change project links", pretty_input(input)};
    if (name == "project_quick_actions") return {"Change project quick actions", pretty_input(input)};
    if (name == "project_add_task") return {"Add a project task", text("title")};
    if (name == "project_complete_task") return {"Complete a project task", text("task")};
    // One tool both edits and deletes, so the flag has to reach the title; otherwise a deletion
    // would be put to the owner as an edit.
    if (name == "project_edit_task")
        return {is_true(input, "delete") ? "Delete a project task" : "Edit a project task", text("task")};
    if (name == "project_add_note") return {"Add to project notes", trimmed(input, "markdown", 800)};
    if (name == "project_remember") return {"Save to project memory", text("text")};
    if (name == "project_edit_memory")
        return {is_true(input, "delete") ? "Forget a project memory" : "Edit a project memory", text("item")};
    if (name == "automation_create")
        return {fmt::format("Create automation \u201C{}\u201D", text("name")), pretty_input(input)};
    if (name == "automation_update" || name == "automation_set_enabled")
        return {"Change an automation", pretty_input(input)};
    if (name == "automation_delete") return {"Delete an automation", "The automation will be deleted permanently."};
    if (name == "automation_run") return {"Run an automation now", text("id")};
    return {fmt::format("Use Orvo tool \u201C{}\u201D", spaced(name)), pretty_input(input)};
}

// Only own tools have a short name; for the others it is empty, which is why the checks on it
// below test own first.
ApprovalRequest build_request(std::string_view tool_name, json const& input, std::string_view conversation_id) {
    bool own = tool_name.starts_with(own_tool_prefix);
    auto short_name = own ? tool_name.substr(own_tool_prefix.size()) : std::string_view();
    auto [title, detail] = own ? describe_own_tool(short_name, input) : describe_claude_tool(tool_name, input);

    if (own && is_system_op_tool(short_name)) {
        // The device " Laptop " adds " · on Laptop" to the title; a missing or blank one adds
        // nothing.
        auto device = unicode::trim(input_str(input, "device"));
        if (!device.empty()) title = fmt::format("{} \u00B7 on {}", title, device);
    }
    // Such a call does two things, and the title names only the first. The added line tells the
    // owner that the screen will be shown as well.
    if (own && grant_group(short_name) == "computer-control" && is_true(input, "screenshotAfter"))
        detail = fmt::format("{}\n\nAfterwards Orvo takes a screenshot and shows it to Claude.", detail);

    ApprovalRequest request;
    request.id = uuid_v4();
    request.tool_name = std::string(tool_name);
    request.title = std::move(title);
    request.detail = std::move(detail);
    // The whole input is kept, as the detail may be clipped, and the risk is judged from it rather
    // than from the wording.
    request.input = input;
    request.risk = risk_of(tool_name, input);
    if (!conversation_id.empty()) request.conversation_id = std::string(conversation_id);
    // approvals_pending sorts by this value.
    request.created_at = time_text::now_rfc3339();
    return request;
}

// Gives a result only when confirm is true and the record can be found. Any other tool, an
// unconfirmed call and an unknown record all give none, so a caller cannot tell these apart.
std::optional<ConfirmedDelete> describe_confirmed_delete(App& app, std::string_view short_name, json const& input) {
    if (!is_true(input, "confirm")) return std::nullopt;
    if (short_name == "project_delete") {
        auto found = projects::get_project(app, input_str(input, "project"));
        if (!found) return std::nullopt;
        auto const& project = *found;
        // The key is built from the id of the project found, not from the text in the call, so two
        // texts that lead to the same project share one key.
        return ConfirmedDelete{
            .key = "project_delete:" + project.id,
            .record_name = project.name,
            .detail = fmt::format("\u201C{}\u201D will be deleted permanently, with its {} tasks, {} memory items, "
                                  "notes, links and quick actions. Its conversations are kept.",
                                  project.name, project.tasks.size(), project.memory.size()),
        };
    }
    if (short_name == "automation_delete") {
        auto names = app.state().try_get<AutomationNames>();
        // The lookup may be unregistered or hold no function; calling an empty std::function would
        // throw.
        if (!names || !names->find) return std::nullopt;
        // Trimmed once for both lookup and key: " a1 " and "a1" both give automation_delete:a1.
        auto id = unicode::trim(input_str(input, "id"));
        auto name = names->find(id);
        if (!name) return std::nullopt;
        return ConfirmedDelete{
            .key = "automation_delete:" + id,
            .record_name = *name,
            .detail = fmt::format("\u201C{}\u201D will be deleted permanently and will no longer run.", *name),
        };
    }
    return std::nullopt;
}

// Acting on the computer and looking at its screen are separate groups, so one does not stand for
// the other. build_request compares against the literal "computer-control", so a renamed group has
// to change there too. The returned views point at literals and stay valid.
std::optional<std::string_view> grant_group(std::string_view short_name) {
    constexpr std::array<std::string_view, 8> computer_control = {
        "drag", "scroll", "type_text", "ui_action", "mouse_move", "press_keys", "mouse_click", "focus_window"};
    if (std::find(computer_control.begin(), computer_control.end(), short_name) != computer_control.end())
        return "computer-control";
    if (short_name == "ui_tree" || short_name == "screenshot") return "screen";
    return std::nullopt;
}

// A name in neither list is not read-only, so a new tool counts as one that acts until it is
// added. Some tools that only read, such as screenshot, list_windows and email_recent, are not
// listed.
bool is_read_only_tool(std::string_view tool_name) {
    constexpr std::array<std::string_view, 6> claude_tools = {"Read",     "Glob",      "Grep",
                                                              "TodoWrite", "ToolSearch", "NotebookRead"};
    // The count must match the names: too small does not compile, and too large leaves an empty
    // entry, which the bare prefix would then match.
    constexpr std::array<std::string_view, 9> own_tools = {"wait",         "list_apps",     "vault_list",
                                                           "get_context",  "project_get",   "list_devices",
                                                           "projects_list", "list_monitors", "automations_list"};
    if (tool_name.starts_with(own_tool_prefix)) {
        auto short_name = tool_name.substr(own_tool_prefix.size());
        return std::find(own_tools.begin(), own_tools.end(), short_name) != own_tools.end();
    }
    // The full name is compared, so another server's mcp__files__Read is not taken for Read.
    return std::find(claude_tools.begin(), claude_tools.end(), tool_name) != claude_tools.end();
}

}  // namespace orvo::approvals
