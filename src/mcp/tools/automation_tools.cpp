#include "mcp/tools/automation_tools.h"

#include <algorithm>

#include <fmt/core.h>

#include "approvals/grants.h"
#include "approvals/permissions.h"
#include "automations/runner.h"
#include "automations/store.h"
#include "common/json_doc.h"
#include "common/unicode.h"
#include "mcp/tools/dispatcher.h"
#include "settings/settings.h"
#include "vault/services.h"

namespace orvo::mcp::tools {
namespace {

using nlohmann::json;
using namespace automations;

constexpr std::size_t max_name_length = 80;
constexpr std::size_t max_actions = 10;
constexpr std::uint32_t max_interval = 10'080;
constexpr std::uint32_t ask_interval_floor = 30;

json run_to_value(std::optional<AutomationRun> const& run) { return run ? json(to_json(*run)) : json(nullptr); }

bool has_value(json const& args, std::string_view key) {
    auto found = args.find(key);
    return found != args.end() && !found->is_null();
}

bool is_type(json const& value, std::string_view type) {
    if (!value.is_object())
        return false;
    auto found = value.find("type");
    return found != value.end() && found->is_string() && found->get_ref<std::string const&>() == type;
}

// Exactly "HH:MM" on the 24-hour clock.
bool is_clock_time(std::string_view text) {
    auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4))
        return false;
    int hour = (text[0] - '0') * 10 + (text[1] - '0');
    int minute = (text[3] - '0') * 10 + (text[4] - '0');
    return hour <= 23 && minute <= 59;
}

ToolValue<Trigger> read_trigger_argument(json const& args) {
    auto found = args.find("trigger");
    if (found == args.end())
        return refuse(missing_argument_text("trigger"));
    json copy = *found;
    if (is_type(copy, "daily") && !copy.contains("days"))
        copy["days"] = json::array({1, 2, 3, 4, 5, 6, 7});
    auto read = read_trigger(json_doc::from_json(copy));
    if (!read)
        return refuse(fmt::format("Invalid trigger: {}. Use daily {{time, days}}, onStartup, or interval {{minutes}}.",
                                  read.error().text()));
    auto trigger = std::move(read).release_value();
    if (auto* daily = std::get_if<DailyTrigger>(&trigger)) {
        if (!is_clock_time(daily->time))
            return refuse(fmt::format("Invalid time \u201C{}\u201D \u2014 use HH:MM (24-hour).", daily->time));
        if (daily->days.empty())
            daily->days = {1, 2, 3, 4, 5, 6, 7};
        for (auto day : daily->days)
            if (day < 1 || day > 7)
                return refuse("days must use 1 = Monday \u2026 7 = Sunday.");
        std::sort(daily->days.begin(), daily->days.end());
        daily->days.erase(std::unique(daily->days.begin(), daily->days.end()), daily->days.end());
    }
    return trigger;
}

ToolValue<void> check_email_account(App& app, std::string const& id) {
    auto entry = vault::find_entry(app, id);
    if (!entry)
        return refuse(fmt::format("No Vault entry with id \u201C{}\u201D.", id));
    if (entry->kind != vault::VaultKind::Email)
        return refuse(fmt::format("Vault entry \u201C{}\u201D is not an email account.", entry->title));
    return {};
}

ToolValue<void> check_action(App& app, Action const& action) {
    auto blank = [](std::string const& text) { return unicode::is_blank(text); };
    if (auto const* alarm = std::get_if<AlarmAction>(&action)) {
        if (blank(alarm->label))
            return refuse("Alarm label must not be empty.");
    } else if (auto const* video = std::get_if<PlayYoutubeAction>(&action)) {
        if (!is_youtube_url(video->url))
            return refuse(fmt::format(
                "\u201C{}\u201D is not a YouTube URL. Use play_youtube now, or give a youtube.com/watch URL.",
                video->url));
    } else if (auto const* page = std::get_if<OpenUrlAction>(&action)) {
        if (!is_web_url(page->url))
            return refuse(fmt::format("\u201C{}\u201D is not an http(s) URL.", page->url));
    } else if (auto const* note = std::get_if<NotifyAction>(&action)) {
        if (blank(note->title))
            return refuse("Notification title must not be empty.");
    } else if (auto const* ask = std::get_if<AskAction>(&action)) {
        if (blank(ask->prompt))
            return refuse("askMivor prompt must not be empty.");
    } else if (auto const* mail = std::get_if<EmailBriefingAction>(&action)) {
        if (mail->max_emails < 1 || mail->max_emails > 50)
            return refuse("maxEmails must be between 1 and 50.");
        if (mail->vault_entry_id)
            return check_email_account(app, *mail->vault_entry_id);
    } else if (auto const* launch = std::get_if<LaunchAppAction>(&action)) {
        if (blank(launch->app))
            return refuse("launchApp needs an app name.");
    }
    return {};
}

