#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

#include <string>

using tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The one context of a run's HTTPS connections: TLS 1.0 to 1.2, no ALPN,
// the system's trust store through OpenSSL's default verify paths, peer
// verification always on. Made only when a run needs HTTPS.
boost::asio::ssl::context make_tls_context();

// Readies a connected stream for its client handshake with `host` (as
// tls_host gives it): SNI for a name, verification of that name or address.
// Returns "" or the cause of the failure.
std::string prepare_tls(tls_stream& stream, const std::string& host);

// The cause text for a failed handshake: "http: server gave HTTP response to
// HTTPS client" when the answer was plain HTTP, else the TLS layer's text.
std::string tls_failure_text(tls_stream& stream, const boost::system::error_code& ec);
