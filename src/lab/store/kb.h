// The knowledge base in `kb_entries`: the entry record and its kinds, adding and finding an entry, the
// newest-first list with a kind, a word search and a limit, and the newest session summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lab/store/refs.h"
#include "lab/store/record_fields.h"
#include "lab/store/store.h"

namespace orvo::lab::store {

enum class KbKind { Discovery, Error, Lesson, Rejection, Decision, Summary, Report, Note };
inline constexpr std::string_view kb_kind_names[] = {"discovery", "error",   "lesson", "rejection",
                                                     "decision",  "summary", "report", "note"};
inline std::string_view kind_text(KbKind kind) { return kb_kind_names[static_cast<int>(kind)]; }

struct NewKbEntry {
    std::string title;
    std::string body;
    std::optional<std::string> session_id;
    std::optional<std::string> task_id;
    std::optional<std::string> agent_id;
    std::optional<Refs> refs;
    KbKind kind = KbKind::Note;
};

// The stored entry: what its author gave (the title trimmed, empty refs as none).
struct KbEntry : NewKbEntry {
    std::string id;
    std::string created_at;
};

struct KbQuery {
    std::optional<KbKind> kind;
    std::optional<std::string> search;
    std::optional<std::int64_t> limit;
};

// No savepoint of its own: a caller that writes the entry with other records wraps it in its own.
StoreResult<KbEntry> insert_kb_entry(LabStore& store, NewKbEntry entry);
StoreResult<std::optional<KbEntry>> find_kb_entry(LabStore& store, std::string_view id);
StoreResult<std::vector<KbEntry>> list_kb_entries(LabStore& store, KbQuery const& query);
StoreResult<std::optional<KbEntry>> latest_kb_summary(LabStore& store, std::optional<std::string> const& session_id);
// The agent's entries, newest first, at most `limit`.
StoreResult<std::vector<KbEntry>> kb_entries_by_agent(LabStore& store, std::string_view agent_id, std::int64_t limit);
// The id of a summary entry the task stored, if any.
StoreResult<std::optional<std::string>> task_summary_id(LabStore& store, std::string_view task_id);
StoreResult<std::vector<KbEntry>> collect_kb_entries(Statement& rows);
StoreResult<KbEntry> map_kb_entry_row(Statement const& row);
// The record's fields: its columns, its JSON form and what the author gives.
record_fields::Table<KbEntry, NewKbEntry> const& kb_entry_fields();
std::optional<KbKind> parse_kb_kind(std::string_view text);

}  // namespace orvo::lab::store
