// How conversation and project records are read: a key given twice anywhere refuses the whole text, and
// refusals are placed where the value starts, quoting a number or boolean found.
#pragma once

#include <string_view>

#include "common/json_doc.h"
#include "common/json_record.h"
#include "common/result.h"

namespace orvo::chat::store::jdoc {

using json_doc::Node;

inline constexpr json_record::Wording wording{.type_at = json_record::Place::Start,
                                              .quote_scalars = true,
                                              .missing_at = json_record::Place::Start,
                                              .repeat_at = json_record::Place::Start,
                                              .text_order = false,
                                              .array_form = false};

// The whole text as one document; a key given twice in any object is refused where that key starts.
inline Result<Node> parse(std::string_view text) { return json_record::parse_unique(text); }

}  // namespace orvo::chat::store::jdoc
