// The URL functions on texts from the input: a base URL up to the first NUL
// byte, the rest a reference resolved against it. The checks are properties
// the request and the error texts depend on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url.hpp"

namespace {

// Prints the failed property and the input through quote_text, so bytes of any value show, then
// aborts so the harness records the input.
void require(bool condition, const char* what, std::string_view text)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\ntext: %s\n", what, quote_text(text).c_str());
        std::abort();
    }
}

// True for any byte up to and including space, and for DEL; bytes from 0x80 up count as neither.
bool has_control_or_space(std::string_view s)
{
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool is_ascii(std::string_view s)
{
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Returns the value of one hex digit in either case, or -1, so one call both tests and converts.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns each "%" with two hex digits into one byte, e.g. "%41" becomes 4*16+1 = 65; a "%" without
// two hex digits after it makes the whole result nullopt.
std::optional<std::string> percent_decode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
        i += 2;
    }
    return out;
}

// Strict base64: the length must be a multiple of four, "=" is accepted only in the last group at
// position 2 or 3, and once padding starts every later character must be "=" as well.
std::optional<std::string> base64_decode(std::string_view s)
{
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (s.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        const bool last = i + 4 == s.size();
        std::uint32_t bits = 0;
        int fill = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = s[i + k];
            // At k == 2 an "=" counts as padding only if position 3 is also "=", so "QQ=A" fails
            // while "QQ==" pads; each pad still shifts by 6 so the data bits keep their place.
            if (c == '=' && last && k >= 2 && (fill > 0 || k == 3 || s[i + 3] == '=')) {
                ++fill;
                bits <<= 6;
                continue;
            }
            const std::size_t v = alphabet.find(c);
            if (v == std::string_view::npos || fill > 0) {
                return std::nullopt;
            }
            bits = bits << 6 | static_cast<std::uint32_t>(v);
        }
        // For "QQ==", bits = (16*64+16)*64*64 = 4259840, and bits >> 16 = 65 is the single output
        // byte; a fill of 2 drops the other two.
        out.push_back(static_cast<char>(bits >> 16));
        if (fill < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
        if (fill < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

// Reverses the "%q" escapes; nullopt for anything a quoted text cannot hold.
std::optional<std::string> unquote(std::string_view q)
{
    // Accepts only text in double quotes whose inside has no raw quote, control byte or DEL, since
    // those must appear as escapes in a quoted text.
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') {
        return std::nullopt;
    }
    q = q.substr(1, q.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const auto c = static_cast<unsigned char>(q[i]);
        if (c == '"' || c < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // A backslash as the last byte inside the quotes has nothing to escape.
        if (++i == q.size()) {
            return std::nullopt;
        }
        std::size_t digits = 0;
        switch (q[i]) {
        case 'a':
            out.push_back('\a');
            continue;
        case 'b':
            out.push_back('\b');
            continue;
        case 'f':
            out.push_back('\f');
            continue;
        case 'n':
            out.push_back('\n');
            continue;
        case 'r':
            out.push_back('\r');
            continue;
        case 't':
            out.push_back('\t');
            continue;
        case 'v':
            out.push_back('\v');
            continue;
        case '\\':
            out.push_back('\\');
            continue;
        case '"':
            out.push_back('"');
            continue;
        case 'x':
            digits = 2;
            break;
        case 'u':
            digits = 4;
            break;
        case 'U':
            digits = 8;
            break;
        default:
            return std::nullopt;
        }
        if (q.size() - i - 1 < digits) {
            return std::nullopt;
        }
        std::uint32_t v = 0;
        for (std::size_t k = 1; k <= digits; ++k) {
            const int h = hex_value(q[i + k]);
            if (h < 0) {
                return std::nullopt;
            }
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        i += digits;
        if (digits == 2) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x80) {
            out.push_back(static_cast<char>(v));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | v >> 6));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | v >> 12));
            out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v <= 0x10FFFF) {
            out.push_back(static_cast<char>(0xF0 | v >> 18));
            out.push_back(static_cast<char>(0x80 | (v >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Checks UTF-8 by the lead byte's range, which already excludes C0, C1 and F5 upward, then
// narrower second-byte ranges, then the continuation pattern for every following byte.
bool valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t length = b < 0x80                 ? 1
                             : b >= 0xC2 && b <= 0xDF ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 0;
        if (length == 0 || s.size() - i < length) {
            return false;
        }
        const auto second = static_cast<unsigned char>(length > 1 ? s[i + 1] : 0x80);
        // These ranges refuse overlong three- and four-byte forms, the surrogate range after ED,
        // and code points above 10FFFF after F4.
        if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
            (b == 0xF4 && second > 0x8F)) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// quote_text must give, for any input including NULs and invalid UTF-8, a quoted, valid UTF-8 text
// that unquote turns back into the exact input bytes.
void check_quote(std::string_view text)
{
    const std::string quoted = quote_text(text);
    require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
            "quote_text is in double quotes", text);
    require(valid_utf8(quoted), "quote_text gives valid UTF-8", text);
    require(unquote(quoted) == std::string(text), "quote_text can be read back", text);
}

void check_parse_error(std::string_view text, const std::string& error)
{
    // The password goes before the fragment, which a "#" in it would start.
    const std::string redacted = redact_url_text(text);
    const std::string shown_main = "parse " + redacted.substr(0, redacted.find('#')) + ": ";
    const std::string shown_whole = "parse " + redacted + ": ";
    const bool without_fragment = error.starts_with(shown_main) && error.size() > shown_main.size();
    const bool whole = error.starts_with(shown_whole) && error.size() > shown_whole.size();
    require(without_fragment || whole, "a parse error shows the redacted text and a cause", text);
}

// Looks for a segment that is exactly "." or ".."; "/a/../b" gives segments "", "a" and ".." and
// returns true, while "/a..b" returns false.
bool has_dot_segment(std::string_view path)
{
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        // For the last segment slash is npos, so the subtraction wraps and substr takes the rest
        // of the path.
        const std::string_view segment = path.substr(start, slash - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            return false;
        }
        start = slash + 1;
    }
}

// Host name and port text of a host that reads only one way: brackets only
// around an address with a colon, as IPv6 has.
bool plain_reading(const std::string& host, std::string& name, std::string& port)
{
    // The text must have no "[" after its first byte; a bracketed host needs exactly one "]" with
    // a colon before it, and an unbracketed one no "]" at all, so "[a]" is refused.
    const bool literal = host.starts_with("[");
    const std::size_t close = host.find(']');
    const bool one_reading =
        host.find('[', 1) == std::string::npos &&
        (literal ? close != std::string::npos && host.find(']', close + 1) == std::string::npos &&
                       host.substr(0, close).find(':') != std::string::npos
                 : close == std::string::npos);
    if (!one_reading) {
        return false;
    }
    port.clear();
    // "[::1]:8080" gives name "::1" and port "8080"; for an unbracketed host the first colon
    // splits it, so "host:80" gives "host" and "80".
    if (literal) {
        name = host.substr(1, close - 1);
        if (close + 1 < host.size()) {
            port = host.substr(close + 2);
        }
    } else {
        const std::size_t colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
        }
    }
    return true;
}

// Redaction takes out at most one stretch, from a ":" after the "//" to
// the last "@" before the "/" that ends the authority; a password that the
// parser found lies in it and is not shown.
void check_redaction(std::string_view text, const web_url& u)
{
    // An unchanged text means nothing was taken out, which is allowed only when the parser found
    // no password.
    const std::string redacted = redact_url_text(text);
    if (redacted == text) {
        require(!u.has_password, "a password is taken out", text);
        return;
    }
    std::size_t same = 0;
    while (same < redacted.size() && redacted[same] == text[same]) {
        ++same;
    }
    const std::size_t at = text.size() - (redacted.size() - same);
    // The stretch must start at a ":" in text, the redacted text must have "@" at that place, and
    // both must end alike after it.
    require(same < redacted.size() && text[same] == ':' && redacted[same] == '@' &&
                text.substr(at) == std::string_view(redacted).substr(same),
            "one stretch from a colon to an at sign is taken out", text);
    // The first "/" after the "//" must lie past the stretch, so the removal stays inside the
    // authority.
    require(text.find('/', text.find("//") + 2) > at, "the stretch lies in the authority", text);
    if (!u.has_password) {
        return;
    }
    web_url shown;
    std::string error;
    // When the redacted text parses, it must keep the user name and have no password.
    if (parse_url(redacted, shown, error)) {
        require(!shown.has_password && shown.has_user && shown.user == u.user,
                "redaction leaves the user name alone", text);
    }
    // rest is the text without the stretch; the password's absence is required only when it does
    // not also occur there, as when user and password are both "pw".
    std::string rest(text.substr(0, same));
    rest += text.substr(at);
    if (!u.password.empty() && rest.find(u.password) == std::string::npos) {
        require(redacted.find(u.password) == std::string::npos, "the password is not shown", text);
    }
}

void check_request_parts(std::string_view text, const web_url& u)
{
    // The problems come in a fixed order: the scheme first, then an empty host, then the port.
    const std::string problem = request_url_problem(u);
    if (u.scheme != "http" && u.scheme != "https") {
        require(problem == "unsupported protocol scheme " + quote_text(u.scheme),
                "the scheme is tested first", text);
        return;
    }
    if (u.host.empty()) {
        require(problem == "http: no Host in request URL", "then the host", text);
        return;
    }
    require(problem.empty() || problem.starts_with("invalid URL port \""), "then the port", text);
    std::string name;
    std::string port;
    // The port rule is checked only for hosts that read one way, because only then is the port
    // text known here.
    const bool one_reading = plain_reading(u.host, name, port);
    if (one_reading) {
        // Digits only, at most 65535 (leading zeros aside).
        const bool digits = port.find_first_not_of("0123456789") == std::string::npos;
        // Leading zeros are skipped before comparing by length and then as text, so "00080" is
        // checked as "80", an empty port passes, and "65536" fails as five digits above "65535".
        const std::size_t first = std::min(port.find_first_not_of('0'), port.size());
        const std::string_view value = std::string_view(port).substr(first);
        const bool in_range = value.size() < 5 || (value.size() == 5 && value <= "65535");
        require(problem.empty() == (digits && in_range), "a port of digits only, up to 65535", text);
    }
    if (!problem.empty()) {
        return;
    }

    // Within its authority the Referer text may hold no "@", so no user information is sent in it.
    const std::string referer = referer_form(u);
    const std::string opening = u.scheme + "://";
    if (referer.starts_with(opening)) {
        const std::size_t authority_end = referer.find_first_of("/?#", opening.size());
        require(referer.substr(0, authority_end).find('@') == std::string::npos,
                "the Referer form has no user information", text);
    }
    // A host of an empty name only fails later, at the resolver.
    if (!u.host.starts_with(":")) {
        // A copy with user and password cleared gives the normal form that the Referer text must
        // equal.
        web_url anonymous = u;
        anonymous.has_user = anonymous.has_password = false;
        anonymous.user.clear();
        anonymous.password.clear();
        require(referer == normal_form(anonymous), "the Referer form is the normal form", text);
    }

    // The error lines show the normal form through redaction.
    if (u.has_password) {
        web_url shown;
        std::string error;
        // It need not parse back: an "@" in the fragment moves where the
        // password ends.
        require(!parse_url(redact_url_text(normal_form(u)), shown, error) ||
                    (!shown.has_password && shown.has_user && shown.user == u.user),
                "a shown URL has the user name alone", text);
    }

    // The fragment never appears in the target; for a URL that is not opaque the target starts
    // with "/", and its path part is escaped and decodes back to the parsed path, an empty path
    // being sent as "/".
    const std::string target = request_target(u);
    require(target.find('#') == std::string::npos, "the fragment is never sent", text);
    if (u.opaque.empty()) {
        require(target.starts_with("/"), "the request target is a path", text);
        const std::size_t question = target.find('?');
        const std::string_view path = std::string_view(target).substr(0, question);
        require(!has_control_or_space(path), "the target's path is escaped", text);
        const std::optional<std::string> decoded = percent_decode(path);
        require(decoded && (*decoded == u.path || (u.path.empty() && path == "/")),
                "the target's path is an escaping of the path", text);
        // A query goes out when there is raw query text or force_query is set, which covers a bare
        // "?", and it goes out byte for byte.
        const bool query = u.force_query || !u.raw_query.empty();
        require(query == (question != std::string::npos), "a query only when there is one", text);
        if (query) {
            require(target.substr(question + 1) == u.raw_query, "the query is sent as written", text);
        }
    }

    std::string cause;
    const std::optional<std::string> host = host_field(u, cause);
    // host_field either gives the Host text or leaves a nonempty cause.
    require(host.has_value() || !cause.empty(), "a refused host has a cause", text);
    // A bracketed host that is no address fails at the resolver before any
    // field is sent, so only a name must come out as ASCII. IDNA may map a
    // name to blanks or delimiters; the resolver refuses those too.
    if (host) {
        // A host outside brackets must come out as ASCII; when the parsed host was ASCII or
        // bracketed, the field must also hold no blank, control byte or any of "@/?#".
        require(is_ascii(*host) || u.host.starts_with("["), "a host name goes out as ASCII", text);
        if (is_ascii(u.host) || u.host.starts_with("[")) {
            require(!has_control_or_space(*host) && host->find_first_of("@/?#") == std::string::npos,
                    "the Host field is one plain token", text);
        }
    }
    // Authorization exists exactly when a user was given, and its value is "Basic " followed by
    // base64 of the user, a colon and the password.
    require(basic_authorization(u).has_value() == u.has_user, "Authorization only with a user", text);
    if (u.has_user) {
        const std::string value = *basic_authorization(u);
        require(value.starts_with("Basic ") &&
                    base64_decode(std::string_view(value).substr(6)) == u.user + ":" + u.password,
                "Authorization holds user:password", text);
    }

    if (!one_reading) {
        return;
    }
    const bool literal = u.host.starts_with("[");
    // A port named in the host is dialled as written, leading zeros included; with none, https
    // uses 443 and any other scheme 80.
    const std::string expected_port = !port.empty() ? port : u.scheme == "https" ? "443" : "80";
    require(dial_port(u) == expected_port, "the port named, else the scheme's", text);
    // For a bracketed host the zone after "%" is cut, so "[fe80::1%eth0]" gives "fe80::1" for TLS
    // and the Host field, while the dial host keeps the zone.
    const std::string plain = name.substr(0, literal ? name.find('%') : std::string::npos);
    const std::string port_part = port.empty() ? "" : ":" + port;
    if (literal) {
        require(dial_host(u) == name, "an IPv6 literal is dialled without brackets", text);
        require(tls_host(u) == plain, "an IPv6 literal's TLS name has no zone", text);
        require(host == "[" + plain + "]" + port_part, "an IPv6 Host field has no zone", text);
    } else if (is_ascii(name)) {
        require(dial_host(u) == name, "an ASCII name is dialled as it is", text);
        // Names ending in ".." are not checked here; otherwise one trailing dot is dropped for the
        // TLS name only.
        if (!name.ends_with("..")) {
            const std::string tls = name.ends_with(".") ? name.substr(0, name.size() - 1) : name;
            require(tls_host(u) == tls, "the TLS name has no port and no trailing dot", text);
        }
        require(host == name + port_part, "the Host field is the name and the port named", text);
    }
}

void check_resolution(const web_url& base, std::string_view reference)
{
    web_url out;
    std::string error;
    web_url ref;
    std::string ref_error;
    // The reference is also parsed on its own, so resolution can be compared with a plain parse of
    // the same text.
    const bool parsed = parse_url(reference, ref, ref_error);
    const bool resolved = resolve_reference(base, reference, out, error);
    require(resolved == parsed, "a reference resolves when it parses", reference);
    if (!resolved) {
        require(error == ref_error, "a failed resolution gives the parse error", reference);
        return;
    }
    require(out.scheme == (ref.scheme.empty() ? base.scheme : ref.scheme),
            "the reference's scheme, else the base's", reference);
    // Relative means no scheme, no host and no user; only such a reference that is also not opaque
    // takes user information and host from the base, and any other takes them from itself.
    const bool relative = ref.scheme.empty() && ref.host.empty() && !ref.has_user;
    const web_url& credentials = relative && ref.opaque.empty() ? base : ref;
    require(out.has_user == credentials.has_user && out.user == credentials.user &&
                out.has_password == credentials.has_password && out.password == credentials.password,
            "user information from the base only for a relative reference", reference);
    if (relative && ref.opaque.empty()) {
        require(out.host == base.host, "a relative reference keeps the base's host", reference);
        // A reference with an empty path and no query at all keeps the base's query.
        if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
            require(out.raw_query == base.raw_query, "an empty reference keeps the query", reference);
        }
    }
    // After resolution the path part of the request target has no "." or ".." segment left.
    if (out.opaque.empty()) {
        const std::string target = request_target(out);
        require(!has_dot_segment(target.substr(0, target.find('?'))), "no dot segments after resolution",
                reference);
    }
    // The resolved URL must meet every request property that a parsed one does, reported against
    // the reference text.
    check_request_parts(reference, out);
}

// Runs the parse-error check on failure, and the normal-form, redaction and request checks on
// success; returns whether the text parsed.
bool check_url(std::string_view text)
{
    web_url u;
    std::string error;
    if (!parse_url(text, u, error)) {
        check_parse_error(text, error);
        return false;
    }
    // The normal form up to its query must hold no blank or control byte.
    if (u.opaque.empty()) {
        const std::string shown = normal_form(u);
        require(!has_control_or_space(shown.substr(0, shown.find('?'))),
                "the normal form is escaped up to its query", text);
    }
    check_redaction(text, u);
    check_request_parts(text, u);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The base is the text before the first NUL and the reference everything after it; with no NUL
    // the reference is empty.
    const std::size_t nul = input.find('\0');
    const std::string_view base_text = input.substr(0, nul);
    const std::string_view reference =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    // Quoting is checked on the whole input, NUL bytes included.
    check_quote(input);
    const bool base_parsed = check_url(base_text);
    check_url(reference);
    if (base_parsed) {
        web_url base;
        std::string error;
        // The base is parsed again here because check_url does not hand back the URL it parsed.
        parse_url(base_text, base, error);
        check_resolution(base, reference);
    }
    return 0;
}
