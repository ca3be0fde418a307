#include "automations/model.h"

#include <array>

#include <fmt/core.h>

#include "common/json_record.h"

namespace orvo::automations {
namespace {

using json_doc::Node;
using json_record::Codec;
using json_record::member;
using json_record::Need;
using json_record::Table;
using ojson = nlohmann::ordered_json;

// Refusals are placed where the value starts; a trigger or action may also come as an array of its type
// and its fields in table order.
constexpr json_record::Wording wording{.quote_scalars = true, .array_form = true};

Codec<std::string> const text = json_record::text();
Codec<std::optional<std::string>> const optional_text = json_record::optional(text);
Codec<bool> const flag = json_record::boolean();

constexpr std::array<std::string_view, 3> trigger_types{"daily", "onStartup", "interval"};
constexpr std::array<std::string_view, 7> action_types{"alarm",  "playYoutube",   "openUrl", "notify",
                                                       "askMivor", "emailBriefing", "launchApp"};

// One table per variant, in the variant's index order.
template <class T>
Table<T> variant_table(std::string_view expected, std::vector<json_record::Field<T>> fields) {
    return Table<T>{expected, wording, std::move(fields)};
}

Table<DailyTrigger> const& daily_table() {
    using D = DailyTrigger;
    static auto const table = variant_table<D>(
        "struct variant AutomationTrigger::Daily",
        {member("time", &D::time, text, Need::Required),
         member("days", &D::days, json_record::list(json_record::unsigned_as<std::uint8_t>("u8")), Need::Required)});
    return table;
}
Table<StartupTrigger> const& startup_table() {
    static auto const table = variant_table<StartupTrigger>("unit variant AutomationTrigger::OnStartup", {});
    return table;
}
Table<IntervalTrigger> const& interval_table() {
    using I = IntervalTrigger;
    static auto const table = variant_table<I>(
        "struct variant AutomationTrigger::Interval",
        {member("minutes", &I::minutes, json_record::unsigned_as<std::uint32_t>("u32"), Need::Required)});
    return table;
}

Table<AlarmAction> const& alarm_table() {
    static auto const table = variant_table<AlarmAction>(
        "struct variant AutomationAction::Alarm", {member("label", &AlarmAction::label, text, Need::Required)});
    return table;
}
Table<PlayYoutubeAction> const& youtube_table() {
    using P = PlayYoutubeAction;
    static auto const table = variant_table<P>(
        "struct variant AutomationAction::PlayYoutube",
        {member("url", &P::url, text, Need::Required), member("title", &P::title, text, Need::Required)});
    return table;
}
Table<OpenUrlAction> const& open_url_table() {
    static auto const table = variant_table<OpenUrlAction>(
        "struct variant AutomationAction::OpenUrl", {member("url", &OpenUrlAction::url, text, Need::Required)});
    return table;
}
Table<NotifyAction> const& notify_table() {
    using N = NotifyAction;
    static auto const table = variant_table<N>(
        "struct variant AutomationAction::Notify",
        {member("title", &N::title, text, Need::Required), member("body", &N::body, text, Need::Required)});
    return table;
}
Table<AskAction> const& ask_table() {
    using A = AskAction;
    static auto const table = variant_table<A>(
        "struct variant AutomationAction::AskMivor",
        {member("prompt", &A::prompt, text, Need::Required), member("speak", &A::speak, flag, Need::Required)});
    return table;
}
Table<EmailBriefingAction> const& email_table() {
    using E = EmailBriefingAction;
    static auto const table = variant_table<E>(
        "struct variant AutomationAction::EmailBriefing",
        {member("vaultEntryId", &E::vault_entry_id, optional_text),
         member("maxEmails", &E::max_emails, json_record::unsigned_as<std::uint32_t>("u32"), Need::Required)});
    return table;
}
Table<LaunchAppAction> const& launch_table() {
    static auto const table = variant_table<LaunchAppAction>(
        "struct variant AutomationAction::LaunchApp", {member("app", &LaunchAppAction::app, text, Need::Required)});
    return table;
}

// Each variant's table, chosen by its type.
Table<DailyTrigger> const& table_for(DailyTrigger const*) { return daily_table(); }
Table<StartupTrigger> const& table_for(StartupTrigger const*) { return startup_table(); }
Table<IntervalTrigger> const& table_for(IntervalTrigger const*) { return interval_table(); }
Table<AlarmAction> const& table_for(AlarmAction const*) { return alarm_table(); }
Table<PlayYoutubeAction> const& table_for(PlayYoutubeAction const*) { return youtube_table(); }
Table<OpenUrlAction> const& table_for(OpenUrlAction const*) { return open_url_table(); }
Table<NotifyAction> const& table_for(NotifyAction const*) { return notify_table(); }
Table<AskAction> const& table_for(AskAction const*) { return ask_table(); }
Table<EmailBriefingAction> const& table_for(EmailBriefingAction const*) { return email_table(); }
Table<LaunchAppAction> const& table_for(LaunchAppAction const*) { return launch_table(); }

template <class V, std::size_t I = 0>
Result<V> read_alternative(std::size_t index, Node const& fields) {
    if constexpr (I + 1 < std::variant_size_v<V>) {
        if (index != I) return read_alternative<V, I + 1>(index, fields);
    }
    using T = std::variant_alternative_t<I, V>;
    return V(TRY(json_record::read(fields, table_for(static_cast<T const*>(nullptr)))));
}

template <std::size_t N>
std::string expected_list(std::array<std::string_view, N> const& names) {
    std::string out;
    for (auto name : names) out += (out.empty() ? "`" : ", `") + std::string(name) + "`";
    return out;
}

// The object (or array) form of a tagged record: `type` names the variant, its fields stand beside it.
template <class V, std::size_t N>
Result<V> read_tagged(Node const& node, std::string_view what, std::array<std::string_view, N> const& names) {
    Node const* type = nullptr;
    Node fields;
    if (node.kind == Node::Kind::Array) {
        if (node.items.empty()) return json_doc::error_at(node, "missing field `type`");
        type = &node.items.front();
        fields = node;
        fields.items.erase(fields.items.begin());
    } else if (node.kind == Node::Kind::Object) {
        for (std::size_t m = 0; m < node.members.size(); ++m) {
            if (node.members[m].first != "type") continue;
            if (type) {
                auto at = m < node.key_starts.size() ? node.key_starts[m] : node.start;
                return json_doc::error_at(at, "duplicate field `type`");
            }
            type = &node.members[m].second;
        }
        if (!type) return json_doc::error_at(node, "missing field `type`");
        fields = node;
    } else {
        return json_record::invalid_type(node, fmt::format("internally tagged enum {}", what), wording);
    }
    if (type->kind != Node::Kind::String)
        return json_record::invalid_type(*type, "variant identifier", wording);
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == type->string) return read_alternative<V>(i, fields);
    return json_doc::error_at(*type, fmt::format("unknown variant `{}`, expected one of {}", type->string,
                                                  expected_list(names)));
}

template <class T>
ojson write_tagged(std::string_view type, T const& record, Table<T> const& table) {
    ojson out = ojson::object();
    out["type"] = std::string(type);
    auto fields = json_record::write(record, table);
    for (auto& [key, value] : fields.items()) out[key] = value;
    return out;
}

Codec<Trigger> trigger_codec() {
    return {[](Node const& n, json_record::Wording const&) { return read_trigger(n); },
            [](Trigger const& t) { return to_json(t); }};
}
Codec<Action> action_codec() {
    return {[](Node const& n, json_record::Wording const&) { return read_action(n); },
            [](Action const& a) { return to_json(a); }};
}

Table<AutomationRun> const& run_table() {
    using R = AutomationRun;
    static Table<R> const table{"struct AutomationRun",
                                {.quote_scalars = true},
                                {member("at", &R::at, text, Need::Required),
                                 member("status", &R::status, text, Need::Required),
                                 member("message", &R::message, text, Need::Required),
                                 member("durationMs", &R::duration_ms,
                                        json_record::unsigned_integer(UINT64_MAX, "u64"), Need::Required),
                                 member("localAt", &R::local_at, optional_text, Need::WrittenWhenSet)}};
    return table;
}

Table<Automation> const& automation_table() {
    using A = Automation;
    static Table<A> const table{
        "struct Automation",
        {.quote_scalars = true},
        {member("id", &A::id, text, Need::Required), member("name", &A::name, text, Need::Required),
         member("description", &A::description, text), member("enabled", &A::enabled, flag, Need::Required),
         member("trigger", &A::trigger, trigger_codec(), Need::Required),
         member("actions", &A::actions, json_record::list(action_codec()), Need::Required),
         member("createdAt", &A::created_at, text, Need::Required),
         member("updatedAt", &A::updated_at, text, Need::Required),
         member("lastRun", &A::last_run, json_record::optional(json_record::record(run_table))),
         member("nextRun", &A::next_run, optional_text), member("template", &A::template_id, optional_text),
         member("nextRunLocal", &A::next_run_local, optional_text, Need::WrittenWhenSet)}};
    return table;
}

Codec<std::vector<Automation>> const file_codec = json_record::list(json_record::record(automation_table));

}  // namespace

