#include "lab/store/kb.h"

#include <fmt/core.h>

#include "lab/store/events.h"
#include "lab/store/ids.h"
#include "lab/store/query.h"
#include "common/unicode.h"

namespace orvo::lab::store {

namespace {
constexpr std::string_view insert_sql =
    "INSERT INTO kb_entries (id, session_id, task_id, agent_id, kind, title, body, refs, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view find_sql = "SELECT * FROM kb_entries WHERE id = ?1";
}  // namespace

std::optional<KbKind> parse_kb_kind(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kb_kind_names); ++i)
        if (kb_kind_names[i] == text) return static_cast<KbKind>(i);
    return std::nullopt;
}

StoreResult<KbEntry> map_kb_entry_row(Statement const& row) {
    KbEntry e;
    e.id = TRY(row.text("id"));
    e.session_id = TRY(row.optional_text("session_id"));
    e.agent_id = TRY(row.optional_text("agent_id"));
    e.kind = TRY(enum_column<KbKind>(row, "kind", kb_kind_names));
    e.title = TRY(row.text("title"));
    e.body = TRY(row.text("body"));
    e.refs = TRY(decode_optional_refs_column(row));
    e.created_at = TRY(row.text("created_at"));
    return e;
}

StoreResult<std::vector<KbEntry>> collect_kb_entries(Statement& rows) {
    std::vector<KbEntry> out;
    while (TRY(rows.step())) out.push_back(TRY(map_kb_entry_row(rows)));
    return out;
}

StoreResult<KbEntry> insert_kb_entry(LabStore& store, NewKbEntry entry) {
    auto title = std::string(unicode::trim_view(entry.title));
    if (title.empty()) return LabStoreError::coded(codes::invalid_input, "A knowledge-base entry needs a title.");
    auto id = TRY(next_id(store, "KB"));
    std::optional<std::string> refs;
    if (entry.refs && !entry.refs->empty()) refs = TRY(events::write_refs(*entry.refs));
    {
        auto stmt = TRY(store.db().prepare(insert_sql));
        TRY(stmt.bind_all(id, entry.session_id, entry.task_id, entry.agent_id, kind_text(entry.kind), title, entry.body,
                          refs, store.now_text()));
        TRY(stmt.execute());
    }
    auto found = TRY(find_kb_entry(store, id));
    if (!found) return LabStoreError::not_found(fmt::format("Knowledge-base entry {}", id));
    return std::move(*found);
}

StoreResult<std::optional<KbEntry>> find_kb_entry(LabStore& store, std::string_view id) {
    auto stmt = TRY(store.db().prepare(find_sql));
    TRY(stmt.bind(1, id));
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
    TRY(filter.bind(stmt));
    return collect_kb_entries(stmt);
}

StoreResult<std::optional<KbEntry>> latest_kb_summary(LabStore& store, std::optional<std::string> const& session_id) {
    QueryFilter filter;
    filter.add_equals("kind", "summary");
    if (session_id) filter.add_equals("session_id", *session_id);
    auto stmt = TRY(store.db().prepare("SELECT * FROM kb_entries" + filter.where_clause() +
                                       " ORDER BY rowid DESC LIMIT 1"));
    TRY(filter.bind(stmt));
    if (!TRY(stmt.step())) return std::optional<KbEntry>{};
    return std::optional<KbEntry>(TRY(map_kb_entry_row(stmt)));
}

StoreResult<std::optional<std::string>> task_summary_id(LabStore& store, std::string_view task_id) {
    return first_text(store.db(), "SELECT id FROM kb_entries WHERE task_id = ?1 AND kind = 'summary' LIMIT 1",
                      {std::string(task_id)});
}

StoreResult<std::vector<KbEntry>> kb_entries_by_agent(LabStore& store, std::string_view agent_id, std::int64_t limit) {
    auto stmt = TRY(store.db().cached("SELECT * FROM kb_entries WHERE agent_id = ?1 ORDER BY rowid DESC LIMIT ?2"));
    TRY(stmt.bind_all(agent_id, limit));
    return collect_kb_entries(stmt);
}

}  // namespace orvo::lab::store
