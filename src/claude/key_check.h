// Asks the Anthropic API whether a key is accepted: GET "/v1/models?limit=1" with the key, judged by the status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvo::claude {

inline constexpr std::string_view anthropic_api_base = "https://api.anthropic.com";

// The answer's HTTP status; `network` when no answer arrived within the limit (connecting, sending, and the
// status line with the headers) or no client could be made. Only the status is read, never the body. A new
// client each time, with the HTTP client's defaults (TLS checks, proxies from the environment).
Result<long> request_key_check(std::string_view base_url, std::string_view key, std::chrono::milliseconds limit);

// The outcome of a status: nothing for a valid key (2xx and 429), else the coded refusal.
Result<void> judge_key_check(long status);

}  // namespace orvo::claude
