#include "core/events.h"

#include <nlohmann/json.hpp>

namespace orvo {

void EventEmitter::emit_ordered(std::string_view event, nlohmann::ordered_json const& payload) {
    emit(event, nlohmann::json::parse(payload.dump()));
}

}  // namespace orvo
