// The wire form of a computer-control operation: its JSON object with "op" first and every field
// written (null when absent), the strict reader, its permission class and its time limit.
#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "common/result.h"
#include "system/ops/op.h"

namespace orvo::remote::wire {

nlohmann::ordered_json write_op(system::ops::SystemOp const& op);
// The same, written straight into a message's text.
void write_op(json_out::Writer& out, system::ops::SystemOp const& op);
// Reads an operation; a repeated key must already have been refused by the document reader.
Result<system::ops::SystemOp> read_op(nlohmann::json const& value);
// Reads an operation from its text, refusing a key given twice.
Result<system::ops::SystemOp> read_op_text(std::string_view text);

enum class OpClass { Screen, Control, Free };
OpClass op_class(system::ops::Op op);

// How long either side lets one operation run.
std::chrono::milliseconds op_time_limit(system::ops::SystemOp const& op);

}  // namespace orvo::remote::wire
