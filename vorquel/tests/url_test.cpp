#include "url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct text_case {
    std::string input;
    std::string expected;
};

web_url parsed(const std::string& text)
{
    web_url u;
    std::string error;
    EXPECT_TRUE(parse_url(text, u, error)) << text << ": " << error;
    return u;
}

TEST(parse_url, splits_the_parts)
{
    web_url u = parsed("HTTP://us%65r:pa%20ss@Example.COM:8080/a%2Fb?q=1&r#fr%20ag");
    EXPECT_EQ(u.scheme, "http");
    EXPECT_TRUE(u.has_user);
    EXPECT_EQ(u.user, "user");
    EXPECT_TRUE(u.has_password);
    EXPECT_EQ(u.password, "pa ss");
    EXPECT_EQ(u.host, "Example.COM:8080");
    EXPECT_EQ(u.path, "/a/b");
    EXPECT_EQ(u.raw_query, "q=1&r");
    EXPECT_EQ(u.fragment, "fr ag");

    // A host name with a port and no scheme reads as a scheme.
    u = parsed("example.com:80");
    EXPECT_EQ(u.scheme, "example.com");
    EXPECT_EQ(u.opaque, "80");
    EXPECT_EQ(u.host, "");

    u = parsed("example.com");
    EXPECT_EQ(u.scheme, "");
    EXPECT_EQ(u.path, "example.com");

    u = parsed("http://@h/");
    EXPECT_TRUE(u.has_user);
    EXPECT_FALSE(u.has_password);
}

TEST(parse_url, rejects_with_exact_errors)
{
    const std::vector<text_case> cases = {
        {":foo", "parse :foo: missing protocol scheme"},
        {"10.0.0.1:80", "parse 10.0.0.1:80: first path segment in URL cannot contain colon"},
        {"http://h/%zz", "parse http://h/%zz: invalid URL escape \"%zz\""},
        {"http://h/a%2", "parse http://h/a%2: invalid URL escape \"%2\""},
        {"http://h/\x01", "parse http://h/\x01: net/url: invalid control character in URL"},
        // The fragment is left out of the text unless the fault lies in it.
        {"http://u:secret@h/%zz#frag", "parse http://u@h/%zz: invalid URL escape \"%zz\""},
        {"http://u:secret@h/#%zz", "parse http://u@h/#%zz: invalid URL escape \"%zz\""},
        {"http://[::1/", "parse http://[::1/: missing ']' in host"},
        {"http://[::1]x/", "parse http://[::1]x/: invalid port \"x\" after host"},
        {"http://a b/", "parse http://a b/: invalid character \" \" in host name"},
        {"http://a%41/", "parse http://a%41/: invalid URL escape \"%41\""},
        {"http://u^x@h/", "parse http://u^x@h/: net/url: invalid userinfo"},
    };
    for (const auto& c : cases) {
        web_url u;
        std::string error;
        EXPECT_FALSE(parse_url(c.input, u, error)) << c.input;
        EXPECT_EQ(error, c.expected);
    }
}

TEST(request_url_problem, scheme_then_host_then_port)
{
    const std::vector<text_case> cases = {
        {"http://h/", ""},
        {"HTTPS://h:443/", ""},
        {"http://h:/", ""},
        {"http://[::1]:/", ""},
        {"ftp://h/", "unsupported protocol scheme \"ftp\""},
        {"example.com", "unsupported protocol scheme \"\""},
        {"example.com:80", "unsupported protocol scheme \"example.com\""},
        {"ftp:///x", "unsupported protocol scheme \"ftp\""},
        {"http:///x", "http: no Host in request URL"},
        {"http:h", "http: no Host in request URL"},
        {"http://h:8o80/", "invalid URL port \"8o80\""},
        {"http://h:80:90/", "invalid URL port \"80:90\""},
        {"http://h:\xc3\xa4/", "invalid URL port \"\xc3\xa4\""},
        {"http://h:65535/", ""},
        {"http://h:0000080/", ""},
        {"http://h:65536/", "invalid URL port \"65536\""},
        {"http://h:65616/", "invalid URL port \"65616\""},
        {"http://h:99999999999999999999999/", "invalid URL port \"99999999999999999999999\""},
    };
    for (const auto& c : cases) EXPECT_EQ(request_url_problem(parsed(c.input)), c.expected) << c.input;
}

