/*
 * GoogleTest tables that pin the conversions' edge cases: lenient integer parsing that wraps at 32
 * bits, two-stage half-up rounding, a truncating millisecond cut with clamping, and counter spans
 * whose subtraction wraps. Each expectation streams its input, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "conversions.h"

namespace {

// Parsing stops at the first non-digit, so "12.9" gives 12 and "0x10" stops at the x with 0; a
// sign must come right before the digits, so "- 5" gives 0.
TEST(DecimalToInt, FollowsTheConversionRules)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"100ms", 100},
        {"abc", 0},
        {"0x10", 0},
        {"", 0},
        {"+50", 50},
        {"12.9", 12},
        {"0080", 80},
        {" -5", -5},
        {"\t\n\v\f\r7", 7},
        {"\x85"
         "7",
         0},  // only the blank and 0x09..0x0D are white space
        {"- 5", 0},
        {"+-5", 0},
        {"4294967396", 100},  // 2^32 + 100
        {"4294967295", -1},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"99999999999999999999", 1661992959},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_to_int(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The 17-digit cut can create a half: 9.9995 is stored as 9.99949999999999938…, which cuts to
// 9.9994999999999994 and so shows 9.999.
TEST(FormatFixed, CutsTo17DigitsThenRoundsHalfUp)
{
    const struct {
        double value;
        const char* three;
        const char* six;
    } cases[] = {
        {0.0135, "0.014", "0.013500"},  // just below 0.0135; its 17-digit form is the half
        {0.0625, "0.063", "0.062500"},
        {0.0078125, "0.008", "0.007813"},
        {0.0129, "0.013", "0.012900"},
        {0.0001, "0.000", "0.000100"},
        {0.0005, "0.001", "0.000500"},
        {0.0004999, "0.000", "0.000500"},
        {0.1234565, "0.123", "0.123457"},
        {1.001, "1.001", "1.001000"},
        {0.9999996, "1.000", "1.000000"},
        {9.9995, "9.999", "9.999500"},
        {0.0, "0.000", "0.000000"},
        {5e-324, "0.000", "0.000000"},
        {std::ldexp(1.0, 70), "1180591620717411300000.000", "1180591620717411300000.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, 3), c.three) << c.value;
        EXPECT_EQ(format_fixed(c.value, 6), c.six) << c.value;
    }
}

TEST(ToMilliseconds, CutsTowardZeroAndStaysInRange)
{
    EXPECT_EQ(to_milliseconds(0.0129), 12);
    EXPECT_EQ(to_milliseconds(0.0625), 62);
    EXPECT_EQ(to_milliseconds(0.0001), 0);
    EXPECT_EQ(to_milliseconds(1.001), 1000);  // the product lies just below 1001
    EXPECT_EQ(to_milliseconds(2147483.647), 2147483647);
    // 2147483.648 s times 1000 reaches 2^31, which fails the bound test and clamps to INT_MAX; NaN
    // fails the same test.
    EXPECT_EQ(to_milliseconds(2147483.648), INT_MAX);
    EXPECT_EQ(to_milliseconds(1e300), INT_MAX);
    EXPECT_EQ(to_milliseconds(NAN), INT_MAX);
}

// In the second row, LLONG_MIN + 10 minus LLONG_MAX - 9, taken unsigned, is 20 counts, which at
// 1000 per second is 0.020 s.
TEST(CountsToSeconds, TakesTheSpanOverAll64Bits)
{
    const struct {
        long long start;
        long long end;
        long long frequency;
        double expected;
    } cases[] = {
        {4294967280LL, 4294967312LL, 1000, 0.032},     // low 32 bits wrap
        {LLONG_MAX - 9, LLONG_MIN + 10, 1000, 0.020},  // all 64 bits wrap
        {123456789, 123456789, 3579545, 0.0},
        {1000, 1000 + 20000000, 1000000000, 0.02},
    };
    for (const auto& c : cases) {
        double seconds = -1.0;
        EXPECT_EQ(counts_to_seconds(c.start, c.end, c.frequency, &seconds), 1);
        EXPECT_EQ(seconds, c.expected) << c.start << ' ' << c.end;
    }
}

// The -1.0 sentinel that survives shows a refused call leaves the output untouched.
TEST(CountsToSeconds, RefusesAFrequencyBelowOne)
{
    for (long long frequency : {0LL, -1000LL}) {
        double seconds = -1.0;
        EXPECT_EQ(counts_to_seconds(0, 100, frequency, &seconds), 0);
        EXPECT_EQ(seconds, -1.0);
    }
}

}  // namespace
