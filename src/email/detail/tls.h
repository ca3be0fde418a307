// TLS over Asio for the mail client: a client context (TLS 1.2 or newer, peer verification against the
// given anchors) and a stream set up for one server name (SNI unless it is an IP literal, host check).
#pragma once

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
// The handshake's failure with the certificate check's reason when that is what failed.
std::string handshake_failure(Stream& stream, boost::system::error_code const& error);

}  // namespace orvo::email::tls
