#include "claude/key_check.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "claude/codes.h"

namespace orvo::claude {
namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The body is never read: the first bytes of it end the transfer, the status is known by then.
size_t stop_at_body(char*, size_t, size_t, void*) { return 0; }

AppError network(std::string text) { return AppError::coded(codes::network, std::move(text)); }

}  // namespace

Result<long> request_key_check(std::string_view base_url, std::string_view key, std::chrono::milliseconds limit) {
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return network("Could not create an HTTP client: the HTTP library could not be initialised");

    std::string url(base_url);
    while (url.ends_with('/')) url.pop_back();
    url += "/v1/models?limit=1";
    // The key travels only in its header; it is never part of a message.
    std::string key_header = fmt::format("x-api-key: {}", key);
    curl_slist* raw = curl_slist_append(nullptr, key_header.c_str());
    raw = raw ? curl_slist_append(raw, "anthropic-version: 2023-06-01") : nullptr;
    std::unique_ptr<curl_slist, SlistFree> headers(raw);
    if (!headers) return network("Could not create an HTTP client: out of memory");

    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stop_at_body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");

    CURLcode done = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0 && (done == CURLE_OK || done == CURLE_WRITE_ERROR)) return status;
    std::string why = error_text[0] ? error_text : curl_easy_strerror(done);
    return network(fmt::format("Couldn't reach Anthropic to check the key — are you online? ({})", why));
}

Result<void> judge_key_check(long status) {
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
