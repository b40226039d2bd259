/*
 * Parses URL text into web_url fields and builds the forms an HTTP client needs from them: request
 * target, Host field, dial host and port, TLS host, Basic credentials, Referer, and shown forms
 * with the password removed. parse_url splits off the fragment, and parse_without_fragment then
 * takes the scheme, query, opaque part, authority and path in that order. escape and unescape
 * decide each byte by the encoding mode of the part it is in. raw_path and raw_fragment keep a
 * writing only when escape would not give it back. Error causes quote pieces with quote_text, and
 * any piece that overlaps the password span of the same text is replaced by a marker.
 */
#include "url.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Which part of a URL a byte belongs to decides whether it is escaped.
enum class encoding { path, host, zone, user_password, fragment };

bool is_alnum(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes is_hex already passed; the last line covers 'A' to 'F'.
int unhex(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool is_ascii(std::string_view s)
{
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// True when c must be written as %XX in the given part. Letters and digits never are. Host and
// zone keep sub-delimiters, ':', brackets, '<', '>' and '"', and "-_.~" stay literal in every
// mode. Of the reserved set, path escapes only '?', user_password escapes '@', '/', '?' and ':',
// and fragment keeps all. For example, '/' in host mode is in neither host list, so it reaches the
// final true.
bool should_escape(unsigned char c, encoding mode)
{
    if (is_alnum(c)) return false;
    if (mode == encoding::host || mode == encoding::zone) {
        switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '[':
        case ']':
        case '<':
        case '>':
        case '"':
            return false;
        default:
            break;
        }
    }
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
        return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
        switch (mode) {
        case encoding::path:
            return c == '?';
        case encoding::user_password:
            return c == '@' || c == '/' || c == '?' || c == ':';
        case encoding::fragment:
            return false;
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Fragment alone also keeps "!()*" literal; any other mode escapes them.
    if (mode == encoding::fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
    return true;
}

// Upper-case hex, three bytes per escaped byte: a space gives "%20", byte 0xC3 gives "%C3".
std::string escape(std::string_view s, encoding mode)
{
    static constexpr char upper_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (should_escape(c, mode)) {
            out.push_back('%');
            out.push_back(upper_hex[c >> 4]);
            out.push_back(upper_hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The marker that stands for a piece of a password in a cause.
constexpr char redacted[] = "xxxxx";

// A piece of the URL text quoted for a cause, or the marker when any of it
// lies in `secret`, the URL text's password (both views into the same text).
std::string quote_piece(std::string_view piece, std::string_view secret)
{
    // std::less gives a total order on pointers; the test is whether the ranges [piece,
    // piece+size) and [secret, secret+size) overlap.
    const std::less<const char*> before;
    if (!secret.empty() && before(piece.data(), secret.data() + secret.size()) &&
        before(secret.data(), piece.data() + piece.size())) {
        return quote_text(redacted);
    }
    return quote_text(piece);
}

std::string invalid_escape(std::string_view s, std::string_view secret)
{
    std::string cause = "invalid URL escape ";
    // The first three bytes of the bad escape, or fewer at the end of the text: a trailing "%4" is
    // quoted as "%4".
    cause += quote_piece(s.substr(0, 3), secret);
    return cause;
}

bool unescape(std::string_view s, encoding mode, std::string& out, std::string& cause,
              std::string_view secret = {})
{
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // i + 2 >= size means fewer than two bytes follow the '%': "%4" (size 2) fails, "%41"
            // (size 3) passes.
            if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) {
                cause = invalid_escape(s.substr(i), secret);
                return false;
            }
            // "%2F" gives 2 << 4 | 15 = 47, the byte '/'.
            int v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
            std::string_view seq = s.substr(i, 3);
            // A host may escape only non-ASCII bytes, and "%25" before an IPv6 zone.
            if (mode == encoding::host && v < 0x80 && seq != "%25") {
                cause = invalid_escape(seq, secret);
                return false;
            }
            // A zone may use escapes, but not to bring in bytes it could not hold as written.
            if (mode == encoding::zone && seq != "%25" && v != ' ' &&
                should_escape(static_cast<unsigned char>(v), encoding::host)) {
                cause = invalid_escape(seq, secret);
                return false;
            }
            out.push_back(static_cast<char>(v));
            i += 3;
            continue;
        }
        // Literal ASCII in a host or zone must be a byte the mode keeps, so "a b" fails at the
        // space; bytes from 0x80 up pass through as written.
        if ((mode == encoding::host || mode == encoding::zone) && c < 0x80 && should_escape(c, mode)) {
            cause = "invalid character ";
            cause += quote_piece(s.substr(i, 1), secret);
            cause += " in host name";
            return false;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return true;
}

// Whether a raw text may stand as written: sub-delimiters, ':', '@', brackets and '%' always pass,
// the rest by should_escape. Escapes are not checked for well-formedness here; escaped_form also
// unescapes the text.
bool valid_encoded(std::string_view s, encoding mode)
{
    for (unsigned char c : s) {
        switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
        case '[':
        case ']':
        case '%':
            break;
        default:
            if (should_escape(c, mode)) return false;
        }
    }
    return true;
}

bool has_control_byte(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Splits off the scheme. A text with no valid scheme before its first ":"
// is all "rest".
bool get_scheme(std::string_view text, std::string& scheme, std::string_view& rest, std::string& cause)
{
    scheme.clear();
    rest = text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) return true;
            continue;
        }
        if (c == ':') {
            if (i == 0) {
                cause = "missing protocol scheme";
                return false;
            }
            scheme.assign(text.substr(0, i));
            for (char& s : scheme)
                if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
            rest = text.substr(i + 1);
            return true;
        }
        return true;
    }
    return true;
}

// The part of a URL text that holds the password of its user information:
// from the ":" after the user name to the last "@" before the "/" that ends
// the authority. Empty when there is none.
std::string_view password_span(std::string_view text)
{
    std::string scheme, cause;
    std::string_view rest;
    if (!get_scheme(text, scheme, rest, cause) || !rest.starts_with("//")) return {};
    // Index just past the "//".
    const std::size_t start = text.size() - rest.size() + 2;
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::size_t at = text.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return {};
    const std::size_t colon = text.substr(0, at).find(':', start);
    if (colon == std::string_view::npos) return {};
    return text.substr(colon, at - colon);
}

// Empty, or ':' followed by digits only; a lone ":" passes. The number is not bounded here;
// request_url_problem does that.
bool valid_optional_port(std::string_view port)
{
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char c : port.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

// A bracketed host is closed by its last ']', and what follows must be an optional port. A "%25"
// inside the brackets starts a zone, and the three pieces are unescaped under their own modes and
// joined. Brackets and port stay in out. For example, "[fe80::1%25en0]:8080" becomes "[fe80::1" +
// "%en0" + "]:8080".
bool parse_host(std::string_view host, std::string& out, std::string& cause, std::string_view secret)
{
    if (!host.empty() && host[0] == '[') {
        std::size_t close = host.rfind(']');
        if (close == std::string_view::npos) {
            cause = "missing ']' in host";
            return false;
        }
        std::string_view colon_port = host.substr(close + 1);
        if (!valid_optional_port(colon_port)) {
            cause = "invalid port ";
            cause += quote_piece(colon_port, secret);
            cause += " after host";
            return false;
        }
        std::size_t zone = host.substr(0, close).find("%25");
        if (zone != std::string_view::npos) {
            std::string address, zone_text, tail;
            if (!unescape(host.substr(0, zone), encoding::host, address, cause, secret) ||
                !unescape(host.substr(zone, close - zone), encoding::zone, zone_text, cause, secret) ||
                !unescape(host.substr(close), encoding::host, tail, cause, secret))
                return false;
            out = address + zone_text + tail;
            return true;
        }
    }
    return unescape(host, encoding::host, out, cause, secret);
}

// Each byte must be a letter, digit, unreserved, sub-delimiter, ':', '%' or '@'. Malformed escapes
// are left for unescape to report.
bool valid_userinfo(std::string_view s)
{
    for (unsigned char c : s) {
        if (is_alnum(c)) continue;
        switch (c) {
        case '-':
        case '.':
        case '_':
        case ':':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '%':
        case '@':
            continue;
        default:
            return false;
        }
    }
    return true;
}

bool parse_authority(std::string_view authority, web_url& u, std::string& cause, std::string_view secret)
{
    // The last '@' splits, so "a@b@host" has userinfo "a@b". The host is parsed first, so its
    // error wins over a userinfo error.
    std::size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!parse_host(host, u.host, cause, secret)) return false;
    if (at == std::string_view::npos) return true;
    std::string_view userinfo = authority.substr(0, at);
    if (!valid_userinfo(userinfo)) {
        cause = "net/url: invalid userinfo";
        return false;
    }
    u.has_user = true;
    // The first ':' ends the user name and later colons belong to the password; "u:@h" still sets
    // has_password, with an empty password.
    std::size_t colon = userinfo.find(':');
    if (!unescape(userinfo.substr(0, colon), encoding::user_password, u.user, cause, secret)) return false;
    if (colon != std::string_view::npos) {
        u.has_password = true;
        if (!unescape(userinfo.substr(colon + 1), encoding::user_password, u.password, cause, secret))
            return false;
    }
    return true;
}

// Keeps a path or fragment as written when that is a valid escaping of it
// but not the one escape() would give, so "%2F" survives.
bool set_escaped(std::string_view escaped, encoding mode, std::string& decoded, std::string& raw,
                 std::string& cause, std::string_view secret = {})
{
    if (!unescape(escaped, mode, decoded, cause, secret)) return false;
    if (escape(decoded, mode) == escaped)
        raw.clear();
    else
        raw.assign(escaped);
    return true;
}

bool set_path(web_url& u, std::string_view escaped, std::string& cause, std::string_view secret = {})
{
    return set_escaped(escaped, encoding::path, u.path, u.raw_path, cause, secret);
}

// raw is used only while it is still a valid writing that decodes to the current decoded value; a
// path changed without its raw form falls back to escape.
std::string escaped_form(const std::string& decoded, const std::string& raw, encoding mode)
{
    if (!raw.empty() && valid_encoded(raw, mode)) {
        std::string check, cause;
        if (unescape(raw, mode, check, cause) && check == decoded) return raw;
    }
    return escape(decoded, mode);
}

std::string escaped_path(const web_url& u)
{
    // escape would write '*' as "%2A" in path mode, so the asterisk target is kept as is.
    if (u.raw_path.empty() && u.path == "*") return "*";
    return escaped_form(u.path, u.raw_path, encoding::path);
}

bool parse_without_fragment(std::string_view text, web_url& u, std::string& cause, std::string_view secret)
{
    if (text == "*") {
        u.path = "*";
        return true;
    }
    std::string_view rest;
    if (!get_scheme(text, u.scheme, rest, cause)) return false;

    // A single '?' at the very end sets force_query with an empty query. Otherwise everything
    // after the first '?' is the raw query, kept escaped: "a?b?" gives query "b?".
    if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
        u.force_query = true;
        rest.remove_suffix(1);
    } else if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
        u.raw_query.assign(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    // With a scheme, anything not starting with '/' is opaque: "mailto:x@y" has opaque "x@y".
    if (rest.empty() || rest[0] != '/') {
        if (!u.scheme.empty()) {
            u.opaque.assign(rest);
            return true;
        }
        // Keeps malformed schemes such as "cache_object:foo/bar" from being read as a path.
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            cause = "first path segment in URL cannot contain colon";
            return false;
        }
    }

    if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
        std::string_view authority = rest.substr(2);
        std::size_t slash = authority.find('/');
        // What is left is the path, starting with '/', or empty when the authority runs to the
        // end.
        rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        if (!parse_authority(authority.substr(0, slash), u, cause, secret)) return false;
    }
    return set_path(u, rest, cause, secret);
}

// The URL text is shown without its password, and without its fragment
// unless the error lies there. The password goes first, since a "#" in it
// would otherwise pass for the start of the fragment.
std::string parse_error(std::string_view text, bool in_fragment, const std::string& cause)
{
    std::string shown = redact_url_text(text);
    if (!in_fragment) shown.erase(std::min(shown.find('#'), shown.size()));
    std::string error = "parse ";
    error += shown;
    error += ": ";
    error += cause;
    return error;
}

// The host part without its port, brackets removed; the zone of an IPv6
// literal stays.
std::string host_name(const web_url& u)
{
    std::string_view h = u.host;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) return u.host;
    if (std::size_t close = h.find(']'); close != std::string_view::npos) {
        std::string_view inner = h.substr(0, close);
        if (inner.starts_with("[")) inner.remove_prefix(1);
        return std::string(inner);
    }
    return std::string(h.substr(0, colon));
}

