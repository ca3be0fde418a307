/*
 * Keeps the briefings in one JSON file in the data folder, newest first, and announces each stored
 * one by an event. A change reads the whole list, alters it and writes it back while `file_lock`
 * is held, so two callers cannot lose each other's entry. `load` reports a damaged file as an
 * empty list with a flag, and `store` looks at that flag before it overwrites anything. The
 * desktop notification and the log entry for a dismissed alarm work without this file.
 */
#include "automations/briefings.h"

#include <cerrno>

#include "automations/runlog.h"
#include "automations/store.h"
#include "common/json_record.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/unicode.h"
#include "common/uuid.h"
#include "core/app.h"
#include "core/clock.h"
#include "settings/settings.h"
#include "storage/bounded_read.h"
#include "storage/store_bounds.h"
#include "storage/write_atomic.h"
#include "system/notify.h"

namespace orvo::automations::briefings {
namespace {

namespace fs = std::filesystem;
using json_record::member;
using json_record::Need;
using json_record::Table;

Table<Briefing> const& briefing_table() {
    using B = Briefing;
    static auto const text = json_record::text();
    static Table<B> const table{"struct Briefing",
                                {},
                                {member("id", &B::id, text, Need::Required),
                                 member("automationId", &B::automation_id, json_record::optional(text)),
                                 member("title", &B::title, text, Need::Required),
                                 member("body", &B::body, text, Need::Required),
                                 member("createdAt", &B::created_at, text, Need::Required)}};
    return table;
}

auto const list_codec = json_record::list(json_record::record(briefing_table));

}  // namespace

nlohmann::ordered_json to_json(Briefing const& briefing) { return json_record::write(briefing, briefing_table()); }
nlohmann::ordered_json to_json(std::vector<Briefing> const& briefings) { return list_codec.write(briefings); }

Loaded load(fs::path const& data_dir) {
    auto bytes = storage::read_bounded(data_dir / file_name, storage::bounds::briefings);
    // A missing file is simply an empty list and is not flagged; other read errors are, so that
    // `store` moves the file aside first.
    if (!bytes && bytes.error().os_error() == ENOENT) return {};
    auto unreadable = [](AppError const& error) {
        log::error(log_target, "briefings.json is unreadable ({}); starting with an empty list", error.text());
        return Loaded{{}, true};
    };
    if (!bytes) return unreadable(bytes.error());
    // An empty file counts as an empty list, although it would not parse as JSON.
    if (bytes->empty()) return {};
    auto node = json_record::parse_unique(*bytes);
    if (!node) return unreadable(node.error());
    auto read = list_codec.read(*node, {});
    if (!read) return unreadable(read.error());
    return {std::move(read).release_value(), false};
}

std::vector<Briefing> load_list(fs::path const& data_dir) { return load(data_dir).briefings; }

Result<void> save(fs::path const& path, std::vector<Briefing> const& briefings) {
    // Invalid UTF-8 in a title or body is written as the replacement character; with the default
    // handler `dump` would throw.
    return storage::write_atomic(path, to_json(briefings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Briefing> store(App& app, std::optional<std::string> automation_id, std::string title, std::string body) {
    Briefing briefing{uuid_v4(), std::move(automation_id), std::move(title), std::move(body),
                      format_time(core::clock(app)->wall())};
    auto s = TRY(state(app));
    {
        std::lock_guard lock(s->file_lock);
        auto path = s->data_dir / file_name;
        auto loaded = load(s->data_dir);
        // The unreadable file may be all the owner has: it goes aside before a new list replaces it.
        if (loaded.unreadable && !s->set_aside(path))
            return AppError::io_text("briefings.json could not be read and could not be moved aside");
        // A copy goes in at the front, as `briefing` is still needed for the event and the result.
        // Cutting the list at its end then drops the oldest entries.
        loaded.briefings.insert(loaded.briefings.begin(), briefing);
        if (loaded.briefings.size() > keep) loaded.briefings.resize(keep);
        TRY(save(path, loaded.briefings));
    }
    // Reached only after a successful save, and outside the block, so the file lock is already
    // released when the event goes out.
    emit_logged(app, ready_event, to_json(briefing), log_target);
    return briefing;
}

// Gives the first line that has text, trimmed: "\n  Done  \nMore" yields "Done". The ellipsis
// comes on top of the limit, so a cut line is `notification_chars` + 1 characters long. Text with
// nothing but blank lines gives an empty string.
std::string notification_text(std::string_view text) {
    for (auto line : split_lines(text)) {
        if (unicode::is_blank(line)) continue;
        auto trimmed = unicode::trim(line);
        if (unicode::length(trimmed) > notification_chars) return unicode::take(trimmed, notification_chars) + "\u2026";
        return trimmed;
    }
    return {};
}

void notify(App& app, std::string_view title, std::string_view text) {
    auto current = settings::get(app);
    if (!current.notifications.automationResults) return;
    system::notify(app, current.notifications.enabled, title, notification_text(text));
}

Result<std::vector<Briefing>> list(App& app) {
    auto s = TRY(state(app));
    std::lock_guard lock(s->file_lock);
    return load_list(s->data_dir);
}

Result<void> dismiss(App& app, std::string const& id) {
    auto s = TRY(state(app));
    std::lock_guard lock(s->file_lock);
    auto briefings = load_list(s->data_dir);
    auto removed = std::erase_if(briefings, [&](Briefing const& b) { return b.id == id; });
    // Writing only after a removal also spares a damaged file: `load_list` gives an empty list for
    // it, no id matches, and the file stays as it is.
    if (removed > 0) TRY(save(s->data_dir / file_name, briefings));
    return ok();
}

void dismiss_alarm(App& app, std::string const& automation_id) {
    // Kept when no automation has this id or no state is registered, so the log entry still has a
    // name.
    std::string name = "Alarm";
    if (auto s = app.state().try_get<AutomationsState>()) {
        // Held only while the name is copied out; it is released before the log entry is made.
        std::lock_guard lock(s->mutex);
        for (auto const& automation : s->automations)
            if (automation.id == automation_id) name = automation.name;
    }
    runlog::append(app, runlog::make_entry(app, automation_id, std::move(name), "info", "Alarm dismissed", std::nullopt));
}

}  // namespace orvo::automations::briefings