std::string_view type_name(Trigger const& trigger) { return trigger_types[trigger.index()]; }
std::string_view type_name(Action const& action) { return action_types[action.index()]; }

Result<Trigger> read_trigger(Node const& node) { return read_tagged<Trigger>(node, "AutomationTrigger", trigger_types); }
Result<Action> read_action(Node const& node) { return read_tagged<Action>(node, "AutomationAction", action_types); }

Result<std::vector<Automation>> parse_file(std::string_view text) {
    auto node = TRY(json_record::parse_unique(text));
    return file_codec.read(node, {.quote_scalars = true});
}

Result<Automation> read_automation(Node const& node) { return json_record::read(node, automation_table()); }
Result<Automation> read_automation(nlohmann::json const& value) { return read_automation(json_doc::from_json(value)); }

ojson to_json(Trigger const& trigger) {
    return std::visit([&](auto const& t) { return write_tagged(type_name(trigger), t, table_for(&t)); }, trigger);
}

ojson to_json(Action const& action) {
    return std::visit([&](auto const& a) { return write_tagged(type_name(action), a, table_for(&a)); }, action);
}

ojson to_json(AutomationRun const& run) { return json_record::write(run, run_table()); }

ojson to_json(Automation const& automation) { return json_record::write(automation, automation_table()); }
ojson to_json(std::vector<Automation> const& automations) { return file_codec.write(automations); }