// The text after the first ":" of the host part, or after "]:" for an IPv6
// literal.
std::string port_text(const web_url& u)
{
    std::string_view h = u.host;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) return "";
    if (std::size_t i = h.find("]:"); i != std::string_view::npos) return std::string(h.substr(i + 2));
    if (h.find(']') != std::string_view::npos) return "";
    return std::string(h.substr(colon + 1));
}

bool is_ip_literal(const web_url& u)
{
    return !u.host.empty() && u.host[0] == '[';
}

std::string without_zone(std::string name)
{
    // Drops everything from the first '%': "fe80::1%en0" gives "fe80::1".
    if (std::size_t pct = name.find('%'); pct != std::string::npos) name.erase(pct);
    return name;
}

// Letters, digits, hyphens and dots: the strict rules for lookup names.
bool is_std3_name(std::string_view name)
{
    for (unsigned char c : name)
        if (!is_alnum(c) && c != '-' && c != '.') return false;
    return true;
}

// A name outside ASCII goes out in its IDNA form. The strict rules hold for
// that form, so a mapping that would bring in a blank or a "/" (from NBSP
// or U+FF0F, say) fails rather than naming another host; libidn2's own
// strict flag drops such characters instead.
bool idna_ascii(const std::string& name, std::string& out, std::string& cause, bool secret = false)
{
    if (is_ascii(name)) {
        out = name;
        return true;
    }
    char* converted = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                            reinterpret_cast<uint8_t**>(&converted), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc == IDN2_OK && !is_std3_name(converted)) {
        // The converted text is freed before rc is replaced, so the success path below is not
        // reached with it.
        idn2_free(converted);
        rc = IDN2_DISALLOWED;
    }
    if (rc != IDN2_OK) {
        cause = "idna: cannot convert host name ";
        cause += quote_text(secret ? redacted : name);
        cause += ": ";
        cause += idn2_strerror(rc);
        return false;
    }
    out = converted;
    idn2_free(converted);
    return true;
}

