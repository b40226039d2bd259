// utf16_to_utf8 on the input read as little-endian code units (an odd last
// byte is dropped). The output is decoded strictly and compared with the code
// points the units stand for; valid UTF-16 must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool decode_utf8(const std::string& text, std::vector<char32_t>& code_points)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        char32_t smallest = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = value << 6 | (next & 0x3F);
        }
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        code_points.push_back(value);
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }

    // What the units stand for, by the surrogate pairing rules.
    std::vector<char32_t> expected;
    bool all_paired = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool low = unit >= 0xDC00 && unit < 0xE000;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            expected.push_back(0x10000 + (unit - 0xD800) * 0x400 + (units[i + 1] - 0xDC00));
            ++i;
        } else if (high || low) {
            expected.push_back(0xFFFD);
            all_paired = false;
        } else {
            expected.push_back(unit);
        }
    }

    const std::string text = utf16_to_utf8(units);
    std::vector<char32_t> decoded;
    require(decode_utf8(text, decoded), "the output is valid UTF-8");
    require(decoded == expected, "each unit or pair is its code point, a lone surrogate U+FFFD");

    if (all_paired) {
        std::u16string back;
        for (char32_t c : decoded) {
            if (c < 0x10000) {
                back.push_back(static_cast<char16_t>(c));
            } else {
                back.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                back.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            }
        }
        require(back == units, "valid UTF-16 comes back unchanged");
    }
    return 0;
}
