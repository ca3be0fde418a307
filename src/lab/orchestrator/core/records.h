// The orchestrator's own records: planned tasks (TaskSpec), a session's wrap-up and the model that
// blocked it, with their JSON form. One table per record drives both the writer and the strict reader;
// a record may also be given as the array of its values in table order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_doc.h"
#include "common/json_record.h"
#include "common/result.h"
#include "lab/store/refs.h"
#include "lab/store/tasks.h"

namespace orvo::lab::orchestrator::core {

using store::TaskKind;

enum class WrapUpReason { Deadline, Stop, Early, NoProgress, Error };
inline constexpr std::string_view wrap_up_reason_names[] = {"deadline", "stop", "early", "no_progress", "error"};
inline std::string_view reason_text(WrapUpReason reason) { return wrap_up_reason_names[static_cast<int>(reason)]; }

// A task planned but not stored as a row yet.
struct TaskSpec {
    std::string agent_id;
    TaskKind kind = TaskKind::Plan;
    std::string title;
    std::string instructions;
    Refs refs;
    std::int64_t priority = 0;
    std::optional<std::string> parent_id;
    std::optional<std::string> created_by;
    friend bool operator==(TaskSpec const&, TaskSpec const&) = default;
};

struct WrapUp {
    WrapUpReason kind = WrapUpReason::Deadline;
    std::string reason;
    std::string started_at;
    std::string grace_until;
    std::optional<std::string> interrupted_at;
    std::optional<std::string> report_task_id;
    friend bool operator==(WrapUp const&, WrapUp const&) = default;
};

struct BlockedModel {
    std::string agent_id;
    std::string model;
    std::string task_id;
    friend bool operator==(BlockedModel const&, BlockedModel const&) = default;
};

// How these records are refused: a missing key where its object ends, a record also as an array.
inline constexpr json_record::Wording record_wording{.type_at = json_record::Place::Start,
                                                     .quote_scalars = false,
                                                     .missing_at = json_record::Place::End,
                                                     .repeat_at = json_record::Place::Start,
                                                     .text_order = false,
                                                     .array_form = true};

json_record::Codec<TaskKind> task_kind_codec();
json_record::Codec<WrapUpReason> wrap_up_reason_codec();
json_record::Codec<Refs> refs_codec();
json_record::Codec<std::int64_t> i64_codec();
json_record::Table<TaskSpec> const& task_spec_table();
json_record::Table<WrapUp> const& wrap_up_table();
json_record::Table<BlockedModel> const& blocked_model_table();

// Writers, in table order; absent optional texts as null, refs with the present ids only.
nlohmann::ordered_json task_kind_value(TaskKind kind);
nlohmann::ordered_json wrap_up_reason_value(WrapUpReason reason);
nlohmann::ordered_json refs_value(Refs const& refs);
nlohmann::ordered_json task_spec_value(TaskSpec const& spec);
nlohmann::ordered_json wrap_up_value(WrapUp const& wrap_up);
void write_task_kind(nlohmann::ordered_json& object, TaskKind kind);
void write_blocked_model(nlohmann::ordered_json& object, std::optional<BlockedModel> const& blocked);
void write_deferred(nlohmann::ordered_json& object, std::vector<TaskSpec> const& deferred);

// Readers of a document node; the error is the reader's message with its place.
Result<TaskKind> read_task_kind(json_doc::Node const& node);
Result<WrapUpReason> read_wrap_up_reason(json_doc::Node const& node);
Result<Refs> read_refs(json_doc::Node const& node);
Result<TaskSpec> read_task_spec(json_doc::Node const& node);
Result<std::optional<WrapUp>> read_wrap_up(json_doc::Node const& node);
Result<std::optional<BlockedModel>> read_blocked_model(json_doc::Node const& node);
Result<std::vector<TaskSpec>> read_deferred(json_doc::Node const& node);

// An ordered value as the in-memory JSON object, whose keys are in ascending byte order.
nlohmann::json sorted(nlohmann::ordered_json const& value);

}  // namespace orvo::lab::orchestrator::core