// Leaves a name that IDNA refuses as it is; host_field reports the failure
// before anything is dialled.
std::string idna_or_same(const std::string& name)
{
    std::string out, cause;
    return idna_ascii(name, out, cause) ? out : name;
}

// Merges a reference path onto a base and removes dot segments. A relative ref replaces everything
// after the base's last '/'. For base "/a/b/c" and ref "../d", the merged text "/a/b/../d" splits
// into "", "a", "b", "..", "d" and keeps "", "a", "d", giving "/a/d".
std::string resolve_path(std::string_view base, std::string_view ref)
{
    std::string full;
    if (ref.empty()) {
        full.assign(base);
    } else if (ref[0] != '/') {
        std::size_t slash = base.rfind('/');
        full.assign(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
        full.append(ref);
    } else {
        full.assign(ref);
    }
    // Empty base and empty ref give "" rather than "/".
    if (full.empty()) return "";

    std::vector<std::string_view> kept;
    std::string_view remaining = full;
    std::string_view last;
    for (bool more = true; more;) {
        // Splitting on '/' keeps empty segments, so "a//b" keeps its doubled slash.
        std::size_t slash = remaining.find('/');
        more = slash != std::string_view::npos;
        last = remaining.substr(0, slash);
        remaining = more ? remaining.substr(slash + 1) : std::string_view();
        if (last == ".") continue;
        if (last == "..") {
            // ".." at the root pops nothing more: "/../x" gives "/x".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(last);
    }
    // "a/." and "a/.." name a directory, so the result ends in "/".
    if (last == "." || last == "..") kept.push_back("");

    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) joined.push_back('/');
        joined.append(kept[i]);
    }
    std::string out = "/";
    // An absolute path's empty first segment leaves a leading '/' in joined; it is trimmed so the
    // result starts with exactly one.
    out.append(joined.starts_with("/") ? std::string_view(joined).substr(1) : std::string_view(joined));
    return out;
}

