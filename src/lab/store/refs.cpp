/*
 * Turns the ids that are set in a Refs into a JSON object, once as text and once as a value. Both
 * functions spell out the same keys in the same order, so an id added to one has to be added to
 * the other.
 */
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
            // Tests presence only: an id that is set to an empty string is still written, as "".
            if (!*value) continue;
            // The opening brace alone has size 1, so the first id written gets no comma before it.
            if (out.size() > 1) out += ',';
            out += '"';
            out += key;
            out += "\":";
            // dump adds the quotes and escapes, and strict makes invalid UTF-8 throw, which the
            // catch below turns into a returned error.
            out += nlohmann::json(**value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
    } catch (nlohmann::json::exception const& e) {
        return store::LabStoreError::json(e.what());
    }
    out += '}';
    return out;
}

nlohmann::ordered_json refs_value(Refs const& r) {
    nlohmann::ordered_json refs = nlohmann::ordered_json::object();
    auto put = [&](char const* key, std::optional<std::string> const& v) {
        if (v) refs[key] = *v;
    };
    put("hypothesisId", r.hypothesis_id);
    put("strategyId", r.strategy_id);
    put("strategyVersionId", r.strategy_version_id);
    put("backtestId", r.backtest_id);
    put("experimentId", r.experiment_id);
    put("kbId", r.kb_id);
    put("taskId", r.task_id);
    put("sessionId", r.session_id);
    return refs;
}

}  // namespace orvo::lab::events
