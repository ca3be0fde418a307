// JSON reading for vault files on the shared strict reader: a key given twice anywhere makes the text
// unreadable; decoded trees that held secrets are wiped before they are released.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/key_store.h"

namespace orvo::vault::detail {

Result<nlohmann::json> parse_strict(std::string_view text);

template <class Json>
void wipe_json(Json& value) {
    if (value.is_string()) {
        platform::wipe(value.template get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value)
            wipe_json(item);
    }
}

}  // namespace orvo::vault::detail
