// The decimal conversion, the fixed-point formatting and the millisecond cut,
// each against a reference of its own. The input, up to its first NUL byte,
// is the text to convert and, read by strtod, a value to format; its first
// eight bytes, taken as the bits of a double, are another.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conversions.h"

namespace {

void require(bool condition, const char* what, double value, const std::string& got,
             const std::string& expected)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\nvalue: %a\ngot:      %s\nexpected: %s\n", what, value,
                     got.c_str(), expected.c_str());
        std::abort();
    }
}

int reference_decimal_to_int(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::uint64_t modulus = std::uint64_t{1} << 32;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) % modulus;
    }
    if (negative) {
        value = (modulus - value) % modulus;
    }
    const auto wide = static_cast<std::int64_t>(value);
    const std::int64_t half = std::int64_t{1} << 31;
    return static_cast<int>(wide >= half ? wide - 2 * half : wide);
}

// A non-negative decimal number: digits least significant first, and how
// many of them lie after the point.
struct decimal {
    std::vector<int> digits;
    std::size_t fraction = 0;
};

void multiply(std::vector<int>& digits, std::uint64_t factor)
{
    std::uint64_t carry = 0;
    for (int& d : digits) {
        carry += static_cast<std::uint64_t>(d) * factor;
        d = static_cast<int>(carry % 10);
        carry /= 10;
    }
    for (; carry != 0; carry /= 10) {
        digits.push_back(static_cast<int>(carry % 10));
    }
}

// The exact value of a finite double's magnitude: its 52 stored bits and
// exponent field, read without the floating-point unit.
decimal exact_value(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int field = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t significand = bits & ((std::uint64_t{1} << 52) - 1);
    int power = -1074;
    if (field != 0) {
        significand |= std::uint64_t{1} << 52;
        power = field - 1075;
    }
    decimal out;
    for (; significand != 0; significand /= 10) {
        out.digits.push_back(static_cast<int>(significand % 10));
    }
    // m * 2^-k is m * 5^k with k digits after the point. Factors up to
    // 2^60 and 5^26 keep a digit times the factor plus carry within 64 bits.
    for (; power >= 60; power -= 60) {
        multiply(out.digits, std::uint64_t{1} << 60);
    }
    for (; power > 0; --power) {
        multiply(out.digits, 2);
    }
    for (; power <= -26; power += 26) {
        multiply(out.digits, 1490116119384765625);  // 5^26
        out.fraction += 26;
    }
    for (; power < 0; ++power) {
        multiply(out.digits, 5);
        ++out.fraction;
    }
    while (!out.digits.empty() && out.digits.back() == 0) {
        out.digits.pop_back();
    }
    return out;
}

// Drops the lowest `count` digits (as zeros when `keep_places`), adding one
// to what is left when the highest dropped digit is 5 or more.
void round_off(std::vector<int>& digits, std::size_t count, bool keep_places)
{
    if (count == 0) {
        return;
    }
    int carry = digits[count - 1] >= 5 ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i) {
        digits[i] = 0;
    }
    for (std::size_t i = count; carry != 0; ++i) {
        if (i == digits.size()) {
            digits.push_back(0);
        }
        digits[i] += carry;
        carry = digits[i] / 10;
        digits[i] %= 10;
    }
    if (!keep_places) {
        digits.erase(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(count));
    }
}

std::string reference_fixed(double value, decimal d, int decimals)
{
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isinf(value)) {
        return sign + "inf";
    }
    if (d.digits.size() > 17) {
        round_off(d.digits, d.digits.size() - 17, true);
    }
    const auto places = static_cast<std::size_t>(decimals);
    if (d.fraction > places) {
        const std::size_t dropped = d.fraction - places;
        if (d.digits.size() < dropped) {
            d.digits.resize(dropped, 0);
        }
        round_off(d.digits, dropped, false);
    } else {
        d.digits.insert(d.digits.begin(), places - d.fraction, 0);
    }
    while (d.digits.size() < places + 1) {
        d.digits.push_back(0);
    }
    while (d.digits.size() > places + 1 && d.digits.back() == 0) {
        d.digits.pop_back();
    }
    std::string text = sign;
    for (std::size_t i = d.digits.size(); i-- > 0;) {
        if (i + 1 == places) {
            text += '.';
        }
        text += static_cast<char>('0' + d.digits[i]);
    }
    return text;
}

int reference_milliseconds(double seconds)
{
    const double product = seconds * 1000.0;
    if (std::isnan(product)) {
        return INT_MAX;
    }
    const double whole = std::trunc(product);
    if (whole > static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (whole < static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(whole);
}

void check_value(double value, int extra_decimals)
{
    const decimal exact = std::isfinite(value) ? exact_value(value) : decimal{};
    for (int decimals : {3, 6, extra_decimals}) {
        const std::string got = format_fixed(value, decimals);
        if (std::isnan(value)) {
            require(got == "nan" || got == "-nan", "NaN is shown as nan", value, got, "nan");
            continue;
        }
        const std::string expected = reference_fixed(value, exact, decimals);
        require(got == expected,
                decimals == 3   ? "format_fixed(value, 3)"
                : decimals == 6 ? "format_fixed(value, 6)"
                                : "format_fixed(value, n)",
                value, got, expected);
    }
    const int got = to_milliseconds(value);
    const int expected = reference_milliseconds(value);
    require(got == expected, "to_milliseconds", value, std::to_string(got), std::to_string(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::string text(bytes, strnlen(bytes, size));

    const int converted = decimal_to_int(text.c_str());
    const int expected = reference_decimal_to_int(text);
    require(converted == expected, "decimal_to_int", 0.0, std::to_string(converted) + " for \"" + text + "\"",
            std::to_string(expected));

    // A decimal text and the doubles either side of it reach the halves and
    // the 17-digit boundaries that random bits seldom do.
    const int extra_decimals = size > 0 ? data[size - 1] % 21 : 0;
    const double read = std::strtod(text.c_str(), nullptr);
    check_value(read, extra_decimals);
    check_value(std::nextafter(read, -HUGE_VAL), extra_decimals);
    check_value(std::nextafter(read, HUGE_VAL), extra_decimals);
    if (size >= sizeof(double)) {
        double value = 0.0;
        std::memcpy(&value, data, sizeof value);
        check_value(value, extra_decimals);
    }
    return 0;
}
