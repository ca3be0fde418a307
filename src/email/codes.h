// The e-mail reader's error codes, their sentences and its log target.
#pragma once

namespace orvo::email::codes {

inline constexpr char const* email_not_configured = "email_not_configured";
inline constexpr char const* email_no_password = "email_no_password";
inline constexpr char const* email_connect = "email_connect";
inline constexpr char const* email_tls = "email_tls";
inline constexpr char const* email_timeout = "email_timeout";
inline constexpr char const* email_protocol = "email_protocol";
inline constexpr char const* email_auth = "email_auth";
inline constexpr char const* email_imap = "email_imap";

inline constexpr char const* log_target = "mivor_lib::email";

}  // namespace orvo::email::codes
