/*
 * Builds the tool list offered to an MCP client, one JSON object per tool with its name, texts,
 * input schema and hints. Small helpers make schema fragments, object_schema closes them into
 * strict objects, and list_tools hands each one to tool_json in a fixed order. Lookups use two
 * sources: input_schema answers from a table built once out of list_tools, while is_known_tool
 * reads TOOL_NAMES directly, so the two must name the same tools. That table is the one piece of
 * lasting state, and no tool is run from here.
 */
#include "mcp/tools/catalogue.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/verify.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;

// Takes the schema by value, so a caller can pass a braced literal or a moved object and get the
// same object back with the text added. The string_view is copied into the JSON, so it need not
// outlive the call.
json with_description(json schema, std::optional<std::string_view> description) {
    // An absent description leaves the key out altogether; it is not written as null, which would
    // not be a valid schema description. An empty but present text would still be written.
    if (description)
        schema["description"] = *description;
    return schema;
}

json string_(std::optional<std::string_view> description = std::nullopt) {
    return with_description({{"type", "string"}}, description);
}

// The permitted values become the schema's enum, so matching is exact and case-sensitive: with
// low, normal and high, "High" does not fit.
json one_of_strings(std::vector<std::string_view> values, std::optional<std::string_view> description = std::nullopt) {
    return with_description({{"type", "string"}, {"enum", values}}, description);
}

// Both bounds are inclusive and independent of each other. integer(1, 7) gives minimum 1 and
// maximum 7; integer(0, nullopt) gives minimum 0 and no maximum; two nullopts leave a bare integer
// type, as the coordinates use.
json integer(std::optional<long> minimum, std::optional<long> maximum,
             std::optional<std::string_view> description = std::nullopt) {
    json schema{{"type", "integer"}};
    if (minimum)
        schema["minimum"] = *minimum;
    if (maximum)
        schema["maximum"] = *maximum;
    return with_description(std::move(schema), description);
}

json boolean(std::optional<std::string_view> description = std::nullopt) {
    return with_description({{"type", "boolean"}}, description);
}

// Matches exactly one value. The trigger and action variants use it for their type field, which is
// what keeps those variants apart.
json constant(std::string_view value) { return {{"const", value}}; }

// Shared by the project tools, so they all describe the same way of naming a project and a change
// of wording reaches them together.
json project_ref() {
    return string_("Project id, or its name (case/diacritics-insensitive, e.g. \"skola\" finds \"\u0160kola\").");
}

json automation_id() { return string_("Automation id (from automations_list)."); }

// Between one and ten actions. An empty array does not fit, so automation_update can replace the
// actions or omit them, but its schema has no way to clear them. action_schema is defined further
// down and is usable here because the header declares it.
json actions_list() {
    return {{"type", "array"}, {"items", action_schema()}, {"minItems", 1}, {"maxItems", 10}};
}

json task_ref() { return string_("Task id, or its title (exact or unique partial match)."); }

// Joins the two texts with nothing in between, so the lead must bring its own trailing space. The
// result is a temporary string; passing it straight to add works because the text is copied into
// the JSON before that statement ends.
std::string coordinate_description(std::string_view lead) { return std::string(lead) + std::string(COORDINATE_NOTE); }

// Still a full object schema, so a call that passes any argument does not fit. json::object() is
// spelled out because a bare {} would give a null value in place of an empty properties object.
json no_arguments() { return object_schema(json::object(), {}); }

}  // namespace

// Wraps one tool in the shape MCP lists it in. The title goes in twice, at the top level and among
// the annotations. The annotations are hints to the client and enforce nothing: read_only decides
// what a client is told, not what the tool can do. openWorldHint is false for every tool made
// here.
json tool_json(std::string_view name, std::string_view title, std::string_view description, json input_schema,
               bool read_only) {
    return {
        {"name", name},
        {"title", title},
        {"description", description},
        {"inputSchema", std::move(input_schema)},
        {"annotations", {{"title", title}, {"readOnlyHint", read_only}, {"openWorldHint", false}}},
    };
}

