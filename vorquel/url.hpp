#pragma once

#include <optional>
#include <string>
#include <string_view>

// A URL or URL reference as the parser leaves it. Only the URL functions
// below look inside; the fetch reads `scheme` and nothing else.
struct web_url {
    std::string scheme;  // lower case; empty for a relative reference
    std::string opaque;
    bool has_user = false;
    std::string user;  // decoded
    bool has_password = false;
    std::string password;  // decoded
    std::string host;      // decoded, with ":port"; an IPv6 literal keeps its brackets
    std::string path;      // decoded
    std::string raw_path;  // the escaped path as written, when it is a valid escaping of path
    bool force_query = false;
    std::string raw_query;
    std::string fragment;  // decoded
    std::string raw_fragment;
};

// Parses a URL text. On failure `error` is the whole "parse <text>: <cause>"
// text, the text redacted and without its fragment where the rules say so.
bool parse_url(std::string_view text, web_url& out, std::string& error);

// Parses `reference` and resolves it against `base` (RFC 3986, 5.2). On a
// parse failure `error` is as for parse_url.
bool resolve_reference(const web_url& base, std::string_view reference, web_url& out, std::string& error);

// The tests made before anything is sent, in the order scheme, host, port
// (digits, at most 65535). Returns the cause ("unsupported protocol scheme
// \"ftp\"", ...) or "".
std::string request_url_problem(const web_url& u);

// The normal form: scheme, user information (password included), host,
// port, escaped path, query and fragment.
std::string normal_form(const web_url& u);

// A URL text with the password of its user information left out, for every
// text that shows a URL to the user: the part from the ":" after the user
// name to the last "@" before the "/" that ends the authority.
std::string redact_url_text(std::string_view text);

// The normal form with the password left out, for error texts.
std::string shown_url(const web_url& u);

// The host name as dial_host gives it, for error texts; "xxxxx" when it
// lies in the password of the shown URL (a "#" or "?" in a password ends
// the authority early).
std::string shown_host(const web_url& u);

// The normal form without user information, for the Referer field.
std::string referer_form(const web_url& u);

// The request target: escaped path ("/" when empty), "?" and the query.
std::string request_target(const web_url& u);

// The Host field's value: the IDNA ASCII host, IPv6 in brackets without
// zone, ":port" only when the URL names one. On failure returns nullopt and
// sets `cause`.
std::optional<std::string> host_field(const web_url& u, std::string& cause);

// Where to connect: the host name for the resolver (IDNA ASCII, no
// brackets) and the port named by the URL, else 80 or 443 by scheme.
std::string dial_host(const web_url& u);
std::string dial_port(const web_url& u);

// The name for SNI and certificate checks: host without port and without a
// trailing dot (IDNA ASCII), an IP address as its plain text.
std::string tls_host(const web_url& u);

// "Basic <base64(user:password)>" when the URL carries user information.
std::optional<std::string> basic_authorization(const web_url& u);

// The text in double quotes with escapes, as "%q" shows it.
std::string quote_text(std::string_view text);