std::string render_file(std::vector<Automation> const& automations) {
    return to_json(automations).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

RunSummary summarize_run(std::vector<ActionOutcome> const& outcomes) {
    if (outcomes.empty()) return {"skipped", "No actions to run", ""};
    static constexpr std::array<std::string_view, 3> words{"ok", "skipped", "failed"};
    RunSummary summary;
    std::vector<ActionOutcome const*> failed;
    bool all_skipped = true;
    std::string ok_messages;
    for (auto const& outcome : outcomes) {
        if (!summary.details.empty()) summary.details += '\n';
        summary.details += fmt::format("{}: {} \u2014 {}", outcome.label, words[static_cast<int>(outcome.state)],
                                       outcome.message);
        if (outcome.state == ActionOutcome::State::Failed) failed.push_back(&outcome);
        if (outcome.state != ActionOutcome::State::Skipped) all_skipped = false;
        if (outcome.state == ActionOutcome::State::Ok)
            ok_messages += (ok_messages.empty() ? "" : " \u00B7 ") + outcome.message;
    }
    if (!failed.empty()) {
        summary.status = "error";
        summary.message = failed.size() == 1 ? failed[0]->message
                                             : fmt::format("{} (and {} more problems)", failed[0]->message,
                                                           failed.size() - 1);
    } else if (all_skipped) {
        summary.status = "skipped";
        summary.message = outcomes.front().message;
    } else {
        summary.status = "success";
        summary.message = std::move(ok_messages);
    }
    return summary;
}

std::string format_mail_list(std::vector<MailLine> const& messages) {
    std::string out;
    for (auto const& message : messages) {
        std::string name = message.from;
        if (auto cut = message.from.find(" <"); cut != std::string::npos && cut != 0) {
            std::string_view part(message.from.data(), cut);
            while (!part.empty() && part.front() == '"') part.remove_prefix(1);
            while (!part.empty() && part.back() == '"') part.remove_suffix(1);
            name = std::string(part);
        }
        if (!out.empty()) out += '\n';
        out += fmt::format("\u2022 {} \u2014 {}", name, message.subject);
    }
    return out;
}

}  // namespace orvo::automations
