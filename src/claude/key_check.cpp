/*
 * Sends one small GET request carrying the key and turns the answer into a verdict in two separate
 * steps. The first yields a bare status number or a network error; the second maps that number to
 * success or a coded refusal without touching the network. A caller has to run both, in that
 * order, before it relies on a key.
 */
#include "claude/key_check.h"

#include <fmt/format.h>

#include "claude/codes.h"
#include "common/http.h"

namespace orvo::claude {

Result<long> request_key_check(std::string_view base_url, std::string_view key, std::chrono::milliseconds limit) {
    http::Request request;
    request.url = std::string(base_url);
    while (request.url.ends_with('/')) request.url.pop_back();
    request.url += "/v1/models?limit=1";
    // The key travels only in its header; it is never part of a message.
    request.headers = {fmt::format("x-api-key: {}", key), "anthropic-version: 2023-06-01"};
    request.total_limit = limit;
    request.read_body = false;
    auto answer = http::send(request);
    // A refusal such as 401 or 503 leaves here as a plain value too; the error below is for
    // requests that got no answer.
    if (answer) return answer.value().status;
    return AppError::coded(codes::network,
                           fmt::format("Couldn't reach Anthropic to check the key — are you online? ({})", answer.error().text()));
}

Result<void> judge_key_check(long status) {
    // 429 passes because being rate limited is no verdict against the key.
    if ((status >= 200 && status <= 299) || status == 429) return ok();
    if (status == 401)
        return AppError::coded(codes::invalid_key,
                               "Anthropic rejected this API key (401) — check that you copied the whole key and that it "
                               "hasn't been revoked.");
    if (status == 403)
        return AppError::coded(codes::key_forbidden,
                               "This API key isn't allowed to use the Claude API (403) — check its workspace and "
                               "permissions in the Anthropic Console.");
    if (status >= 500 && status <= 599)
        return AppError::coded(codes::anthropic_unavailable,
                               fmt::format("Anthropic's API is temporarily unavailable ({}) — try again in a minute.", status));
    return AppError::coded(codes::key_check_failed, fmt::format("Anthropic answered with HTTP {} while checking the key.", status));
}

}  // namespace orvo::claude
