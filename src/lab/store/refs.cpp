#include "lab/store/refs.h"

#include <nlohmann/json.hpp>

namespace orvo::lab::events {

store::StoreResult<std::string> write_refs(Refs const& refs) {
    std::pair<char const*, std::optional<std::string> const*> const fields[] = {
        {"hypothesisId", &refs.hypothesis_id}, {"strategyId", &refs.strategy_id},
        {"strategyVersionId", &refs.strategy_version_id}, {"backtestId", &refs.backtest_id},
        {"experimentId", &refs.experiment_id}, {"kbId", &refs.kb_id},
        {"taskId", &refs.task_id}, {"sessionId", &refs.session_id},
    };
    std::string out = "{";
    try {
        for (auto const& [key, value] : fields) {
            if (!*value) continue;
            if (out.size() > 1) out += ',';
            out += '"';
            out += key;
            out += "\":";
            out += nlohmann::json(**value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
    } catch (nlohmann::json::exception const& e) {
        return store::LabStoreError::json(e.what());
    }
    out += '}';
    return out;
}

}  // namespace orvo::lab::events
