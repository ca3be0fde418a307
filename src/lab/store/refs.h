// Refs: the ids a lab task, event or knowledge-base entry relates to, and their compact JSON form.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lab/store/error.h"

namespace orvo::lab {

struct Refs {
    std::optional<std::string> hypothesis_id;
    std::optional<std::string> strategy_id;
    std::optional<std::string> strategy_version_id;
    std::optional<std::string> backtest_id;
    std::optional<std::string> experiment_id;
    std::optional<std::string> kb_id;
    std::optional<std::string> task_id;
    std::optional<std::string> session_id;

    bool empty() const {
        return !hypothesis_id && !strategy_id && !strategy_version_id && !backtest_id && !experiment_id && !kb_id &&
               !task_id && !session_id;
    }
    friend bool operator==(Refs const&, Refs const&) = default;
};

}  // namespace orvo::lab

namespace orvo::lab::events {

// {"hypothesisId":…,…} with only the present ids, in the fixed order; {} when none is present.
store::StoreResult<std::string> write_refs(Refs const& refs);
// The same as a JSON value.
nlohmann::ordered_json refs_value(Refs const& refs);

}  // namespace orvo::lab::events
