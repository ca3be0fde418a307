// The error codes of the cloud account and its commands.
#pragma once

namespace orvo::cloud::codes {

inline constexpr char const* cloud_network = "cloud_network";  // a request that could not be sent or got no answer
inline constexpr char const* cloud_error = "cloud_error";      // any other failure the service reports
inline constexpr char const* no_credits = "no_credits";
inline constexpr char const* preview_limit = "preview_limit";
inline constexpr char const* preview_closed = "preview_closed";
inline constexpr char const* payments_unavailable = "payments_unavailable";
inline constexpr char const* bad_amount = "bad_amount";
inline constexpr char const* cloud_unauthorized = "cloud_unauthorized";
inline constexpr char const* cloud_not_configured = "cloud_not_configured";

}  // namespace orvo::cloud::codes
