/*
 * Sets up the TLS side of a connection and turns OpenSSL's failures into text. client_context
 * builds the settings that decide which certificates are accepted, expect_server ties one stream
 * to one host and has to run before its handshake, and untrusted_certificate is asked after a
 * handshake has failed.
 */
#include "email/detail/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>

namespace orvo::email::tls {
namespace ssl = boost::asio::ssl;

namespace {

std::string openssl_text(std::string_view what) {
    // Takes the oldest queued error and drops the rest, so a later failure on this thread is not
    // reported with a stale reason.
    auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return std::string(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fmt::format("{}: {}", what, text);
}

bool is_ip_literal(std::string const& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

Result<std::shared_ptr<ssl::context>, std::string> client_context(TrustAnchors const& anchors) {
    try {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
            return openssl_text("TLS 1.2 could not be required");
        context->set_verify_mode(ssl::verify_peer);
        boost::system::error_code error;
        // Given anchors are loaded instead of the system's, not in addition to them.
        if (anchors.is_system())
            context->set_default_verify_paths(error);
        else
            context->add_certificate_authority(boost::asio::buffer(anchors.pem()), error);
        if (error)
            return error.message();
        return context;
    } catch (boost::system::system_error const& e) {
        return std::string(e.what());
    }
}

Result<void, std::string> expect_server(Stream& stream, std::string const& host) {
    SSL* ssl = stream.native_handle();
    if (is_ip_literal(host)) {
        // An address is checked against the certificate's IP entries and is never sent as a server name.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1)
            return openssl_text("the server address could not be set for the certificate check");
        return {};
    }
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
        return openssl_text("the server name could not be set");
    // A wildcard must fill a whole label of the name; a pattern such as "w*" for a label does not
    // match.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, host.c_str()) != 1)
        return openssl_text("the server name could not be set for the certificate check");
    return {};
}

// X509_V_OK is also the result when no certificate was presented, so a handshake that failed
// earlier for another reason gives none here.
std::optional<std::string> untrusted_certificate(Stream& stream) {
    auto verified = SSL_get_verify_result(stream.native_handle());
    if (verified == X509_V_OK)
        return std::nullopt;
    return std::string(X509_verify_cert_error_string(verified));
}

}  // namespace orvo::email::tls