// Makes a closed object: properties describes what may appear, required names what must. Names in
// required have to be spelled like the keys in properties, because with unknown keys refused a
// misspelt one could never be satisfied. It can express only plain required names, so rules such
// as "one of these two" have to be told in a tool's description.
json object_schema(json properties, std::initializer_list<std::string_view> required) {
    // Started as an explicit array so that an empty required list comes out as []. A default json
    // value is null and would stay null if the loop added nothing.
    auto names = json::array();
    for (auto name : required)
        names.push_back(name);
    // additionalProperties false turns a misspelt argument into a mismatch that can be noticed:
    // for project_add_task, {"project": "a", "title": "b", "prio": "high"} does not fit, where an
    // open schema would let prio pass unseen.
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(names)},
            {"additionalProperties", false}};
}

// Three variants told apart by the constant in type, so a value can match at most one, as oneOf
// demands. Each variant is closed: {"type": "onStartup", "minutes": 5} matches none. The time
// pattern wants two-digit hours, so "07:30" fits while "7:30" and "24:00" do not. An interval runs
// from 1 to 10080 minutes, which is seven days of 1440. The 30-minute floor for askMivor stands
// only in the text, since a trigger's schema cannot see the actions beside it.
json trigger_schema() {
    return {
        {"description", "When the automation runs. Times are the owner's local time."},
        {"oneOf",
         {
             object_schema({{"type", constant("daily")},
                            {"time", with_description({{"type", "string"}, {"pattern", "^([01][0-9]|2[0-3]):[0-5][0-9]$"}},
                                                      "HH:MM, 24-hour local time.")},
                            {"days", {{"type", "array"},
                                      {"items", integer(1, 7)},
                                      {"description", "1 = Monday \u2026 7 = Sunday. Omit for every day."}}}},
                           {"type", "time"}),
             object_schema({{"type", constant("onStartup")}}, {"type"}),
             object_schema({{"type", constant("interval")},
                            {"minutes", integer(1, 10080, "Run every N minutes (askMivor automations: at least 30).")}},
                           {"type", "minutes"}),
         }},
    };
}

// One closed variant per kind of action, again chosen by the constant in type. What is required
// differs: emailBriefing needs nothing beyond its type, notify can go without a body, and
// playYoutube needs a url but no title. A new kind needs its own variant here, or a call using it
// will not fit the schemas of automation_create and automation_update, which both embed this one
// through actions_list.
json action_schema() {
    return {
        {"oneOf",
         {
             object_schema({{"type", constant("alarm")}, {"label", string_()}}, {"type", "label"}),
             object_schema({{"type", constant("playYoutube")}, {"url", string_("YouTube watch URL.")}, {"title", string_()}},
                           {"type", "url"}),
             object_schema({{"type", constant("openUrl")}, {"url", string_()}}, {"type", "url"}),
             object_schema({{"type", constant("notify")}, {"title", string_()}, {"body", string_()}}, {"type", "title"}),
             object_schema({{"type", constant("askMivor")},
                            {"prompt", string_("What Orvo should do or answer when it runs.")},
                            {"speak", boolean("Read the answer aloud.")}},
                           {"type", "prompt"}),
             object_schema({{"type", constant("emailBriefing")},
                            {"vaultEntryId", string_("Email account (Vault entry id); omit for the first account.")},
                            {"maxEmails", integer(1, 50)}},
                           {"type"}),
             object_schema({{"type", constant("launchApp")}, {"app", string_("App name as installed, e.g. \"Spotify\".")}},
                           {"type", "app"}),
         }},
    };
}

// Optional wherever it is offered: leaving it out means this PC. A tool without this property
// cannot be pointed at another device, because its closed schema refuses the key.
json device_property() { return string_("Paired device to run this on (name or id from list_devices). Omit for this PC."); }