std::string userinfo_text(const web_url& u)
{
    // The ':' is written only with has_password, so an empty password still shows as "u:".
    std::string s = escape(u.user, encoding::user_password);
    if (u.has_password) {
        s.push_back(':');
        s += escape(u.password, encoding::user_password);
    }
    return s;
}

// Printable as a "%q" quote sees it, for the characters that turn
// up in URLs and headers: controls, format characters, non-ASCII spaces,
// private use and noncharacters are not.
bool is_printable(char32_t r)
{
    if (r < 0x80) return r >= 0x20 && r < 0x7f;
    if (r < 0xa0 || r == 0xa0 || r == 0xad) return false;
    if ((r >= 0x600 && r <= 0x605) || r == 0x61c || r == 0x6dd || r == 0x70f || r == 0x180e) return false;
    if (r == 0x1680 || (r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f) ||
        (r >= 0x205f && r <= 0x206f) || r == 0x3000)
        return false;
    if ((r >= 0xd800 && r <= 0xf8ff) || (r >= 0xfdd0 && r <= 0xfdef) || r == 0xfeff ||
        (r >= 0xfff0 && r <= 0xfffb) || (r & 0xfffe) == 0xfffe)
        return false;
    if (r == 0x110bd || r == 0x110cd || (r >= 0x1bca0 && r <= 0x1bca3) || (r >= 0x1d173 && r <= 0x1d17a))
        return false;
    if (r >= 0xe0000 && !(r >= 0xe0100 && r <= 0xe01ef)) return false;
    return true;
}

