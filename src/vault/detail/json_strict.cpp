#include "vault/detail/json_strict.h"

#include <set>
#include <string>
#include <vector>

namespace orvo::vault::detail {

Result<nlohmann::json> parse_strict(std::string_view text) {
    using nlohmann::json;
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        default:
            break;
        }
        return true;
    };
    try {
        auto doc = json::parse(text.begin(), text.end(), watch);
        if (duplicate) {
            wipe_json(doc);
            return AppError::json("a key is given twice");
        }
        return doc;
    } catch (json::exception const& e) {
        return AppError::json(e.what());
    }
}

}  // namespace orvo::vault::detail
