#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// The process command line as UTF-8 elements, the program name first. On
// Windows argc and argv are ignored: the wide command line is the source.
std::vector<std::string> command_line_arguments(int argc, char* argv[]);

// One unbuffered write of the bytes to standard output or standard error:
// the bytes as they are to a file or pipe (no CR before LF), the same
// characters to a console.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