// Decodes one UTF-8 sequence strictly; returns its length, or 0 when the
// byte at s[0] does not start a valid one.
std::size_t decode_utf8(std::string_view s, char32_t& r)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
        r = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        r = b0 & 0x0f;
        if (b0 == 0xe0) lo = 0xa0;
        if (b0 == 0xed) hi = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        r = b0 & 0x07;
        if (b0 == 0xf0) lo = 0x90;
        if (b0 == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xbf)) return 0;
        r = (r << 6) | (b & 0x3f);
    }
    return len;
}

// Whether the host name (or the port) of a URL with a host lies in the
// password of its shown form, as when a "#" or "?" in a password ended the
// authority early.
bool shows_password(const web_url& u, bool port)
{
    const std::string shown = normal_form(u);
    const std::string_view secret = password_span(shown);
    if (secret.empty()) return false;
    std::size_t begin = u.scheme.size() + 3;
    if (u.has_user) begin += userinfo_text(u).size() + 1;
    std::string host = u.host;
    // Drops an empty trailing port the same way normal_form does, so the positions match.
    if (!host.empty() && host.back() == ':' && port_text(u).empty()) host.pop_back();
    std::size_t end = begin + escape(host, encoding::host).size();
    const std::size_t port_size = escape(port_text(u), encoding::host).size();
    if (port) {
        begin = end - port_size;
    } else if (port_size > 0) {
        end -= port_size + 1;
    }
    const std::size_t secret_begin = static_cast<std::size_t>(secret.data() - shown.data());
    return begin < secret_begin + secret.size() && secret_begin < end;
}

}  // namespace

bool parse_url(std::string_view text, web_url& out, std::string& error)
{
    // out is reset first, so a failed parse leaves no fields from an earlier URL.
    out = web_url{};
    std::size_t hash = text.find('#');
    std::string_view main_part = text.substr(0, hash);
    // Taken from the whole text, because every piece quoted in a cause is a view into this same
    // text.
    const std::string_view secret = password_span(text);
    std::string cause;
    if (has_control_byte(main_part)) {
        error = parse_error(text, false, "net/url: invalid control character in URL");
        return false;
    }
    if (!parse_without_fragment(main_part, out, cause, secret)) {
        error = parse_error(text, false, cause);
        return false;
    }
    if (hash == std::string_view::npos) return true;
    std::string_view fragment = text.substr(hash + 1);
    if (has_control_byte(fragment)) {
        error = parse_error(text, true, "net/url: invalid control character in URL");
        return false;
    }
    if (!set_escaped(fragment, encoding::fragment, out.fragment, out.raw_fragment, cause, secret)) {
        error = parse_error(text, true, cause);
        return false;
    }
    return true;
}

