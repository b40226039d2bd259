/*
 * Reads the -U URL and -W word flags from the UTF-8 command line and hands them to check_page,
 * which prints the status line and exits with its own code. Exit 2 means parse_flags reported
 * anything but ok; exit 3 means either value is empty, with the usage text on standard error.
 */
#include "check_page.hpp"
#include "command_line.hpp"
#include "flags.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char* argv[])
{
    std::vector<std::string> arguments = command_line_arguments(argc, argv);
    std::string program_name = arguments.empty() ? std::string() : arguments.front();
    std::span<const std::string> options(arguments);
    if (!options.empty()) {
        // Drops the program name so only options reach parse_flags; an empty argument list leaves
        // an empty span.
        options = options.subspan(1);
    }

    std::string url;
    std::string search_word;
    std::vector<flag> flags;
    define_string_flag(flags, &url, "U", "", "URL to be tested");
    define_string_flag(flags, &search_word, "W", "", "Word Search");

    if (parse_flags(flags, options, program_name, write_stderr) != parse_result::ok) {
        return 2;
    }
    if (url.empty() || search_word.empty()) {
        write_stderr("Missing or bad arguments specified. Please check your params\n");
        write_stderr("\n");
        print_usage(flags, program_name, write_stderr);
        return 3;
    }
    check_page(std::move(url), std::move(search_word));
}
