#include "tls.hpp"

#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

namespace {

// A name as c_rehash and update-ca-certificates make them: 8 hex digits,
// a dot and a sequence number ("3513523f.0"). CRL names (".r0") don't count.
bool is_hashed_certificate_name(std::string_view name)
{
    if (name.size() < 10 || name[8] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (i < 8 ? !std::isxdigit(c) : i > 8 && !std::isdigit(c)) {
            return false;
        }
    }
    return true;
}

bool dir_has_hashed_certificate(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(d)) {
        if (is_hashed_certificate_name(entry->d_name)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// The directories OpenSSL's hashed lookup will search: SSL_CERT_DIR (a
// list) or the built-in default.
bool hashed_store_usable()
{
    const char* env = std::getenv(X509_get_default_cert_dir_env());
    std::string_view dirs = env != nullptr ? env : X509_get_default_cert_dir();
    while (!dirs.empty()) {
        std::size_t end = dirs.find(':');
        if (dir_has_hashed_certificate(std::string(dirs.substr(0, end)))) {
            return true;
        }
        dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    }
    return false;
}

// The hashed directory lets OpenSSL read only the roots a chain needs; the
// default file is the whole bundle (parsed in full on every load), so it is
// read only when the user names a file or no hashed directory is there.
void load_trust_anchors(SSL_CTX* ctx)
{
    SSL_CTX_set_default_verify_dir(ctx);
    if (std::getenv(X509_get_default_cert_file_env()) != nullptr || !hashed_store_usable()) {
        SSL_CTX_set_default_verify_file(ctx);
    }
    // A missing file or directory is not an error here: verification will
    // fail later with its own reason.
    ERR_clear_error();
}

bool is_ip_address(const std::string& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string queued_error_text(const char* what)
{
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
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_first_header);
    return index;
}

void note_first_header(int write_p, int, int content_type, const void* buf, std::size_t len, SSL* ssl,
                       void*)
{
    if (write_p != 0 || content_type != SSL3_RT_HEADER) {
        return;
    }
    if (SSL_get_ex_data(ssl, first_header_index()) != nullptr) {
        return;
    }
    auto* header = new std::string(static_cast<const char*>(buf), len);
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
    ctx.set_verify_mode(boost::asio::ssl::verify_peer);
    load_trust_anchors(handle);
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
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) != 1) {
            return queued_error_text("cannot verify host name");
        }
    }
    if (first_header_index() < 0) {
        return queued_error_text("cannot watch the handshake");
    }
    SSL_set_msg_callback(ssl, note_first_header);
    return "";
}

std::string tls_failure_text(SSL* ssl, const boost::system::error_code& ec)
{
    auto* header = static_cast<const std::string*>(SSL_get_ex_data(ssl, first_header_index()));
    if (header != nullptr && header->starts_with("HTTP/")) {
        return "http: server gave HTTP response to HTTPS client";
    }
    long verify_result = SSL_get_verify_result(ssl);
    if (verify_result != X509_V_OK) {
        return std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify_result);
    }
    if (ec == boost::asio::ssl::error::stream_truncated) {
        return "tls: connection closed by the server during the handshake";
    }
    return "tls: " + ec.message();
}