bool resolve_reference(const web_url& base, std::string_view reference, web_url& out, std::string& error)
{
    web_url ref;
    if (!parse_url(reference, ref, error)) return false;
    out = ref;
    if (ref.scheme.empty()) out.scheme = base.scheme;
    std::string cause;
    // A reference with its own scheme, host or user keeps its authority and only has its dot
    // segments removed. The path text comes from escaped_path, so it is already an escaping.
    if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
        set_path(out, resolve_path(escaped_path(ref), ""), cause);
        return true;
    }
    if (!ref.opaque.empty()) {
        out.has_user = out.has_password = false;
        out.user.clear();
        out.password.clear();
        out.host.clear();
        out.path.clear();
        out.raw_path.clear();
        return true;
    }
    // A reference such as "" or "#f" keeps the base's query; the base's fragment is kept only when
    // the reference has none.
    if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
        out.raw_query = base.raw_query;
        out.force_query = base.force_query;
        if (ref.fragment.empty()) {
            out.fragment = base.fragment;
            out.raw_fragment = base.raw_fragment;
        }
    }
    out.host = base.host;
    out.has_user = base.has_user;
    out.user = base.user;
    out.has_password = base.has_password;
    out.password = base.password;
    // Base "/a/b" with reference "c" gives "/a/c"; an empty reference gives the base path with dot
    // segments removed.
    set_path(out, resolve_path(escaped_path(base), escaped_path(ref)), cause);
    return true;
}

// Returns "" when the URL can be requested, else the cause.
std::string request_url_problem(const web_url& u)
{
    if (u.scheme != "http" && u.scheme != "https") {
        std::string cause = "unsupported protocol scheme ";
        cause += quote_text(u.scheme);
        return cause;
    }
    if (u.host.empty()) return "http: no Host in request URL";
    const std::string port = port_text(u);
    std::size_t value = 0;
    // The value grows digit by digit and fails on the first one that takes it past 65535: "65536"
    // fails at its last digit, while "0065535" passes.
    for (char c : port) {
        // Past 65535 a resolver would keep the low 16 bits and reach
        // another port.
        if (c < '0' || c > '9' || (value = value * 10 + static_cast<std::size_t>(c - '0')) > 65535) {
            std::string cause = "invalid URL port ";
            // A port that lies in the password's span (see shows_password) is shown as the marker.
            cause += shows_password(u, true) ? quote_text(redacted) : quote_text(port);
            return cause;
        }
    }
    return "";
}

std::string normal_form(const web_url& u)
{
    std::string out;
    if (!u.scheme.empty()) {
        out += u.scheme;
        out.push_back(':');
    }
    if (!u.opaque.empty()) {
        out += u.opaque;
    } else {
        std::string host = u.host;
        // An empty port is dropped wherever the URL is shown.
        if (!host.empty() && host.back() == ':' && port_text(u).empty()) host.pop_back();
        if (!u.scheme.empty() || !host.empty() || u.has_user) {
            // "//" appears only when a host, path or user is present, so "http:" with neither
            // stays "http:".
            if (!host.empty() || !u.path.empty() || u.has_user) out += "//";
            if (u.has_user) {
                out += userinfo_text(u);
                out.push_back('@');
            }
            out += escape(host, encoding::host);
        }
        std::string path = escaped_path(u);
        // A path without a leading '/' after a host gets one, so "h" and "x" do not run together.
        if (!path.empty() && path[0] != '/' && !host.empty()) out.push_back('/');
        // A colon in the first segment would read as a scheme.
        if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
        out += path;
    }
    if (u.force_query || !u.raw_query.empty()) {
        out.push_back('?');
        // The query goes out as it was written; only the fragment is re-escaped.
        out += u.raw_query;
    }
    if (!u.fragment.empty()) {
        out.push_back('#');
        out += escaped_form(u.fragment, u.raw_fragment, encoding::fragment);
    }
    return out;
}

std::string redact_url_text(std::string_view text)
{
    const std::string_view secret = password_span(text);
    if (secret.empty()) return std::string(text);
    const std::size_t at = static_cast<std::size_t>(secret.data() - text.data());
    std::string out(text.substr(0, at));
    out += text.substr(at + secret.size());
    return out;
}

std::string shown_url(const web_url& u)
{
    return redact_url_text(normal_form(u));
}

std::string shown_host(const web_url& u)
{
    return shows_password(u, false) ? redacted : dial_host(u);
}

std::string referer_form(const web_url& u)
{
    std::string text = normal_form(u);
    if (!u.has_user) return text;
    std::string userinfo = userinfo_text(u);
    userinfo.push_back('@');
    if (std::size_t i = text.find(userinfo); i != std::string::npos) text.erase(i, userinfo.size());
    return text;
}

