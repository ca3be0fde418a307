// The brief an agent attempt starts from: a per-kind Markdown template (the owner's brief-templates.md or
// the generic one) filled with the task's values, whose context is the session digest for plan and report
// tasks and a dossier of the referenced records for every other kind. Read-only over the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lab/orchestrator/context.h"
#include "lab/orchestrator/core/checkpoint.h"
#include "lab/home/prompt.h"
#include "lab/home/registry.h"
#include "lab/store/tasks.h"

namespace orvo::lab::orchestrator::digest {

inline constexpr std::string_view log_target = "mivor_lib::lab::orchestrator::digest";

using core::SessionRow;

// The whole brief of one attempt; the first failing store query ends it.
store::StoreResult<std::string> build_task_brief(store::LabStore& store, CycleEnv const& env, SessionRow const& session,
                                                 store::LabTask const& task, registry::AgentDefinition const& agent,
                                                 std::uint64_t wall_time_secs, std::uint32_t tool_budget);
// The picture of the whole lab that plan and report tasks start from.
store::StoreResult<std::string> session_digest(store::LabStore& store, CycleEnv const& env, SessionRow const& session);

// Dossiers of the records a task refers to.
store::StoreResult<std::string> refs_context(store::LabStore& store, store::LabTask const& task);
store::StoreResult<std::string> hypothesis_dossier(store::LabStore& store, std::string_view hypothesis_id,
                                                   bool with_agreement);
store::StoreResult<std::string> agreement_document(store::LabStore& store, std::string_view hypothesis_id);
store::StoreResult<std::string> strategy_version_section(store::LabStore& store, std::string_view version_id);
store::StoreResult<std::string> backtest_context(store::LabStore& store, std::string_view backtest_id);
// Whole seconds from the store's now to the time, toward zero; none when the text is no RFC 3339 time.
std::optional<std::int64_t> seconds_until(store::LabStore& store, std::string_view time);

// The text rules: "…" after the first N characters of a longer text.
std::string cut(std::string_view text, std::size_t chars);
std::string trim_cut(std::string_view text, std::size_t chars);
// White space runs as one blank, trimmed, then cut.
std::string compact(std::string_view text, std::size_t chars);
// Compacted without a limit, "—" when empty, "|" escaped.
std::string table_cell(std::string_view text);
// Two blanks per level, members in key order, "{}" and "[]" when empty.
std::string pretty_json(nlohmann::json const& value);

// The thirteen placeholder values of a brief, by name.
using BriefValues = std::map<std::string, std::string, std::less<>>;
// Task kind name to template text.
using TemplateMap = std::map<std::string, std::string, std::less<>>;

// The template for every kind the owner's file does not cover.
extern std::string_view const generic_template;

BriefValues brief_values(store::LabStore& store, SessionRow const& session, store::LabTask const& task,
                         registry::AgentDefinition const& agent, std::string const& context,
                         std::string const& objections, std::uint64_t wall_time_secs, std::uint32_t tool_budget);
// The objections of the hypothesis a review task names, as a Markdown table; "none" for other tasks.
store::StoreResult<std::string> objections_table(store::LabStore& store, store::LabTask const& task);
// The templates of one prompts folder, kept for 30 seconds (a failed read too, so its error is logged
// at most that often); one instance per process in use.
class TemplateCache : public registry::FolderCache<std::shared_ptr<TemplateMap const>> {
public:
    explicit TemplateCache(std::shared_ptr<orvo::core::Clock> clock);
};
// The env's templates when it carries them, else the owner's templates of its prompts folder from the
// process's cache.
std::shared_ptr<TemplateMap const> brief_templates(CycleEnv const& env);
// The sections of a brief-templates.md text.
TemplateMap parse_templates(std::string_view text);
// "{{name}}" replaced by its value; an unknown name by "none", an unclosed "{{" left as it stands.
std::string fill_template(std::string_view text, BriefValues const& values);
// The map's template for the task's kind, else the generic one, filled with the values.
std::string fill_brief(TemplateMap const& templates, store::TaskKind kind, BriefValues const& values);

}  // namespace orvo::lab::orchestrator::digest
