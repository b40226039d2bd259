#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

#include <string>

// The one context of a run's HTTPS connections: TLS 1.0 to 1.2, no ALPN,
// peer verification always on against the system's trust. Made only when a
// run needs HTTPS.
boost::asio::ssl::context make_tls_context();

// Makes the context check a server's chain against what the system trusts.
void use_system_trust(SSL_CTX* ctx);

// Readies a connection for its client handshake with `host` (as tls_host
// gives it): SNI for a name, verification of that name or address. Returns
// "" or the cause of the failure.
std::string prepare_tls(SSL* ssl, const std::string& host);

// The cause text for a failed handshake: "http: server gave HTTP response to
// HTTPS client" when the answer was plain HTTP, else the TLS layer's text.
std::string tls_failure_text(SSL* ssl, const boost::system::error_code& ec);
