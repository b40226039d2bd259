/*
 * Checks utf16_to_utf8 against a table of UTF-16 inputs and their expected UTF-8 bytes. The table
 * covers empty text, ASCII, every encoded length from two to four bytes at range edges, and an
 * embedded NUL. It also covers unpaired surrogates, each of which becomes one three-byte
 * replacement while a valid pair after a lone high surrogate still converts.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct conversion_case {
    std::u16string utf16;
    std::string utf8;
};

const conversion_case conversion_cases[] = {
    {u"", ""},
    {u"-U http://a", "-U http://a"},
    {u"\u00e9", "\xc3\xa9"},
    {u"\u07ff\u0800", "\xdf\xbf\xe0\xa0\x80"},
    {u"\u20ac", "\xe2\x82\xac"},
    {u"\uffff", "\xef\xbf\xbf"},
    {u"\U0001F600", "\xf0\x9f\x98\x80"},
    {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    // Unpaired surrogates
    {{u'a', char16_t(0xD83D), u'b'},
     "a\xef\xbf\xbd"
     "b"},
    {{u'a', char16_t(0xDE00), u'b'},
     "a\xef\xbf\xbd"
     "b"},
    {{u'a', char16_t(0xD83D)}, "a\xef\xbf\xbd"},
    {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    {{char16_t(0xDE00), char16_t(0xD83D)}, "\xef\xbf\xbd\xef\xbf\xbd"},
};

TEST(utf16_to_utf8, converts_and_replaces_unpaired_surrogates)
{
    int index = 0;
    for (const conversion_case& c : conversion_cases) {
        // The row index counts every row, passing or not, so the message names the failing one.
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << "case " << index++;
    }
}

}  // namespace
