/*
 * Sets up an OpenSSL client context for HTTPS through Boost.Asio, readies each connection for a
 * verified handshake, and explains a failed one. make_tls_context limits versions to TLS 1.0–1.2,
 * saves the context's default security callback in a file-level pointer and puts
 * allow_old_versions in its place, so it must run before any handshake consults that callback.
 * prepare_tls sets SNI or an IP check for one connection and installs a message callback. That
 * callback keeps the server's first record header in the SSL object's ex data, where
 * tls_failure_text later looks for a plain-HTTP reply.
 */
#include "tls.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string_view>

namespace {

bool is_ip_address(const std::string& host)
{
    boost::system::error_code ec;
    // make_address parses IPv4 or IPv6 text; any parse error means the host is handled as a name.
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

using security_callback = int (*)(const SSL*, const SSL_CTX*, int, int, int, void*, void*);
// Filled by make_tls_context from the context before it is replaced; allow_old_versions forwards
// every query it does not answer itself.
security_callback default_security = nullptr;

// A server's choice of TLS 1.0 or 1.1 is accepted, so the handshake
// signatures those versions are made of (MD5+SHA-1, SHA-1) pass; every
// other rule of the default security level holds, on certificates' keys
// and signatures too.
int allow_old_versions(const SSL* ssl, const SSL_CTX* ctx, int op, int bits, int nid, void* other, void* ex)
{
    // Only signature-algorithm checks made for a live connection (ssl not null) are relaxed;
    // context-level checks keep the default answer.
    if (ssl != nullptr && (op & SSL_SECOP_OTHER_TYPE) == SSL_SECOP_OTHER_SIGALG &&
        (nid == NID_md5_sha1 || nid == NID_sha1)) {
        const int version = SSL_version(ssl);
        if (version == TLS1_VERSION || version == TLS1_1_VERSION) {
            return 1;
        }
    }
    return default_security(ssl, ctx, op, bits, nid, other, ex);
}

std::string queued_error_text(const char* what)
{
    // Only the oldest queued error is reported; clearing the rest keeps a later failure from
    // showing a stale cause.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = std::string("tls: ") + what;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return text;
}

// The first record header the server sent, kept with the connection's SSL
// object and freed with it. The record layer consumes those bytes, so a
// message callback is the only place to see them.
void free_first_header(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*)
{
    delete static_cast<std::string*>(ptr);
}

int first_header_index()
{
    // Allocated once on first use; a negative index means allocation failed, which prepare_tls
    // checks before the callback can use it.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_first_header);
    return index;
}

void note_first_header(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* ssl, void*)
{
    // write_p of zero marks received data, so only headers from the server are kept.
    if (write_p != 0 || content_type != SSL3_RT_HEADER) {
        return;
    }
    // The first header wins; later records leave the stored one alone.
    if (SSL_get_ex_data(ssl, first_header_index()) != nullptr) {
        return;
    }
    auto* header = new std::string(static_cast<const char*>(buf), len);
    // If storing fails, no free callback will ever see the string, so it is deleted here.
    if (SSL_set_ex_data(ssl, first_header_index(), header) != 1) {
        delete header;
    }
}

}  // namespace

boost::asio::ssl::context make_tls_context()
{
    boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
    SSL_CTX* handle = ctx.native_handle();
    SSL_CTX_set_min_proto_version(handle, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(handle, TLS1_2_VERSION);
    // Read before the next call replaces it, or allow_old_versions would forward to itself.
    default_security = SSL_CTX_get_security_callback(handle);
    SSL_CTX_set_security_callback(handle, allow_old_versions);
    ctx.set_verify_mode(boost::asio::ssl::verify_peer);
    use_system_trust(handle);
    return ctx;
}

std::string prepare_tls(SSL* ssl, const std::string& host)
{
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (is_ip_address(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
            return queued_error_text("cannot verify address");
        }
    } else {
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
            return queued_error_text("cannot send server name");
        }
        // A wildcard must be a whole label: "*.example.com" can match, "w*.example.com" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1) {
            return queued_error_text("cannot verify host name");
        }
    }
    // Checked before the callback is installed, so note_first_header never stores under a failed
    // index.
    if (first_header_index() < 0) {
        return queued_error_text("cannot watch the handshake");
    }
    SSL_set_msg_callback(ssl, note_first_header);
    return "";
}

std::string tls_failure_text(SSL* ssl, const boost::system::error_code& ec)
{
    auto* header = static_cast<const std::string*>(SSL_get_ex_data(ssl, first_header_index()));
    // Order matters: a plain-HTTP reply is named before any TLS-layer cause, and a failed
    // certificate check before the generic error text.
    if (header != nullptr && header->starts_with("HTTP/")) {
        return "http: server gave HTTP response to HTTPS client";
    }
    long verify_result = SSL_get_verify_result(ssl);
    if (verify_result != X509_V_OK) {
        return std::string("tls: failed to verify certificate: ") +
               X509_verify_cert_error_string(verify_result);
    }
    if (ec == boost::asio::ssl::error::stream_truncated) {
        return "tls: connection closed by the server during the handshake";
    }
    return "tls: " + ec.message();
}
