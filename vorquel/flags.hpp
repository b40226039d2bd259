#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A text option: its name on the command line and where its value is held.
struct flag {
    std::string name;
    std::string default_value;
    std::string usage;
    std::string* value;
};

enum class parse_result { ok, help, error };

// Receives each piece of output the moment it is formed, one call per write.
using flag_writer = std::function<void(std::string_view)>;

// Registers a text option and sets its value to the default.
void define_string_flag(std::vector<flag>& flags, std::string* value, std::string name,
                        std::string default_value, std::string usage);

// Parses the elements after the program name into the options' values. On a
// help request or an error the usage text (after the error message) has
// already gone to write; the caller ends the process.
parse_result parse_flags(const std::vector<flag>& flags, std::span<const std::string> arguments,
                         std::string_view program_name, const flag_writer& write);

void print_usage(const std::vector<flag>& flags, std::string_view program_name, const flag_writer& write);