TEST(normal_form, escapes_and_drops_empty_port)
{
    const std::vector<text_case> cases = {
        {"HTTP://u:p%40ss@h:8080/a b?x=1 2#f g", "http://u:p%40ss@h:8080/a%20b?x=1 2#f%20g"},
        {"http://h:/p", "http://h/p"},
        {"http://h", "http://h"},
        {"http://h?", "http://h?"},
        {"http://h/a%2Fb", "http://h/a%2Fb"},
        {"http://b\xc3\xbc"
         "cher.example/",
         "http://b%C3%BCcher.example/"},
        {"http://[fe80::1%25eth0]:80/", "http://[fe80::1%25eth0]:80/"},
        {"http:///x", "http:///x"},
        {"mailto:a@b", "mailto:a@b"},
        {"example.com", "example.com"},
        {"*", "*"},
    };
    for (const auto& c : cases) EXPECT_EQ(normal_form(parsed(c.input)), c.expected) << c.input;
}

TEST(request_target, path_and_query_as_sent)
{
    const std::vector<text_case> cases = {
        {"http://h/a%2Fb", "/a%2Fb"},
        {"http://h/a b", "/a%20b"},
        {"http://h/\xc3\xa4", "/%C3%A4"},
        {"http://h", "/"},
        {"http://h?x", "/?x"},
        {"http://h/p?q=a%20b&c d", "/p?q=a%20b&c d"},
        {"http://h/p?", "/p?"},
        {"http://h/p#frag", "/p"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_target(parsed(c.input)), c.expected) << c.input;
}

void expect_resolved(const std::string& base_text, const std::vector<text_case>& cases)
{
    web_url base = parsed(base_text);
    for (const auto& c : cases) {
        web_url out;
        std::string error;
        ASSERT_TRUE(resolve_reference(base, c.input, out, error)) << c.input << ": " << error;
        EXPECT_EQ(normal_form(out), c.expected) << c.input;
    }
}

TEST(resolve_reference, rfc_3986_normal_examples)
{
    expect_resolved("http://a/b/c/d;p?q", {
                                              {"g:h", "g:h"},
                                              {"g", "http://a/b/c/g"},
                                              {"./g", "http://a/b/c/g"},
                                              {"g/", "http://a/b/c/g/"},
                                              {"/g", "http://a/g"},
                                              {"//g", "http://g"},
                                              {"?y", "http://a/b/c/d;p?y"},
                                              {"g?y", "http://a/b/c/g?y"},
                                              {"#s", "http://a/b/c/d;p?q#s"},
                                              {"g#s", "http://a/b/c/g#s"},
                                              {"g?y#s", "http://a/b/c/g?y#s"},
                                              {";x", "http://a/b/c/;x"},
                                              {"g;x", "http://a/b/c/g;x"},
                                              {"g;x?y#s", "http://a/b/c/g;x?y#s"},
                                              {"", "http://a/b/c/d;p?q"},
                                              {".", "http://a/b/c/"},
                                              {"./", "http://a/b/c/"},
                                              {"..", "http://a/b/"},
                                              {"../", "http://a/b/"},
                                              {"../g", "http://a/b/g"},
                                              {"../..", "http://a/"},
                                              {"../../", "http://a/"},
                                              {"../../g", "http://a/g"},
                                              {"../../../g", "http://a/g"},
                                              {"/./g/../h", "http://a/h"},
                                          });
}

TEST(resolve_reference, user_information_and_fragment)
{
    expect_resolved("http://u:p@a/b/c?q#f", {
                                                {"d", "http://u:p@a/b/d"},
                                                {"?z", "http://u:p@a/b/c?z"},
                                                {"", "http://u:p@a/b/c?q#f"},
                                                {"#g", "http://u:p@a/b/c?q#g"},
                                                {"/x%2Fy", "http://u:p@a/x%2Fy"},
                                                {"//x/y", "http://x/y"},
                                                {"https://v@x/", "https://v@x/"},
                                                {"HTTPS://x/./y", "https://x/y"},
                                            });

    web_url base = parsed("http://u:p@a/");
    web_url out;
    std::string error;
    EXPECT_FALSE(resolve_reference(base, "http://v:w@h/%zz", out, error));
    EXPECT_EQ(error, "parse http://v@h/%zz: invalid URL escape \"%zz\"");
}

TEST(redact_url_text, leaves_out_the_password)
{
    const std::vector<text_case> cases = {
        {"http://user:secret@h/p", "http://user@h/p"},
        {"http://u:p@h", "http://u@h"},
        {"https://u:p:q@x@h:1/p", "https://u@h:1/p"},
        {"//u:p@h/x", "//u@h/x"},
        {"HTTP://u:p@h%zz/", "HTTP://u@h%zz/"},
        {"http://user@h/p", "http://user@h/p"},
        {"http://h:80/p", "http://h:80/p"},
        {"http://h/a:b@c", "http://h/a:b@c"},
        {"http://h/p?q=a:b@c", "http://h/p?q=a:b@c"},
        {"http://h?q=a:b@c/d", "http://h?q=a@c/d"},
        {"mailto:u:p@h", "mailto:u:p@h"},
        {":u:p@h", ":u:p@h"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url_text(c.input), c.expected) << c.input;
}

// What the fetch shows for a URL text that fails before anything is sent.
std::string failure_text(std::string_view text)
{
    web_url u;
    std::string error;
    if (!parse_url(text, u, error)) return error;
    const std::string cause = request_url_problem(u);
    return "Get " + shown_url(u) + (cause.empty() ? "" : ": " + cause) + " (" + shown_host(u) + ")";
}

TEST(redact_url_text, no_byte_of_a_password_in_an_error)
{
    // Every password holds "ss"; the hosts, paths and causes do not.
    const std::vector<text_case> cases = {
        {"http://user:pa#ss@h/", "Get http://user@h/: invalid URL port \"xxxxx\" (user)"},
        {"http://user:pa?ss@h/", "Get http://user@h/: invalid URL port \"xxxxx\" (user)"},
        {"http://user:pa@ss@h/", "Get http://user@h/ (h)"},
        {"http://user:pa:ss@h/", "Get http://user@h/ (h)"},
        {"http://user:pa%23ss@h/", "Get http://user@h/ (h)"},
        {"http://user:pa%3Fss@h/", "Get http://user@h/ (h)"},
        {"http://user:pa%40ss@h/", "Get http://user@h/ (h)"},
        {"http://user:pa%3Ass@h/", "Get http://user@h/ (h)"},
        {"http://user:pa%2Fss@h/", "Get http://user@h/ (h)"},
        {"http://u:b@ss:1#y@h/", "Get http://u@h/ (xxxxx)"},
        {"http://u:pa%zzss@h/", "parse http://u@h/: invalid URL escape \"xxxxx\""},
        {"http://u:pa#s%zzs@h/", "parse http://u@h/: invalid URL escape \"xxxxx\""},
        {"http://u:pa#s s@h/", "Get http://u@h/: invalid URL port \"xxxxx\" (u)"},
        {"http://u:pa#ss@h\x7f/", "parse http://u@h\x7f/: net/url: invalid control character in URL"},
        {"http://u:pa#ss@h/%zz", "parse http://u@h/%zz: invalid URL escape \"%zz\""},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.input), c.expected) << c.input;

    const web_url base = parsed("http://h/");
    web_url out;
    std::string error;
    ASSERT_TRUE(resolve_reference(base, "//u:pa#ss@k/", out, error));
    EXPECT_EQ(shown_url(out), "http://u@k/");
    EXPECT_EQ(request_url_problem(out), "invalid URL port \"xxxxx\"");
}

TEST(referer_form, drops_user_information_keeps_fragment)
{
    EXPECT_EQ(referer_form(parsed("http://u:p@h/a?b#c")), "http://h/a?b#c");
    EXPECT_EQ(referer_form(parsed("http://u@h:81/")), "http://h:81/");
    EXPECT_EQ(referer_form(parsed("https://h/x")), "https://h/x");
}

TEST(host_field, idna_zone_and_port)
{
    const std::vector<text_case> cases = {
        {"http://b\xc3\xbc"
         "cher.example/",
         "xn--bcher-kva.example"},
        {"http://b%C3%BCcher.example:8080/", "xn--bcher-kva.example:8080"},
        {"http://Example.COM/", "Example.COM"},
        {"http://h:/", "h"},
        {"http://[::1]/", "[::1]"},
        {"http://[fe80::1%25eth0]:8080/", "[fe80::1]:8080"},
    };
    for (const auto& c : cases) {
        std::string cause;
        EXPECT_EQ(host_field(parsed(c.input), cause), c.expected) << c.input;
    }

    // Mappings that would bring a blank, a "/" or a ":" into the name fail:
    // NBSP, U+3000, U+2000, U+FF0F, U+FF1A; and so does a line separator.
    for (const char* refused : {"http://a\xc2\xa0"
                                "b/",
                                "http://a\xe3\x80\x80"
                                "b/",
                                "http://a\xef\xbc\x8f"
                                "b/",
                                "http://a\xe2\x80\xa8"
                                "b/",
                                "http://a\xe2\x80\x80"
                                "b/",
                                "http://127.0.0.1\xef\xbc\x9a"
                                "80/"}) {
        std::string cause;
        EXPECT_EQ(host_field(parsed(refused), cause), std::nullopt) << refused;
        EXPECT_TRUE(cause.starts_with("idna: cannot convert host name")) << cause;
    }
}

TEST(connect_names, dial_and_tls_hosts)
{
    web_url u = parsed("https://B\xc3\xbc"
                       "cher.example./");
    EXPECT_EQ(tls_host(u), "xn--bcher-kva.example");
    EXPECT_EQ(dial_port(u), "443");

    u = parsed("http://[fe80::1%25eth0]:8080/");
    EXPECT_EQ(dial_host(u), "fe80::1%eth0");
    EXPECT_EQ(dial_port(u), "8080");
    EXPECT_EQ(tls_host(u), "fe80::1");

    u = parsed("http://h:/");
    EXPECT_EQ(dial_host(u), "h");
    EXPECT_EQ(dial_port(u), "80");
    EXPECT_EQ(tls_host(u), "h");
}

TEST(basic_authorization, decoded_user_and_password)
{
    EXPECT_EQ(basic_authorization(parsed("http://Aladdin:open%20sesame@h/")),
              "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basic_authorization(parsed("http://a%40b:c@h/")), "Basic YUBiOmM=");
    EXPECT_EQ(basic_authorization(parsed("http://user@h/")), "Basic dXNlcjo=");
    EXPECT_EQ(basic_authorization(parsed("http://h/")), std::nullopt);
}

TEST(quote_text, escapes_like_percent_q)
{
    const std::vector<text_case> cases = {
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
        {"\xc3\xbc", "\"\xc3\xbc\""},
        {"\xff", "\"\\xff\""},
        {"\xc3", "\"\\xc3\""},
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.input), c.expected) << c.input;
}

}  // namespace
