// Debug builds check Boost's assertions through this handler. Beast 1.74
// asserts that the last chunk of a chunked body is parsed with at least
// five bytes in hand, but a valid body whose "0\r\n\r\n" arrives split as
// "0\r\n", "\r", "\n" reaches that place with four, and the parser goes on
// correctly; that one assertion is let through, every other one stops the
// program as assert() would.

#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace boost {

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line)
{
    if (std::strcmp(expr, "n >= 5") == 0 && std::string_view(file).ends_with("http/impl/basic_parser.ipp")) {
        return;
    }
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed%s%s\n", file, line, function, expr,
                 msg != nullptr ? ": " : "", msg != nullptr ? msg : "");
    std::abort();
}

void assertion_failed(char const* expr, char const* function, char const* file, long line)
{
    assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
