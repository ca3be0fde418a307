/*
 * Appends events to the log, reads them back and decodes their columns. An insert writes the row,
 * takes the id it returns and maps the stored row with the same mapper that other readers use. The
 * refs column goes through a strict JSON reader that reports failures as a message, which the
 * column decoders turn into a decode error for the row.
 */
#include "lab/store/events.h"

#include <fmt/core.h>

#include "common/unicode.h"
#include "common/json_parse.h"

namespace orvo::lab::store {

using events::EventLevel;
using events::LabEvent;
using events::NewEvent;

namespace {
constexpr std::string_view insert_sql =
    "INSERT INTO events (ts, session_id, task_id, agent_id, kind, level, title, detail, refs)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "RETURNING id";
constexpr std::string_view select_sql = "SELECT * FROM events WHERE id = ?1";

// Gives the member that a JSON key fills, or nullptr for a key that refs_from_json then skips. The
// keys must stay in step with that function's `known` list, or duplicates of a new key would go
// unnoticed.
std::optional<std::string>* refs_slot(Refs& refs, std::string const& key) {
    if (key == "hypothesisId") return &refs.hypothesis_id;
    if (key == "strategyId") return &refs.strategy_id;
    if (key == "strategyVersionId") return &refs.strategy_version_id;
    if (key == "backtestId") return &refs.backtest_id;
    if (key == "experimentId") return &refs.experiment_id;
    if (key == "kbId") return &refs.kb_id;
    if (key == "taskId") return &refs.task_id;
    if (key == "sessionId") return &refs.session_id;
    return nullptr;
}
}  // namespace

StoreResult<LabEvent> insert_event(LabStore& store, NewEvent event) {
    // A kind of white space alone is refused as well, but an accepted kind is stored untrimmed.
    if (unicode::trim_view(event.kind).empty())
        return LabStoreError::coded(codes::invalid_input, "An event needs a kind.");
    std::string ts = event.ts ? std::move(*event.ts) : store.now_text();
    std::optional<std::string> refs;
    // Empty refs are treated like missing ones, so both read back as no refs.
    if (event.refs && !event.refs->empty()) refs = TRY(events::write_refs(*event.refs));
    std::optional<std::string> detail;
    if (event.detail) detail = TRY(compact_json(*event.detail));

    auto& db = store.db();
    // The id is declared outside the block because it is needed after the insert statement has
    // gone out of scope.
    std::int64_t id = 0;
    {
        auto insert = TRY(db.cached(insert_sql));
        TRY(insert.bind_all(ts, event.session_id, event.task_id, event.agent_id, event.kind,
                            events::level_text(event.level), event.title, detail, refs));
        if (!TRY(insert.step())) return LabStoreError::sqlite("the insert returned no id", 21);
        id = TRY(insert.integer_at(0));
        // Finish the statement so the row is committed before it is read back.
        while (TRY(insert.step())) {
        }
    }
    auto select = TRY(db.cached(select_sql));
    TRY(select.bind(1, id));
    if (!TRY(select.step())) return LabStoreError::not_found(fmt::format("Event {}", id));
    return map_event_row(select);
}

StoreResult<bool> replace_event_detail(LabStore& store, std::int64_t id, nlohmann::json const& detail) {
    auto text = TRY(compact_json(detail));
    auto update = TRY(store.db().prepare("UPDATE events SET detail = ?1 WHERE id = ?2"));
    TRY(update.bind_all(text, id));
    // The count of changed rows tells a missing event from a replaced one.
    return TRY(update.execute()) > 0;
}

StoreResult<EventLevel> decode_event_level_column(Statement const& row) {
    return enum_column<EventLevel>(row, "level", events::event_level_names);
}

StoreResult<LabEvent> map_event_row(Statement const& row) {
    LabEvent event;
    event.id = TRY(row.integer("id"));
    event.ts = TRY(row.text("ts"));
    event.session_id = TRY(row.optional_text("session_id"));
    event.task_id = TRY(row.optional_text("task_id"));
    event.agent_id = TRY(row.optional_text("agent_id"));
    event.kind = TRY(row.text("kind"));
    event.level = TRY(decode_event_level_column(row));
    event.title = TRY(row.text("title"));
    auto detail = TRY(optional_json_column<JsonObject>(row, "detail"));
    if (detail) event.detail = std::move(detail->value);
    event.refs = TRY(decode_optional_refs_column(row));
    return event;
}

StoreResult<std::int64_t> max_event_id(LabStore& store) {
    // MAX over an empty table is NULL, which COALESCE turns into 0.
    auto stmt = TRY(store.db().prepare("SELECT COALESCE(MAX(id), 0) FROM events"));
    if (!TRY(stmt.step())) return std::int64_t{0};
    return stmt.integer_at(0);
}

// Duplicates have to be caught while parsing, because the finished JSON object holds only one
// value per key. Types are checked afterwards on the parsed value.
RefsParse refs_from_json(std::string_view text) {
    std::optional<std::string> duplicate;
    // One flag per entry of `known`, matched by index; a new key needs a larger array and a larger
    // loop bound below.
    bool seen[8] = {};
    nlohmann::json value;
    static constexpr std::string_view known[] = {"hypothesisId", "strategyId", "strategyVersionId", "backtestId",
                                                 "experimentId", "kbId",       "taskId",            "sessionId"};
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // The reader stops before it builds a level deeper than outside JSON may go.
        bool opens = event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start;
        // The depth is counted before the new level is entered, so the outermost object opens at 0
        // and exactly max_depth levels are accepted.
        if (opens && static_cast<std::size_t>(depth) >= json_parse::max_depth)
            throw nlohmann::json::parse_error::create(101, 0, std::string(json_parse::too_deep_text), nullptr);
        // Depth 1 means a key of the outermost object. In {"x":{"taskId":"a"},"taskId":"b"} the
        // inner taskId is at depth 2, so it is no duplicate.
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && !duplicate) {
            auto const& key = parsed.get_ref<std::string const&>();
            for (std::size_t i = 0; i < 8; ++i)
                if (known[i] == key) {
                    if (seen[i]) duplicate = key;
                    seen[i] = true;
                }
        }
        // Returning false would drop the element from the parsed value.
        return true;
    };
    try {
        value = nlohmann::json::parse(text.begin(), text.end(), watch);
    } catch (nlohmann::json::parse_error const&) {
        // A repeated key met before the syntax error wins: {"taskId":"a","taskId":"b" without its
        // closing brace reports the duplicate field.
        if (duplicate) return {std::nullopt, fmt::format("duplicate field `{}`", *duplicate)};
        // The text is read again by parse_json so that the message has that reader's wording and
        // not the exception's.
        return {std::nullopt, parse_json(text).message};
    }
    if (duplicate) return {std::nullopt, fmt::format("duplicate field `{}`", *duplicate)};
    if (!value.is_object()) return {std::nullopt, json_read::invalid_type(value, "a map").text()};
    Refs refs;
    for (auto const& [key, item] : value.items()) {
        auto* slot = refs_slot(refs, key);
        // Unknown keys are skipped before the type check, so they may hold a value of any type.
        if (!slot) continue;
        // A null leaves the member unset, the same as an absent key.
        if (item.is_null()) continue;
        if (!item.is_string()) return {std::nullopt, json_read::invalid_type(item, "a string").text()};
        *slot = item.get<std::string>();
    }
    return {std::move(refs), {}};
}

StoreResult<std::optional<Refs>> decode_optional_refs_column(Statement const& row) {
    auto text = TRY(row.optional_text("refs"));
    if (!text) return std::optional<Refs>{};
    auto parsed = refs_from_json(*text);
    if (!parsed.refs) return row.decode_error("refs", parsed.message);
    return std::optional<Refs>(std::move(*parsed.refs));
}

StoreResult<Refs> decode_refs_column(Statement const& row) {
    auto text = TRY(row.text("refs"));
    auto parsed = refs_from_json(text);
    if (!parsed.refs) return row.decode_error("refs", parsed.message);
    return std::move(*parsed.refs);
}

}  // namespace orvo::lab::store
