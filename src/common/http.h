// A thin HTTP client over libcurl: one request with its method, URL, headers and body, a total and a
// connect time limit, and cancellation. Proxies come from the environment (http_proxy, https_proxy,
// no_proxy). Nothing of a request is ever logged, so keys may travel in its headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvo::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    // For the whole exchange; zero means no limit.
    std::chrono::milliseconds total_limit{30'000};
    // For the connection alone; zero keeps libcurl's own.
    std::chrono::milliseconds connect_limit{0};
    // The certificate authorities (PEM) that alone are trusted for HTTPS in place of the system's store;
    // empty: the system's store. The peer and its name are checked either way.
    std::string trusted_ca_pem;
    // Sent as User-Agent when not empty.
    std::string user_agent;
    // Without the body the exchange ends once the status and headers are in.
    bool read_body = true;
    // Ends the exchange when stop is requested (seen within about a second).
    std::stop_token stop;
    // Receives the body block by block in place of `Response::body`, with the status and the exact length the
    // answer declares (none when it declares none); answering false ends the exchange (`http_cancelled`).
    std::function<bool(long status, std::optional<std::uint64_t> length, std::string_view block)> on_body;
    // Ends an exchange that receives nothing for this long once connected (`http_stalled`); zero: no limit.
    std::chrono::seconds stall_limit{0};
    // The most body bytes kept in `Response::body`: an answer declaring more is refused before its body is read,
    // one that sends more is ended there (`http_too_large`). Not applied to a body handed to `on_body`.
    std::uint64_t max_body_bytes = default_max_body_bytes;

    // Room for any JSON answer of the services we call; callers expecting more state their own limit.
    static constexpr std::uint64_t default_max_body_bytes = 16u << 20;
};

struct Response {
    long status = 0;
    std::string body;
    // The exact body length the answer declared, when it declared one.
    std::optional<std::uint64_t> content_length;
};

namespace codes {
inline constexpr char const* timed_out = "http_timed_out";
inline constexpr char const* cancelled = "http_cancelled";
inline constexpr char const* connect_failed = "http_connect_failed";  // no connection was made (refused, no route, time-out)
inline constexpr char const* failed = "http_failed";  // no client, or no answer on a connection
inline constexpr char const* stalled = "http_stalled";  // nothing arrived for the stall limit
inline constexpr char const* too_large = "http_too_large";  // the body is longer than the request's limit
}  // namespace codes

// Any status is an answer; an error (coded as above, with libcurl's wording) only when none came.
Result<Response> send(Request const& request);

// The standard reason phrase of a status ("Not Found" for 404), or none for a status without one.
std::optional<std::string_view> reason_phrase(long status);
// The status as people read it: "404 Not Found", or "599 <unknown status code>" without a standard phrase.
std::string status_text(long status);

}  // namespace orvo::http
