// JSON reading for vault files on the shared strict reader: a key given twice anywhere makes the text
// unreadable; decoded trees that held secrets are wiped before they are released.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/wipe.h"

namespace orvo::vault::detail {

Result<nlohmann::json> parse_strict(std::string_view text);

using orvo::wipe_json;

}  // namespace orvo::vault::detail
