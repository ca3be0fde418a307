/*
 * Stores knowledge-base entries and reads them back, with kb_entry_fields as the one description
 * of a record that both the insert and the row readers use. An insert trims and checks the title,
 * writes the row, then fetches it again through find_kb_entry. The list queries build their
 * conditions in a QueryFilter, whose clause goes into the statement text and whose values are
 * bound afterwards. Newest first means descending rowid, not the created_at text.
 */
#include "lab/store/kb.h"

#include <fmt/core.h>

#include "lab/store/events.h"
#include "lab/store/ids.h"
#include "lab/store/query.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
// Stored refs with no id present are stored as none.
record_fields::Codec<std::optional<Refs>> refs_codec() {
    // The column name is ignored here, since decode_optional_refs_column is given the row alone.
    return {[](Statement const& row, std::string_view) { return decode_optional_refs_column(row); },
            [](std::optional<Refs> const& refs) -> StoreResult<Value> {
                if (!refs || refs->empty()) return Value::null();
                return Value::of(TRY(events::write_refs(*refs)));
            },
            [](std::optional<Refs> const& refs) {
                return refs ? events::refs_value(*refs) : nlohmann::ordered_json(nullptr);
            },
            "object | null"};
}
constexpr std::string_view find_sql = "SELECT * FROM kb_entries WHERE id = ?1";
}  // namespace

std::optional<KbKind> parse_kb_kind(std::string_view text) {
    // The position in kb_kind_names is the enum value, so both lists must keep the same order:
    // "lesson" is found at 2 and becomes KbKind::Lesson. The match is exact, including case.
    for (std::size_t i = 0; i < std::size(kb_kind_names); ++i)
        if (kb_kind_names[i] == text) return static_cast<KbKind>(i);
    return std::nullopt;
}

record_fields::Table<KbEntry, NewKbEntry> const& kb_entry_fields() {
    using F = record_fields::Table<KbEntry, NewKbEntry>;
    using E = KbEntry;
    auto const text = record_fields::text();
    auto const optional_text = record_fields::optional_text();
    // Built once, on the first call, and shared by reference afterwards. Rows made with given name
    // members that NewKbEntry already has; id and created_at, which only the stored entry has, use
    // field.
    static F const table{{
        F::field("id", "id", &E::id, text),
        F::given("sessionId", "session_id", &E::session_id, optional_text),
        F::given("", "task_id", &E::task_id, optional_text),
        F::given("agentId", "agent_id", &E::agent_id, optional_text),
        F::given("kind", "kind", &E::kind, record_fields::enumeration<KbKind, kb_kind_names>()),
        F::given("title", "title", &E::title, text),
        F::given("body", "body", &E::body, text),
        F::given("refs", "refs", &E::refs, refs_codec()),
        F::field("createdAt", "created_at", &E::created_at, text),
    }};
    return table;
}

StoreResult<KbEntry> map_kb_entry_row(Statement const& row) { return record_fields::read_row(row, kb_entry_fields()); }

StoreResult<std::vector<KbEntry>> collect_kb_entries(Statement& rows) {
    return record_fields::read_rows(rows, kb_entry_fields());
}

StoreResult<KbEntry> insert_kb_entry(LabStore& store, NewKbEntry entry) {
    static std::string const sql =
        record_fields::insert_sql("kb_entries", {"id"}, kb_entry_fields(), {{"created_at", std::nullopt}});
    // Trimmed before the test, so a title of blanks counts as empty and is refused before anything
    // is written.
    entry.title = std::string(unicode::trim_view(entry.title));
    if (entry.title.empty()) return LabStoreError::coded(codes::invalid_input, "A knowledge-base entry needs a title.");
    auto id = TRY(record_fields::insert(store, sql, "KB", entry, kb_entry_fields()));
    // Reading the row back gives the caller the id and created_at as stored, which the NewKbEntry
    // passed in does not have.
    auto found = TRY(find_kb_entry(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Knowledge-base entry {}", id));
    return std::move(*found);
}

StoreResult<std::optional<KbEntry>> find_kb_entry(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql));
    TRY(stmt.bind(1, id));
    // No row is a success with an empty optional; the error path is left for database and decoding
    // failures.
    if (!TRY(stmt.step())) return std::optional<KbEntry>{};
    return std::optional<KbEntry>(TRY(map_kb_entry_row(stmt)));
}

StoreResult<std::vector<KbEntry>> list_kb_entries(LabStore& store, KbQuery const& query) {
    QueryFilter filter;
    if (query.kind) filter.add_equals("kind", std::string(kind_text(*query.kind)));
    text_search_filter(filter, {"id", "title", "body"}, query.search);
    auto sql = fmt::format("SELECT * FROM kb_entries{} ORDER BY rowid DESC LIMIT {}", filter.where_clause(),
                           list_limit(query.limit));
    auto stmt = TRY(store.db().cached(sql));
    // The clause in the SQL and the values bound here must come from the same filter, so add no
    // condition between building the text and binding.
    TRY(filter.bind(stmt));
    return collect_kb_entries(stmt);
}

StoreResult<std::optional<KbEntry>> latest_kb_summary(LabStore& store, std::optional<std::string> const& session_id) {
    QueryFilter filter;
    filter.add_equals("kind", "summary");
    // Without a session the newest summary of the whole table is returned, whichever session it
    // belongs to.
    if (session_id) filter.add_equals("session_id", *session_id);
    auto stmt = TRY(store.db().prepare("SELECT * FROM kb_entries" + filter.where_clause() +
                                       " ORDER BY rowid DESC LIMIT 1"));
    TRY(filter.bind(stmt));
    if (!TRY(stmt.step())) return std::optional<KbEntry>{};
    return std::optional<KbEntry>(TRY(map_kb_entry_row(stmt)));
}

StoreResult<std::optional<std::string>> task_summary_id(LabStore& store, std::string_view task_id) {
    // There is no ORDER BY, so when a task has several summaries which id comes back is not
    // defined.
    return first_text(store.db(), "SELECT id FROM kb_entries WHERE task_id = ?1 AND kind = 'summary' LIMIT 1",
                      {std::string(task_id)});
}

StoreResult<std::vector<KbEntry>> kb_entries_by_agent(LabStore& store, std::string_view agent_id, std::int64_t limit) {
    auto stmt = TRY(store.db().cached("SELECT * FROM kb_entries WHERE agent_id = ?1 ORDER BY rowid DESC LIMIT ?2"));
    // The limit is bound as given, without list_limit; SQLite takes a negative one as no limit.
    TRY(stmt.bind_all(agent_id, limit));
    return collect_kb_entries(stmt);
}

}  // namespace orvo::lab::store
