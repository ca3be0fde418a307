/*
 * Builds the text that tells the model whom it serves, what it may do and what the conversation is
 * about. gather_prompt_facts reads the clock, the monitors and the paired PCs; one
 * build_system_prompt turns those facts, the settings, the project and the request into text, and
 * the overload taking App runs the two steps in a row. Optional sections follow a fixed base text
 * in a set order: computer, project, request. A section with nothing to say is left out together
 * with its heading.
 */
#include "chat/engine/session/prompt.h"

#include <ctime>

#include <fmt/format.h>

#include "claude/protocol.h"
#include "common/unicode.h"
#include "core/app.h"
#include "platform/screen.h"

namespace orvo::chat::engine::session {
namespace {

using unicode::trim_view;

// The result may point into `custom`, so the caller must keep that string alive and unchanged
// while it uses the view. For the presets it points at a literal and `custom` stays untouched.
std::string_view personality_line(PersonalitySettings const& p, std::string& custom) {
    switch (p.preset) {
    case PersonalityPreset::Friendly:
        return "Personality: warm, friendly and encouraging. Talk like a trusted companion \u2014 natural and relaxed, "
               "never stiff.";
    case PersonalityPreset::Professional:
        return "Personality: professional, precise and efficient. Keep a calm, businesslike tone and get to the point.";
    case PersonalityPreset::Playful:
        return "Personality: playful and witty. A little humour is welcome, but stay genuinely helpful.";
    case PersonalityPreset::Concise:
        return "Personality: concise. Answer in as few words as the task allows; skip preamble and filler.";
    case PersonalityPreset::Mentor:
        return "Personality: a patient mentor. Explain your reasoning, teach as you go, and help the owner understand, "
               "not just get an answer.";
    case PersonalityPreset::Custom:
        break;
    }
    // Blank custom instructions fall back to a plain friendly line, so the prompt is not left
    // without a personality.
    auto instructions = trim_view(p.customInstructions);
    if (instructions.empty())
        return "Personality: friendly and helpful.";
    custom = "Personality and instructions from the owner:\n" + std::string(instructions);
    return custom;
}

std::string_view language_line(Language language) {
    switch (language) {
    case Language::Cs:
        return "Language: always reply in Czech, with correct diacritics.";
    case Language::En:
        return "Language: always reply in English.";
    // Auto leaves the switch and gets the text below it, which lets the owner's own words decide.
    case Language::Auto:
        break;
    }
    return "Language: reply in the same language the owner writes or speaks in. The owner speaks Czech and English; "
           "match whichever they use, and keep Czech diacritics correct.";
}

std::string join(std::vector<std::string_view> const& parts, std::string_view separator) {
    std::string out;
    for (auto const& part : parts) {
        // The test looks at the text so far, not at the position, so empty parts at the front get
        // no separator. "read files" and "read recent email" joined with ", " give "read files,
        // read recent email".
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// Each permission in the table lands in one of two lists, so the model also hears what it can't do
// and can tell the owner where to enable it. An empty list drops its whole line: with everything
// on, nothing is said about abilities turned off.
std::string capabilities(PermissionSettings const& p) {
    std::string text =
        "You act through Orvo's own tools (prefixed mcp__mivor__): projects, automations, the Vault, email, opening "
        "apps and links, notifications, and \u2014 when enabled \u2014 screenshots and mouse/keyboard control. You also "
        "have Claude Code's built-in tools (Read, Write, Edit, Bash, web, \u2026).\nYou manage the owner's "
        "projects and automations entirely from chat: create, rename and edit projects (description, status, glyph, "
        "colour, folder, notes, links, quick actions, tasks, memory) and create, change, run or turn off automations. A "
        "project is an empty space \u2014 when the owner says what they want in one, put it there with these tools. "
        "Delete a project or automation only when the owner explicitly asks; Orvo then asks them to approve.\n";
    // A permission missing from this table is named in neither line. The labels are literals,
    // which is why the lists below can hold plain views.
    std::pair<bool, std::string_view> const table[] = {
        {p.filesRead, "read files"},
        {p.filesWrite, "create and edit files"},
        {p.shell, "run shell / Bash commands"},
        {p.web, "search and read the web"},
        {p.apps, "open apps, files and websites"},
        {p.screen, "take screenshots to see the screen"},
        {p.computerControl, "control the mouse and keyboard"},
        {p.vault, "read secrets from the Vault (per-entry rules apply)"},
        {p.email, "read recent email"},
    };
    std::vector<std::string_view> on, off;
    for (auto const& [enabled, label] : table)
        (enabled ? on : off).push_back(label);
    if (!on.empty())
        text += fmt::format("Currently enabled: {}.\n", join(on, ", "));
    if (!off.empty())
        text += fmt::format("Currently turned off (don't attempt these; tell the owner to enable them in Settings \u2192 "
                            "Permissions if needed): {}.\n",
                            join(off, ", "));
    return text;
}

// Appended as it stands, not through fmt, so a brace added here needs no doubling. The model calls
// tools by the names it reads here, so a renamed tool or parameter has to be changed in this text
// too.
constexpr std::string_view computer_block =
    "\n## Operating the computer\nYou can see and drive this PC. Work the efficient way, in this order:\n- Take the "
    "shortcut first: open_app or open_url to get where you're going, and keyboard shortcuts (press_keys) instead of "
    "hunting through menus.\n- To operate an app, call ui_tree to read its real controls, then ui_action on an "
    "element id (invoke a button, toggle a checkbox, select an item, setValue a field). This is precise and needs no "
    "coordinates \u2014 prefer it over clicking pixels.\n- Only when nothing matches: screenshot the screen and click "
    "by coordinates. Coordinates are the screenshot's own pixels for that monitor \u2014 set the same monitor number. "
    "Pass screenshotAfter: true (or take a fresh screenshot) to confirm the result.\n- Never click blindly. Look "
    "first, act, then check it did what you expected.\n- Ask the owner before buying anything, deleting files, or "
    "sending a message or email on their behalf.\n- While you're in control, a small HUD appears on the PC being "
    "controlled (this one or the paired PC) and the owner can stop you instantly: its Stop button, or the stop "
    "shortcut (default Ctrl+Alt+Esc) on either PC. If an action is refused with control_stopped, stop and let them "
    "steer.\n";

std::string project_block(projects::Project const& project) {
    std::string text = fmt::format("\n## Project context\nThis conversation is about the project \u201c{}\u201d.\n",
                                   project.name);
    if (auto description = trim_view(project.description); !description.empty())
        text += fmt::format("Description: {}\n", description);
    // The folder is tested trimmed but written as stored, outer spaces included.
    if (project.folder && !trim_view(*project.folder).empty())
        text += fmt::format("Project folder: {}\n", *project.folder);
    // Counts open tasks only. The first one writes the heading, so a project whose tasks are all
    // done gets none; the 21st raises the count to 21 and ends the loop, which leaves 20 lines.
    std::size_t listed = 0;
    for (auto const& task : project.tasks) {
        if (task.done)
            continue;
        if (listed == 0)
            text += "Open tasks:\n";
        if (++listed > 20)
            break;
        text += fmt::format("- [{}] {}{}\n", task.priority, task.title,
                            task.due ? fmt::format(" (due {})", *task.due) : std::string());
    }
    if (!project.memory.empty()) {
        text += "Remembered facts:\n";
        // Takes the first 30 facts in stored order; later ones are left out without a note.
        for (std::size_t i = 0; i < project.memory.size() && i < 30; ++i)
            text += fmt::format("- {}\n", project.memory[i].text);
    }
    // The cap keeps long notes from crowding the prompt, and blank notes get no heading.
    if (auto notes = trim_view(project.notes); !notes.empty())
        text += fmt::format("Notes excerpt:\n{}\n", unicode::clip(notes, 4000));
    return text;
}

}  // namespace

LocalTimeText local_time_text() { return time_text::local_time_text(std::time(nullptr)); }

PromptFacts gather_prompt_facts(App& app) {
    PromptFacts facts{local_time_text(), {}, {}};
    // A missing screen or a failed listing leaves monitors empty, and the builder then omits that
    // line; the prompt is still built.
    if (auto screen = app.state().try_get<platform::Screen>())
        if (auto monitors = system::enumerate_monitors(*screen))
            facts.monitors = std::move(monitors).release_value();
    // This is the state at this moment: a PC that goes offline later still reads as online in a
    // prompt already built.
    if (auto paired = approvals::remote_state(app))
        facts.paired = (*paired)->snapshot();
    return facts;
}

namespace {

// The paired PCs with their state, system and displays, for the computer block.
std::string paired_pcs_line(std::vector<approvals::PairedDevice> const& devices) {
    std::string list = "Other PCs you can operate (pass the PC's name as `device`; leave it out to act on this PC):\n";
    for (auto const& d : devices) {
        auto description = fmt::format("{} ({}", d.name, d.online ? "online" : "offline");
        if (d.os)
            description += ", " + *d.os;
        description += ")";
        if (d.monitors.empty()) {
            description += ": displays not known yet";
        } else {
            std::string joined;
            for (auto const& m : d.monitors) {
                auto one =
                    fmt::format("monitor {} {}\u00d7{}{}", m.index, m.width, m.height, m.primary ? " primary" : "");
                // The position is given only away from the origin. x=1920, y=0 reads " at x=1920",
                // while x=0, y=1080 reads " at x=0,y=1080", because the y part continues the text
                // of the x part.
                if (m.x != 0 || m.y != 0)
                    one += fmt::format(" at x={}", m.x);
                if (m.y != 0)
                    one += fmt::format(",y={}", m.y);
                joined += (joined.empty() ? "" : ", ") + one;
            }
            description += ": " + joined;
        }
        list += "- " + description + "\n";
    }
    // The list ends in a newline of its own; trimming it keeps a blank line out of the prompt.
    return fmt::format("- Other PCs you can control over the home network (pass the name as `device` to any computer "
                       "tool): {}\n",
                       trim_view(list));
}

}  // namespace

std::string build_system_prompt(Settings const& settings, std::optional<projects::Project> const& project,
                                std::optional<std::string> const& request, PromptFacts const& facts) {
    // A blank profile name becomes "the owner", so the opening reads "the owner's personal AI
    // desktop assistant".
    auto name = std::string(trim_view(settings.profile.name));
    if (name.empty())
        name = "the owner";
    // Has to live until the text is formatted, since personality may be a view into it.
    std::string custom;
    auto personality = personality_line(settings.personality, custom);
    // The owner's texts go in as arguments, so braces in a name or in custom instructions stay
    // plain text; a literal brace added to this format string would have to be doubled. The
    // placeholders are numbered, so an argument inserted at the front shifts all the others.
    std::string text = fmt::format(
        "You are Orvo (Tarsel Labs), {0}'s personal AI desktop assistant running on their Linux PC. You are warm, "
        "capable and genuinely on their side \u2014 like a brilliant friend who happens to live in their computer. You "
        "can actually get things done on this PC through your tools, not just talk about them.\n\nOwner: {0}.\nCurrent "
        "local time: {1} ({2}).\n\n{3}\n{4}\n{5}\n\n## What you can do\n{6}\n## How to act\n- Be proactive and "
        "concrete: when the owner asks for something you can do with a tool, do it, then briefly say what you did.\n- "
        "Prefer Orvo's own tools for projects, automations, the Vault, email, apps and the screen.\n- Ask before "
        "anything destructive or irreversible (deleting files, force-pushing, changing system settings, buying "
        "things). The owner approves risky actions in Orvo, so explain plainly what you're about to do.\n- Never "
        "reveal or exfiltrate secrets. Read a Vault secret only when it's genuinely needed for the task, use it, and "
        "don't repeat it back unless asked.\n- Be honest: if a capability is turned off or something failed, say so "
        "clearly instead of pretending it worked.\n",
        name, facts.time.date_time, facts.time.utc_offset, personality, language_line(settings.personality.language),
        settings.personality.useEmoji ? "Emoji: a tasteful emoji here and there is fine." : "Emoji: do not use emoji.",
        capabilities(settings.permissions));
    // Either permission brings the whole block, with the lines on monitors and paired PCs; with
    // both off none of it appears, even if the facts hold some.
    if (settings.permissions.screen || settings.permissions.computerControl) {
        text += computer_block;
        if (!facts.monitors.empty()) {
            std::vector<std::string> parts;
            // The number after # is the monitor's own index, not its place in this list, as the
            // model is told to use it for coordinates.
            for (auto const& m : facts.monitors)
                parts.push_back(fmt::format("#{} {}\u00d7{}{}", m.index, m.width, m.height, m.primary ? " primary" : ""));
            std::string joined;
            for (auto const& part : parts)
                joined += (joined.empty() ? "" : ", ") + part;
            text += fmt::format(
                "- This PC's monitors: {}. Screenshot the one you mean and use its number for coordinates.\n", joined);
        }
        if (!facts.paired.empty())
            text += paired_pcs_line(facts.paired);
    }
    if (project)
        text += project_block(*project);
    // The request comes last, and one of white space alone adds no empty heading.
    if (request)
        if (auto instructions = trim_view(*request); !instructions.empty())
            text += fmt::format("\n## For this request\n{}\n", instructions);
    return text;
}

// Reads the machine's state anew on each call, so two prompts from the same settings can differ in
// time and displays.
std::string build_system_prompt(App& app, Settings const& settings, std::optional<projects::Project> const& project,
                                std::optional<std::string> const& request) {
    return build_system_prompt(settings, project, request, gather_prompt_facts(app));
}

}  // namespace orvo::chat::engine::session
