#include "conversions.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t limb_base = 1000000000;

// All decimal digits of a finite, non-negative double (a double is
// mantissa * 2^exponent, so its expansion is finite) and how many of them
// lie after the point. The platforms' printf does not round from these
// digits the way the status line needs, so they are worked out here.
std::string exact_digits(double value, std::size_t& decimals)
{
    // Read from the bits rather than with frexp, which would cost the
    // program the loading of the maths library.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
    }
    if (mantissa == 0) {
        exponent = 0;
    }

    std::vector<std::uint32_t> limbs;  // base 10^9, least significant first
    for (std::uint64_t rest = mantissa; rest != 0; rest /= limb_base) {
        limbs.push_back(static_cast<std::uint32_t>(rest % limb_base));
    }
    const auto multiply = [&limbs](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t product = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(product % limb_base);
            carry = product / limb_base;
        }
        for (; carry != 0; carry /= limb_base) {
            limbs.push_back(static_cast<std::uint32_t>(carry % limb_base));
        }
    };

    // m * 2^-k = m * 5^k / 10^k: the digits of m * 5^k with k decimals.
    decimals = 0;
    if (exponent < 0) {
        decimals = static_cast<std::size_t>(-exponent);
        std::size_t fives = decimals;
        for (; fives >= 13; fives -= 13) {
            multiply(1220703125);  // 5^13
        }
        std::uint32_t factor = 1;
        for (; fives > 0; --fives) {
            factor *= 5;
        }
        multiply(factor);
    } else {
        int twos = exponent;
        for (; twos >= 30; twos -= 30) {
            multiply(std::uint32_t{1} << 30);
        }
        multiply(std::uint32_t{1} << twos);
    }

    if (limbs.empty()) {
        return "0";
    }
    std::string digits = std::to_string(limbs.back());
    for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb) {
        const std::string part = std::to_string(*limb);
        digits.append(9 - part.size(), '0');
        digits += part;
    }
    return digits;
}

// Keeps the first `keep` digits, raising the last kept one (with carry)
// when the first dropped one is 5 or more; dropped places become zeros.
void round_half_up(std::string& digits, std::size_t keep)
{
    if (digits.size() <= keep) {
        return;
    }
    bool raise = digits[keep] >= '5';
    std::fill(digits.begin() + static_cast<std::ptrdiff_t>(keep), digits.end(), '0');
    for (std::size_t i = keep; raise && i > 0;) {
        --i;
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            raise = false;
        }
    }
    if (raise) {
        digits.insert(digits.begin(), '1');
    }
}

}  // namespace

int decimal_to_int(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 0x09 && *p <= 0x0D)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<std::int32_t>(value);
}

std::string format_fixed(double value, int decimals)
{
    const std::string sign = std::signbit(value) ? "-" : "";
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return sign + "inf";
    }

    std::size_t fraction_length = 0;
    std::string digits = exact_digits(std::fabs(value), fraction_length);
    round_half_up(digits, 17);

    const auto places = static_cast<std::size_t>(std::max(decimals, 0));
    if (digits.size() <= fraction_length) {
        digits.insert(0, fraction_length + 1 - digits.size(), '0');
    }
    if (fraction_length > places) {
        const std::size_t dropped = fraction_length - places;
        round_half_up(digits, digits.size() - dropped);
        digits.resize(digits.size() - dropped);
    } else {
        digits.append(places - fraction_length, '0');
    }

    const std::size_t integer_length = digits.size() - places;
    std::size_t first = 0;
    while (first + 1 < integer_length && digits[first] == '0') {
        ++first;
    }
    std::string text = sign + digits.substr(first, integer_length - first);
    if (places > 0) {
        text += '.';
        text += digits.substr(integer_length);
    }
    return text;
}

int to_milliseconds(double seconds)
{
    const double product = seconds * 1000.0;
    if (!(product < 2147483648.0)) {
        return INT_MAX;
    }
    if (product <= -2147483649.0) {
        return INT_MIN;
    }
    return static_cast<int>(product);
}

int counts_to_seconds(long long start, long long end, long long frequency, double* seconds)
{
    if (frequency <= 0) {
        return 0;
    }
    // Unsigned subtraction: exact whichever bits of the counter wrapped.
    const auto elapsed =
        static_cast<long long>(static_cast<unsigned long long>(end) - static_cast<unsigned long long>(start));
    *seconds = static_cast<double>(elapsed) / static_cast<double>(frequency);
    return 1;
}