ToolValue<std::vector<Action>> read_actions_argument(App& app, json const& args) {
    auto found = args.find("actions");
    if (found == args.end() || !found->is_array() || found->empty())
        return refuse("Give at least one action.");
    if (found->size() > max_actions)
        return refuse("At most 10 actions per automation.");
    std::vector<Action> actions;
    std::size_t number = 0;
    for (auto const& element : *found) {
        ++number;
        json copy = element;
        // Fields with a default are added only where the key is absent: a null given stays null.
        auto add = [&](char const* key, json value) {
            if (!copy.contains(key))
                copy[key] = std::move(value);
        };
        if (is_type(copy, "notify"))
            add("body", "");
        else if (is_type(copy, "playYoutube"))
            add("title", "");
        else if (is_type(copy, "askMivor"))
            add("speak", false);
        else if (is_type(copy, "emailBriefing")) {
            add("vaultEntryId", nullptr);
            add("maxEmails", 10);
        }
        auto read = read_action(json_doc::from_json(copy));
        if (!read)
            return refuse(fmt::format("Invalid action #{}: {}", number, read.error().text()));
        TRY(check_action(app, *read));
        actions.push_back(std::move(read).release_value());
    }
    return actions;
}

// The desktop tool doing the same work as an action, whose permission switch the action needs.
std::string_view permission_tool(Action const& action) {
    if (std::holds_alternative<PlayYoutubeAction>(action) || std::holds_alternative<OpenUrlAction>(action))
        return "open_url";
    if (std::holds_alternative<EmailBriefingAction>(action))
        return "email_recent";
    if (std::holds_alternative<LaunchAppAction>(action))
        return "open_app";
    return {};
}

ToolValue<Automation> find_automation(App& app, std::string const& id) {
    auto all = TRY(told(automations::list(app)));
    for (auto& automation : all)
        if (automation.id == id)
            return std::move(automation);
    return refuse(fmt::format("No automation with id \u201C{}\u201D \u2014 check automations_list.", id));
}

}  // namespace

json trigger_to_value(Trigger const& trigger) { return json(to_json(trigger)); }

json actions_to_value(std::vector<Action> const& actions) {
    auto out = json::array();
    for (auto const& action : actions)
        out.push_back(json(to_json(action)));
    return out;
}

// The file form, which already holds all eleven fields, absent ones as null.
json automation_to_value(Automation const& automation) { return json(to_json(automation)); }

ToolValue<Automation> parse_automation_input(App& app, json const& args) {
    Automation a;
    a.name = TRY(required_text_arg(args, "name"));
    if (unicode::length(a.name) > max_name_length)
        return refuse("name must be at most 80 characters.");
    a.description = optional_text_arg(args, "description").value_or("");
    a.trigger = TRY(read_trigger_argument(args));
    a.actions = TRY(read_actions_argument(app, args));
    if (auto const* interval = std::get_if<IntervalTrigger>(&a.trigger)) {
        if (interval->minutes < 1 || interval->minutes > max_interval)
            return refuse("interval minutes must be between 1 and 10080.");
        bool asks = std::any_of(a.actions.begin(), a.actions.end(),
                                [](Action const& action) { return std::holds_alternative<AskAction>(action); });
        if (asks && interval->minutes < ask_interval_floor)
            return refuse("Automations that ask Orvo may run at most every 30 minutes (they use the owner's Claude "
                          "plan).");
    }
    a.enabled = flag_arg(args, "enabled").value_or(true);
    auto settings = call_settings(app);
    for (auto const& action : a.actions) {
        auto tool = permission_tool(action);
        if (tool.empty())
            continue;
        auto needed = approvals::required_permission(settings->permissions, tool);
        if (needed && !needed->enabled)
            return refuse(fmt::format("\u201C{}\u201D is turned off in Orvo \u2192 Settings \u2192 Permissions, so an "
                                      "automation that needs it can't be saved.",
                                      needed->label));
    }
    return a;
}