std::string request_target(const web_url& u)
{
    // An opaque URL has no host and never gets this far; keep its text as is.
    std::string target = u.opaque;
    if (target.empty()) {
        target = escaped_path(u);
        // An empty path is sent as "/".
        if (target.empty()) target = "/";
    }
    if (u.force_query || !u.raw_query.empty()) {
        target.push_back('?');
        target += u.raw_query;
    }
    return target;
}

// An IP literal is bracketed without its zone: "[fe80::1%en0]:8080" gives "[fe80::1]:8080". A name
// goes through IDNA, and on failure this returns nullopt with cause set. The port is appended as
// written.
std::optional<std::string> host_field(const web_url& u, std::string& cause)
{
    std::string name = host_name(u);
    std::string field;
    if (is_ip_literal(u)) {
        field = "[";
        field += without_zone(name);
        field.push_back(']');
    } else if (!idna_ascii(name, field, cause, shows_password(u, false))) {
        return std::nullopt;
    }
    std::string port = port_text(u);
    if (!port.empty()) {
        field.push_back(':');
        field += port;
    }
    return field;
}

std::string dial_host(const web_url& u)
{
    std::string name = host_name(u);
    // An IP literal keeps its zone, without brackets; a name IDNA refuses is returned unchanged.
    return is_ip_literal(u) ? name : idna_or_same(name);
}

std::string dial_port(const web_url& u)
{
    std::string port = port_text(u);
    if (!port.empty()) return port;
    // With no port, "https" gives "443" and any other scheme "80".
    return u.scheme == "https" ? "443" : "80";
}

std::string tls_host(const web_url& u)
{
    std::string name = host_name(u);
    if (is_ip_literal(u)) return without_zone(name);
    // A trailing dot is dropped: "example.com." gives "example.com". An IP literal loses its zone,
    // so the text parses as an address in prepare_tls.
    if (!name.empty() && name.back() == '.') name.pop_back();
    return idna_or_same(name);
}

std::optional<std::string> basic_authorization(const web_url& u)
{
    if (!u.has_user) return std::nullopt;
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain = u.user;
    // The ':' is always added, so a user with no password encodes as "user:".
    plain.push_back(':');
    plain += u.password;
    std::string value = "Basic ";
    std::size_t i = 0;
    for (; i + 3 <= plain.size(); i += 3) {
        uint32_t n = static_cast<unsigned char>(plain[i]) << 16 |
                     static_cast<unsigned char>(plain[i + 1]) << 8 | static_cast<unsigned char>(plain[i + 2]);
        value.push_back(alphabet[n >> 18 & 63]);
        value.push_back(alphabet[n >> 12 & 63]);
        value.push_back(alphabet[n >> 6 & 63]);
        value.push_back(alphabet[n & 63]);
    }
    std::size_t left = plain.size() - i;
    // One or two leftover bytes are padded to four characters with '='. For example, "u:" gives n
    // = 0x753A00, whose 6-bit groups 29, 19 and 40 give "dTo=".
    if (left > 0) {
        uint32_t n = static_cast<unsigned char>(plain[i]) << 16;
        if (left == 2) n |= static_cast<unsigned char>(plain[i + 1]) << 8;
        value.push_back(alphabet[n >> 18 & 63]);
        value.push_back(alphabet[n >> 12 & 63]);
        value.push_back(left == 2 ? alphabet[n >> 6 & 63] : '=');
        value.push_back('=');
    }
    return value;
}

std::string quote_text(std::string_view text)
{
    static constexpr char lower_hex[] = "0123456789abcdef";
    std::string out(1, '"');
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out.push_back(lower_hex[c >> 4]);
                    out.push_back(lower_hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
            ++i;
            continue;
        }
        char32_t r = 0;
        std::size_t len = decode_utf8(text.substr(i), r);
        if (len == 0) {
            out += "\\x";
            out.push_back(lower_hex[c >> 4]);
            out.push_back(lower_hex[c & 15]);
            ++i;
            continue;
        }
        if (is_printable(r)) {
            out.append(text.substr(i, len));
        } else {
            int digits = r < 0x10000 ? 4 : 8;
            out += r < 0x10000 ? "\\u" : "\\U";
            for (int d = digits - 1; d >= 0; --d) out.push_back(lower_hex[(r >> (4 * d)) & 15]);
        }
        i += len;
    }
    out.push_back('"');
    return out;
}
