// The system's trust store through OpenSSL's default verify paths.

#include "tls.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <dirent.h>

#include <cctype>
#include <cstdlib>
#include <string>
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

}  // namespace

// The hashed directory lets OpenSSL read only the roots a chain needs; the
// default file is the whole bundle (parsed in full on every load), so it is
// read only when the user names a file or no hashed directory is there.
void use_system_trust(SSL_CTX* ctx)
{
    SSL_CTX_set_default_verify_dir(ctx);
    if (std::getenv(X509_get_default_cert_file_env()) != nullptr || !hashed_store_usable()) {
        SSL_CTX_set_default_verify_file(ctx);
    }
    // A missing file or directory is not an error here: verification will
    // fail later with its own reason.
    ERR_clear_error();
}