ToolAnswer automations_list(App& app, json const&) {
    auto all = TRY(told(automations::list(app)));
    auto out = json::array();
    for (auto const& a : all)
        out.push_back({{"id", a.id},
                       {"name", a.name},
                       {"description", a.description},
                       {"enabled", a.enabled},
                       {"trigger", trigger_to_value(a.trigger)},
                       {"actions", actions_to_value(a.actions)},
                       {"nextRun", null_or(a.next_run)},
                       {"lastRun", run_to_value(a.last_run)}});
    return json_text_result({{"automations", std::move(out)}});
}

ToolAnswer automation_create(App& app, json const& args) {
    auto input = TRY(parse_automation_input(app, args));
    auto stored = TRY(told(automations::create(app, std::move(input))));
    return json_text_result({{"ok", true}, {"automation", automation_to_value(stored)}});
}

ToolAnswer automation_set_enabled(App& app, json const& args) {
    auto id = TRY(required_text_arg(args, "id"));
    auto enabled = flag_arg(args, "enabled");
    if (!enabled)
        return refuse(missing_argument_text("enabled"));
    auto stored = TRY(told(automations::set_enabled(app, id, *enabled)));
    return json_text_result({{"ok", true},
                             {"id", stored.id},
                             {"name", stored.name},
                             {"enabled", stored.enabled},
                             {"nextRun", null_or(stored.next_run)}});
}

ToolAnswer automation_update(App& app, json const& args) {
    auto id = TRY(required_text_arg(args, "id"));
    auto found = TRY(find_automation(app, id));
    static constexpr char const* keys[] = {"name", "description", "trigger", "actions", "enabled"};
    if (std::none_of(std::begin(keys), std::end(keys), [&](char const* key) { return has_value(args, key); }))
        return refuse("Nothing to change: pass name, description, trigger, actions or enabled.");
    // The whole automation is read again, so a stored field that breaks a rule must change with the call.
    json merged = {{"name", found.name},
                   {"description", found.description},
                   {"trigger", trigger_to_value(found.trigger)},
                   {"actions", actions_to_value(found.actions)},
                   {"enabled", found.enabled}};
    for (auto const* key : keys)
        if (has_value(args, key))
            merged[key] = args.at(key);
    auto input = TRY(parse_automation_input(app, merged));
    input.id = found.id;
    input.template_id = found.template_id;
    auto stored = TRY(told(automations::update(app, std::move(input))));
    return json_text_result({{"ok", true}, {"automation", automation_to_value(stored)}});
}

ToolAnswer automation_delete(App& app, json const& args) {
    if (flag_arg(args, "confirm") != true)
        return refuse("Deleting needs confirm: true. Make sure the owner asked for this deletion first.");
    auto id = TRY(required_text_arg(args, "id"));
    auto found = TRY(find_automation(app, id));
    if (!approvals::take_confirmation(app, "automation_delete:" + found.id))
        return refuse("Deleting needs the owner's approval in Orvo, which was not given for this request.");
    TRY(told(automations::remove(app, found.id)));
    return json_text_result({{"ok", true}, {"deleted", {{"id", found.id}, {"name", found.name}}}});
}

boost::asio::awaitable<ToolAnswer> automation_run(App& app, json args) {
    auto id = required_text_arg(args, "id");
    if (!id)
        co_return std::move(id).release_error();
    auto running = run_automation(app, std::move(id).release_value(), RunOrigin::Tool);
    auto ran = co_await std::move(running);
    if (!ran)
        co_return refuse(ran.error().text());
    co_return json_text_result({{"ok", ran->status != "error"}, {"run", json(to_json(*ran))}});
}

}  // namespace orvo::mcp::tools