// Counts from 0 and states no maximum, since how many monitors there are depends on the PC being
// operated. The number has to match the screenshot the coordinates were read from, or the same x/y
// would refer to a different screen.
json monitor_property() {
    return integer(0, std::nullopt, "Monitor number (0 = primary) your coordinates belong to. Match the screenshot you took.");
}

// Offered by the tools that change what is on screen, so that acting and looking again can be one
// call in place of two.
json screenshot_after_property() {
    return boolean(
        "Return a fresh screenshot of the same monitor afterwards, so you can see the result without a separate "
        "screenshot call.");
}

// Offered by mouse_move, mouse_click and drag. The scroll tool leaves it out, so its x/y are
// described as screenshot pixels only.
json physical_property() { return boolean("Treat x/y as raw virtual-screen pixels (skip screenshot mapping)."); }

// Builds the whole list anew on each call and returns it by value, so a caller may change or move
// from its copy without affecting anyone else. The order of the add calls is the order of the
// entries.
json list_tools() {
    // Has to be an array from the start: the next line asks for a reference to the underlying
    // array type, and nlohmann throws a type error when the value is null.
    auto tools = json::array();
    tools.get_ref<json::array_t&>().reserve(TOOL_NAMES.size());
    // Captures tools by reference and appends to it, so each call below adds exactly one entry.
    // The schema is taken by value and moved on, which spares a copy of the larger nested ones.
    auto add = [&](std::string_view name, std::string_view title, std::string_view description, json schema,
                   bool read_only) { tools.push_back(tool_json(name, title, description, std::move(schema), read_only)); };
    // These two constants let the last argument of each add call read as a word. They set
    // readOnlyHint and nothing else.
    constexpr bool read_only = true;
    constexpr bool acting = false;

    // Context.
    add("get_context", "Get context",
        "Current local date/time and timezone, the owner's name, Claude mode, a summary of projects and automations, "
        "and which Orvo capabilities are enabled. Call this when you need the current time or an overview.",
        no_arguments(), read_only);

    // Projects.
    add("projects_list", "List projects",
        "List the owner's projects with status, description, folder and open-task counts.", no_arguments(), read_only);
    add("project_get", "Get project",
        "Full details of one project: description, folder, links, notes, memory items and tasks.",
        object_schema({{"project", project_ref()}}, {"project"}), read_only);
    // due is typed as a plain string; the date form is told in its description and not held by a
    // pattern, unlike the time of a daily trigger. An absent priority is described as meaning
    // normal.
    add("project_add_task", "Add project task", "Add a task to a project's task list.",
        object_schema({{"project", project_ref()},
                       {"title", string_("Short task title.")},
                       {"priority", one_of_strings({"low", "normal", "high"}, "Default normal.")},
                       {"due", string_("Optional due date, YYYY-MM-DD.")}},
                      {"project", "title"}),
        acting);
    // done is optional and described as true when absent, so naming project and task is enough to
    // tick a task off; reopening takes an explicit false.
    add("project_complete_task", "Complete project task", "Mark a project task as done (or reopen it with done=false).",
        object_schema({{"project", project_ref()}, {"task", task_ref()}, {"done", boolean("Default true.")}},
                      {"project", "task"}),
        acting);
    add("project_add_note", "Add project note", "Append Markdown to a project's notes.",
        object_schema({{"project", project_ref()}, {"markdown", string_("Markdown to append.")}}, {"project", "markdown"}),
        acting);
    add("project_remember", "Remember for project",
        "Save a short fact to a project's memory so Orvo keeps it in mind in future conversations about that project.",
        object_schema({{"project", project_ref()}, {"text", string_("One concise fact or preference.")}},
                      {"project", "text"}),
        acting);
    // Only the name is required. The texts for glyph and color promise a default when they are
    // left out, so a call with a name alone is complete.
    add("project_create", "Create project",
        "Create a new project: an empty space the owner fills from chat (tasks, notes, memory, links, quick actions). "
        "Returns the project with its id.",
        object_schema({{"name", string_("Project name (unique, max 80 characters).")},
                       {"description", string_("One-line description.")},
                       {"glyph", string_("An emoji or short symbol. Default: the name's first letter.")},
                       {"color", string_("Hex accent colour like #8B7CF6. Default: an unused palette colour.")},
                       {"folder", string_("Absolute path of an existing folder for the project's files.")}},
                      {"name"}),
        acting);
    // Absent and empty mean different things here: leaving folder out keeps the current one, while
    // an empty string removes it. notes is the field to be careful with, as it replaces the whole
    // text.
    add("project_update", "Update project",
        "Change a project's basic fields. Only the fields you pass change. `notes` replaces all notes (use "
        "project_add_note to append).",
        object_schema({{"project", project_ref()},
                       {"name", string_("New name.")},
                       {"description", string_()},
                       {"status", one_of_strings({"active", "paused", "done"})},
                       {"glyph", string_("An emoji or short symbol.")},
                       {"color", string_("Hex colour like #8B7CF6.")},
                       {"folder", string_("Absolute path of an existing folder; empty string removes it.")},
                       {"notes", string_("Markdown that replaces the whole notes.")}},
                      {"project"}),
        acting);
    // add and remove are both optional, so one call can do either or both. At most 20 links can be
    // added at a time. An added link needs just its url, while a removal is a plain string that
    // may be an id, a label or a URL.
    add("project_links", "Edit project links", "Add and/or remove a project's links.",
        object_schema(
            {{"project", project_ref()},
             {"add", {{"type", "array"},
                      {"items", object_schema({{"label", string_("Default: the site's host.")},
                                               {"url", string_("http(s) URL.")}},
                                              {"url"})},
                      {"maxItems", 20}}},
             {"remove", {{"type", "array"}, {"items", string_()}, {"description", "Links to remove: id, label or URL."}}}},
            {"project"}),
        acting);
    // Unlike a link, a quick action needs label, kind and value together. What value holds depends
    // on kind, for instance a prompt for askMivor and a path for openFolder; the schema sees only
    // a string, so the tool's description has to explain the pairing.
    add("project_quick_actions", "Edit project quick actions",
        "Add and/or remove a project's quick-action buttons. Kinds: askMivor (value = the prompt Orvo runs), openUrl "
        "(value = http(s) URL), openFolder (value = folder path), openApp (value = app name).",
        object_schema(
            {{"project", project_ref()},
             {"add", {{"type", "array"},
                      {"items", object_schema({{"label", string_("Short button text.")},
                                               {"kind", one_of_strings({"askMivor", "openUrl", "openFolder", "openApp"})},
                                               {"value", string_()}},
                                              {"label", "kind", "value"})},
                      {"maxItems", 20}}},
             {"remove",
              {{"type", "array"}, {"items", string_()}, {"description", "Quick actions to remove: id or label."}}}},
            {"project"}),
        acting);
    // Editing and deleting share one tool, chosen by the delete flag. Only project and task are
    // required, so the schema does not insist on a change being named. As with a project's folder,
    // an empty due removes the date and an absent one leaves it.
    add("project_edit_task", "Edit project task",
        "Change a project task's title, priority or due date, or delete it (delete=true). To tick a task off use "
        "project_complete_task.",
        object_schema({{"project", project_ref()},
                       {"task", task_ref()},
                       {"title", string_()},
                       {"priority", one_of_strings({"low", "normal", "high"})},
                       {"due", string_("YYYY-MM-DD; empty string removes the due date.")},
                       {"delete", boolean("Remove the task.")}},
                      {"project", "task"}),
        acting);
    // Same pattern as project_edit_task: the item is found by id or text, then either reworded
    // through text or dropped through delete.
    add("project_edit_memory", "Edit project memory",
        "Reword a fact in a project's memory (text), or forget it (delete=true).",
        object_schema({{"project", project_ref()},
                       {"item", string_("Memory item id, or its text (exact or unique partial match).")},
                       {"text", string_("New wording.")},
                       {"delete", boolean("Forget the item.")}},
                      {"project", "item"}),
        acting);
    // confirm is listed as required, so a call that leaves it out does not fit. Its type is a
    // plain boolean; that the value must be true is said in its description and not by the schema.
    add("project_delete", "Delete project",
        "Permanently delete a project with its tasks, notes, memory, links and quick actions (its conversations are "
        "kept). Only when the owner clearly asked to delete this exact project \u2014 if there is any doubt, ask them "
        "in chat first. Requires confirm: true; Orvo also always asks the owner to approve.",
        object_schema({{"project", project_ref()}, {"confirm", boolean("Must be true: the owner asked for this deletion.")}},
                      {"project", "confirm"}),
        acting);

    // Automations.
    add("automations_list", "List automations",
        "List the owner's automations (alarms, routines, briefings) with schedule, actions, next and last run.",
        no_arguments(), read_only);
    // name, trigger and actions must be given, while enabled is described as true when absent. The
    // full trigger and action schemas are embedded here and again in automation_update, so a
    // change to either helper reaches both tools.
    add("automation_create", "Create automation",
        "Create a scheduled automation (alarm, YouTube, notification, Orvo prompt, email briefing, app launch). Only "
        "create automations the owner asked for. Automations with an askMivor action must not run more often than "
        "every 30 minutes.",
        object_schema({{"name", string_("Short name, e.g. \"Morning alarm\".")},
                       {"description", string_()},
                       {"trigger", trigger_schema()},
                       {"actions", actions_list()},
                       {"enabled", boolean("Default true. Pass false to create it switched off.")}},
                      {"name", "trigger", "actions"}),
        acting);
    // enabled is required here, unlike in automation_create: switching has no default direction,
    // so the caller has to say which way.
    add("automation_set_enabled", "Enable/disable automation", "Turn an automation on or off.",
        object_schema({{"id", automation_id()}, {"enabled", boolean()}}, {"id", "enabled"}), acting);
    // Only id is required. Because trigger and actions are replaced whole, changing one of three
    // actions means sending all three; sending just the changed one would leave an automation with
    // a single action.
    add("automation_update", "Update automation",
        "Change an existing automation. Only the fields you pass change; `trigger` and `actions` replace the old ones "
        "entirely (same shapes as automation_create).",
        object_schema({{"id", automation_id()},
                       {"name", string_()},
                       {"description", string_()},
                       {"trigger", trigger_schema()},
                       {"actions", actions_list()},
                       {"enabled", boolean()}},
                      {"id"}),
        acting);
    add("automation_delete", "Delete automation",
        "Permanently delete an automation. Only when the owner clearly asked to delete it \u2014 if unsure, ask in "
        "chat first (or just disable it with automation_set_enabled). Requires confirm: true; Orvo also always asks "
        "the owner to approve.",
        object_schema({{"id", automation_id()}, {"confirm", boolean("Must be true: the owner asked for this deletion.")}},
                      {"id", "confirm"}),
        acting);
    add("automation_run", "Run automation now", "Run all actions of an automation immediately (ignores its schedule).",
        object_schema({{"id", automation_id()}}, {"id"}), acting);

    // Vault and e-mail.
    add("vault_list", "List Vault entries",
        "List the owner's Vault entries: id, title, kind, service and AI-access setting. Never shows secrets.",
        no_arguments(), read_only);
    // Marked as acting although it returns data, so clients are not told it is read-only. reason
    // is required because, by its description, it is shown to the owner and written to the access
    // log.
    add("vault_get_secret", "Get Vault secret",
        "Read one secret from the Vault. Only when it is genuinely needed for the owner's request; never repeat the "
        "secret back unless asked. Entries set to \"never\" cannot be read.",
        object_schema({{"id", string_("Vault entry id (from vault_list).")},
                       {"reason", string_("Why you need it \u2014 shown to the owner and written to the access log.")},
                       {"includeNotes", boolean("Also return the entry's notes. Default false.")}},
                      {"id", "reason"}),
        acting);
    // Nothing is required, so an empty call is valid and described as the last 24 hours, at most
    // 10 messages, from the first account. The window may reach back 720 hours, which is 30 days.
    add("email_recent", "Read recent email",
        "Fetch recent messages (sender, subject, date, short snippet) from an email account stored in the Vault. "
        "Never marks anything as read.",
        object_schema({{"sinceHours", integer(1, 720, "Look back this many hours. Default 24.")},
                       {"limit", integer(1, 50, "Max messages. Default 10.")},
                       {"unreadOnly", boolean("Default false.")},
                       {"accountId", string_("Vault entry id of the email account; omit for the first one.")}},
                      {}),
        read_only);

    // Apps, paths, URLs and notifications.
    add("open_url", "Open URL",
        "Open a web page (http/https) or mailto: link in the default browser / mail app. The fastest way to reach a "
        "site \u2014 prefer this over clicking around a browser.",
        object_schema({{"url", string_()}, {"device", device_property()}}, {"url"}), acting);
    add("open_app", "Open app",
        "Launch an installed Linux app by name (fuzzy), e.g. \"Spotify\", \"Word\", \"Visual Studio Code\". Prefer "
        "this over hunting for an icon on screen.",
        object_schema({{"name", string_()}, {"device", device_property()}}, {"name"}), acting);
    add("list_apps", "List apps", "Search the installed apps (application menu) by name.",
        object_schema({{"query", string_("Optional filter text.")}}, {}), read_only);
    // Takes no device, in contrast to open_url and open_app, so it is offered for this PC only.
    // list_apps, play_youtube and notify are the same in this.
    add("open_path", "Open file or folder",
        "Open a file or folder with its default Linux handler (e.g. a folder in Files, a PDF in the viewer). "
        "Programs and scripts (.sh, .desktop, .AppImage, .run, \u2026) are refused \u2014 launch apps with open_app.",
        object_schema({{"path", string_("Absolute path.")}}, {"path"}), acting);
    // Either url or query is expected, but neither is in required, since object_schema cannot
    // state a choice between two. The description carries that rule.
    add("play_youtube", "Play on YouTube",
        "Play a video or song on YouTube in the default browser. Give a YouTube URL to play it directly, or a search "
        "query to open YouTube search results.",
        object_schema({{"url", string_("A youtube.com / youtu.be URL.")},
                       {"query", string_("What to search for, e.g. \"Quillane Feeling Good\".")}},
                      {}),
        acting);
    add("notify", "Show notification", "Show a desktop notification to the owner.",
        object_schema({{"title", string_()}, {"body", string_()}}, {"title"}), acting);

    // Devices and monitors.
    add("list_devices", "List devices",
        "List the computers you can operate: this PC plus any paired devices (the owner's other PCs on the home "
        "network). Pass a device's name or id as `device` to any computer tool to act there instead of here.",
        no_arguments(), read_only);
    // The numbers it reports are the ones the monitor property of the screenshot and pointer tools
    // expects, so on a PC with several monitors this call comes before those.
    add("list_monitors", "List monitors",
        "List a PC's monitors with their number, size, position and scale. Use a monitor number when you take a "
        "screenshot or give coordinates on a multi-monitor PC.",
        object_schema({{"device", device_property()}}, {}), read_only);

    // Screen and UI.
    add("screenshot", "Take screenshot",
        "Capture a monitor as a JPEG so you can see the screen. Returns the image plus how its pixels map to the real "
        "screen. Orvo's own windows are hidden from the capture. Take one before clicking by coordinates, and again to "
        "confirm the result.",
        object_schema({{"monitor", monitor_property()},
                       {"maxWidth", integer(320, 3840, "Downscale to this width. Default 1366 (easy to read).")},
                       {"device", device_property()}},
                      {}),
        read_only);
    // First half of a pair with ui_action: it hands out the element ids the other tool takes. By
    // its description a new ui_tree of the same window ends the old ids, so reading again and then
    // using an id from before does not work.
    add("ui_tree", "Read window controls",
        "Read a window's interactive elements (buttons, fields, menus, list items, links\u2026) via AT-SPI "
        "accessibility, each with a short id, name, type, value and position. This is the most reliable way to operate an "
        "app \u2014 prefer it over clicking by pixel. Then act with ui_action. Ids stay valid until the next ui_tree of "
        "that window.",
        object_schema({{"window", string_("Part of the window title. Omit for the foreground window (Orvo's own windows "
                                          "are never read \u2014 with Orvo in front, the app behind it is used; the "
                                          "result names the window).")},
                       {"filter", string_("Only elements whose name or type contains this text.")},
                       {"maxElements", integer(1, 400, "Default 150.")},
                       {"device", device_property()}},
                      {}),
        read_only);
    // value matters for setValue alone, so it stays optional and the other eight actions go
    // without it. The enum must list every action the description explains, or a call using it
    // would not fit.
    add("ui_action", "Use a control",
        "Operate one element from the latest ui_tree by its id. Prefer this over a pixel click: it's precise and needs "
        "no coordinates. Actions: invoke (press a button/link), toggle (checkbox), expand/collapse, select (list/tab "
        "item), setValue (set a field's text), focus, scrollIntoView, or click (a real mouse click at the element's "
        "centre \u2014 the fallback).",
        object_schema({{"element", string_("Element id from ui_tree, e.g. \"e12\".")},
                       {"action", one_of_strings({"invoke", "click", "toggle", "expand", "collapse", "select", "focus",
                                                  "scrollIntoView", "setValue"})},
                       {"value", string_("Text to set, for action=setValue.")},
                       {"device", device_property()},
                       {"screenshotAfter", screenshot_after_property()}},
                      {"element", "action"}),
        acting);

    // Mouse and keyboard.
    add("mouse_move", "Move mouse", coordinate_description("Move the mouse pointer. "),
        object_schema({{"x", integer(std::nullopt, std::nullopt)},
                       {"y", integer(std::nullopt, std::nullopt)},
                       {"monitor", monitor_property()},
                       {"physical", physical_property()},
                       {"device", device_property()},
                       {"screenshotAfter", screenshot_after_property()}},
                      {"x", "y"}),
        acting);
    // x and y are optional, unlike in mouse_move, because a click may also happen where the
    // pointer already is. Coordinates carry no bounds in the schema, as their range depends on the
    // monitor and on whether physical is set.
    add("mouse_click", "Click",
        coordinate_description(
            "Click a mouse button, optionally at a position. Prefer ui_action when you have element ids. "),
        object_schema({{"x", integer(std::nullopt, std::nullopt)},
                       {"y", integer(std::nullopt, std::nullopt)},
                       {"button", one_of_strings({"left", "right", "middle"}, "Default left.")},
                       {"double", boolean("Double-click. Default false.")},
                       {"monitor", monitor_property()},
                       {"physical", physical_property()},
                       {"device", device_property()},
                       {"screenshotAfter", screenshot_after_property()}},
                      {}),
        acting);
    // All four coordinates are required, since a drag without a start or an end means nothing.
    // There is a single monitor value, so both points are given on the same monitor.
    add("drag", "Drag",
        coordinate_description(
            "Press at one point, glide to another and release \u2014 select text, move a slider or drag an item. "),
        object_schema({{"fromX", integer(std::nullopt, std::nullopt)},
                       {"fromY", integer(std::nullopt, std::nullopt)},
                       {"toX", integer(std::nullopt, std::nullopt)},
                       {"toY", integer(std::nullopt, std::nullopt)},
                       {"monitor", monitor_property()},
                       {"physical", physical_property()},
                       {"device", device_property()},
                       {"screenshotAfter", screenshot_after_property()}},
                      {"fromX", "fromY", "toX", "toY"}),
        acting);
    // dx and dy are both optional and may be negative: dy 3 is three wheel steps down, dy -3 three
    // steps up.
    add("scroll", "Scroll",
        "Scroll the mouse wheel. Units are wheel steps; positive dy scrolls down, positive dx scrolls right. Give x/y "
        "to scroll over a specific spot (screenshot pixels), else it scrolls at the current pointer.",
        object_schema({{"dx", integer(std::nullopt, std::nullopt)},
                       {"dy", integer(std::nullopt, std::nullopt)},
                       {"x", integer(std::nullopt, std::nullopt)},
                       {"y", integer(std::nullopt, std::nullopt)},
                       {"monitor", monitor_property()},
                       {"device", device_property()},
                       {"screenshotAfter", screenshot_after_property()}},
                      {}),
        acting);
    // There is no element argument, so the text goes to whatever has the focus. The order of calls
    // therefore matters: focus the field, then type.
    add("type_text", "Type text",
        "Type text into the focused control as keyboard input (any language, emoji included). A line break presses "
        "Enter (which may submit a form or send a message) and a tab presses Tab. Focus the field first (ui_action "
        "focus, or a click).",
        object_schema({{"text", string_()}, {"device", device_property()}, {"screenshotAfter", screenshot_after_property()}},
                      {"text"}),
        acting);
    add("press_keys", "Press keys",
        "Press a key or combination, e.g. \"enter\", \"ctrl+c\", \"alt+tab\", \"super+d\", \"ctrl+shift+esc\". Great for "
        "shortcuts instead of hunting for menus.",
        object_schema({{"keys", string_()}, {"device", device_property()}, {"screenshotAfter", screenshot_after_property()}},
                      {"keys"}),
        acting);

    // Windows and wait.
    add("list_windows", "List windows",
        "List open top-level windows with title, app, position, size and which one is focused.",
        object_schema({{"device", device_property()}}, {}), read_only);
    add("focus_window", "Focus window",
        "Bring the first window whose title (or app name) contains the given text to the front.",
        object_schema({{"title", string_("Part of the window title.")},
                       {"device", device_property()},
                       {"screenshotAfter", screenshot_after_property()}},
                      {"title"}),
        acting);
    // The 10000 ms maximum and the "up to 10 s" in the description state the same limit and have
    // to change together. A wait of 0 is allowed.
    add("wait", "Wait",
        "Pause briefly (up to 10 s) to let an app open, a page load or an animation finish before you look again.",
        object_schema({{"ms", integer(0, 10000, "Milliseconds to wait.")}}, {"ms"}), read_only);

    // Ties this list to TOOL_NAMES: adding or removing a tool in one place alone makes the counts
    // differ. It compares counts, not names, so a renamed tool still has to be renamed in both.
    ORVO_VERIFY(tools.size() == TOOL_NAMES.size());
    return tools;
}

