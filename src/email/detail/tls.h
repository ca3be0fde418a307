// TLS over Asio for the mail client: a client context (TLS 1.2 or newer, peer verification against the
// given anchors) and a stream set up for one server name (SNI unless it is an IP literal, host check).
#pragma once

#include <optional>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "common/result.h"
#include "email/tls.h"

namespace orvo::email::tls {

using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// The failure's text is OpenSSL's.
Result<std::shared_ptr<boost::asio::ssl::context>, std::string> client_context(TrustAnchors const& anchors);
Result<void, std::string> expect_server(Stream& stream, std::string const& host);
// The certificate check's reason when the server's certificate is what the handshake refused.
std::optional<std::string> untrusted_certificate(Stream& stream);

}  // namespace orvo::email::tls
