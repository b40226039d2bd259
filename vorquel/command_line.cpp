/*
 * Converts the UTF-16 of the Windows API to the UTF-8 the rest of the program uses, and reads the
 * command line and writes standard output and error on Windows. utf16_to_utf8 joins surrogate
 * pairs and encodes each code point with append_utf8; command_line_arguments passes each element
 * of the wide command line through it; write_std_handle writes wide characters to a console and
 * raw bytes to anything else.
 */
#include "command_line.hpp"

#ifdef _WIN32
// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

// U+00E9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_high_surrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    // Each unit yields at least one byte, so the size is a lower bound.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code_point = text[i];
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are used.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            // Each lone surrogate unit becomes one U+FFFD.
            code_point = 0xFFFD;
        }
        append_utf8(out, code_point);
    }
    return out;
}

#ifdef _WIN32

std::vector<std::string> command_line_arguments(int, char*[])
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* elements = CommandLineToArgvW(GetCommandLineW(), &count);
    if (elements == nullptr) {
        // On failure the list is empty, and main then runs with no program name and no options.
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        std::wstring_view element(elements[i]);
        // wchar_t is a UTF-16 code unit here, but a distinct type.
        std::u16string units(element.size(), u'\0');
        for (std::size_t j = 0; j < element.size(); ++j) {
            units[j] = static_cast<char16_t>(element[j]);
        }
        arguments.push_back(utf16_to_utf8(units));
    }
    LocalFree(elements);
    return arguments;
}

namespace {

void write_std_handle(DWORD which, std::string_view text)
{
    if (text.empty()) {
        return;
    }
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // A console shows UTF-8 bytes in its own code page; hand it characters instead.
        int size = static_cast<int>(text.size());
        // The first call measures the wide length, the second converts into a buffer of that size.
        int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Straight to the handle: no text-mode CR before each LF.
    while (!text.empty()) {
        DWORD written = 0;
        // Partial writes are continued from where they stopped; an error or a zero-byte write ends
        // the output.
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace

void write_stdout(std::string_view text)
{
    write_std_handle(STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text)
{
    write_std_handle(STD_ERROR_HANDLE, text);
}

#endif