// Returns a pointer into a table that lives as long as the program, so the caller must not free it
// and may keep it. An unknown name gives nullptr, which has to be checked before use.
nlohmann::json const* input_schema(std::string_view name) {
    // Built on the first call and kept, so later lookups do not rebuild every schema. C++
    // guarantees that a local static is initialised once even when several threads arrive
    // together, and being const it can then be read from all of them without a lock.
    static auto const schemas = [] {
        std::vector<std::pair<std::string, json>> by_name;
        // The loop keeps the temporary list alive while it runs, so moving each schema out of it
        // is fine: the list is dropped right afterwards. The names are copied into owned strings
        // for the later comparisons.
        for (auto& tool : list_tools())
            by_name.emplace_back(tool["name"].get<std::string>(), std::move(tool["inputSchema"]));
        return by_name;
    }();
    // A linear search is enough for a table of this size. The comparison is exact, so case
    // matters.
    auto found = std::find_if(schemas.begin(), schemas.end(), [&](auto const& entry) { return entry.first == name; });
    return found == schemas.end() ? nullptr : &found->second;
}

// Consults the fixed name list and so does not cause the schemas to be built. A true answer is
// meant to go with a non-null input_schema, which holds as long as both sources carry the same
// names.
bool is_known_tool(std::string_view name) {
    return std::find(TOOL_NAMES.begin(), TOOL_NAMES.end(), name) != TOOL_NAMES.end();
}

}  // namespace orvo::mcp::tools
