/*
 * Implements text-only command-line options over a vector of flag records held by the caller.
 * define_string_flag stores each record with a pointer to a string the caller owns and sets that
 * string to the default. parse_flags then walks the arguments and writes values through those
 * pointers, and print_usage lists the records sorted by name. All output goes through the caller's
 * flag_writer, with a separate call for an error message and for each usage line group. The vector
 * and every string it points to must outlive these calls.
 */
#include "flags.hpp"

#include <algorithm>
#include <utility>

namespace {

// Searches in a line by exact, case-sensitive name, so with duplicate names the earliest defined
// wins.
const flag* find_flag(const std::vector<flag>& flags, std::string_view name)
{
    for (const flag& entry : flags) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Puts a backslash before each quote and backslash, so a default of a "b" is shown as "a \"b\"".
std::string quote(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string usage_entry(const flag& entry)
{
    std::string line = "  -" + entry.name + " string";
    // A short head leaves room for the usage text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += entry.usage;
    // Defaults of empty text, "0" or "false" are left out of the listing.
    if (entry.default_value != "" && entry.default_value != "0" && entry.default_value != "false") {
        line += " (default " + quote(entry.default_value) + ")";
    }
    return line + "\n";
}

// Writes the message and the usage as two separate writes and returns error, so each failure site
// reports and stops in one statement.
parse_result fail(const std::vector<flag>& flags, std::string_view program_name, const flag_writer& write,
                  const std::string& message)
{
    write(message + "\n");
    print_usage(flags, program_name, write);
    return parse_result::error;
}

}  // namespace

void define_string_flag(std::vector<flag>& flags, std::string* value, std::string name,
                        std::string default_value, std::string usage)
{
    *value = default_value;
    // The default was copied into *value above, before being moved here; the record keeps only the
    // pointer, so a parse fills the caller's own string.
    flags.push_back(flag{std::move(name), std::move(default_value), std::move(usage), value});
}

parse_result parse_flags(const std::vector<flag>& flags, std::span<const std::string> arguments,
                         std::string_view program_name, const flag_writer& write)
{
    std::size_t next = 0;
    while (next < arguments.size()) {
        const std::string& element = arguments[next];
        // Plain words, empty text and a lone "-" all end option parsing without being consumed,
        // and nothing after them is read.
        if (element.size() < 2 || element[0] != '-') {
            break;
        }
        ++next;
        // One or two dashes are equivalent: "-U" and "--U" name the same flag.
        std::size_t dashes = element[1] == '-' ? 2 : 1;
        if (element.size() == dashes) {
            break;  // "--" ends the options and is consumed
        }
        std::string_view text = std::string_view(element).substr(dashes);
        if (text[0] == '-' || text[0] == '=') {
            return fail(flags, program_name, write, "bad flag syntax: " + element);
        }

        std::string_view name = text;
        std::string_view attached;
        bool has_value = false;
        // Searching from 1 keeps the name nonempty, so "-U=a=b" splits at the first "=" into name
        // "U" and value "a=b", and "-U=" gives an empty value.
        if (std::size_t equals = text.find('=', 1); equals != std::string_view::npos) {
            name = text.substr(0, equals);
            attached = text.substr(equals + 1);
            has_value = true;
        }

        const flag* entry = find_flag(flags, name);
        if (entry == nullptr) {
            // h and help act as help only when no flag of that name was defined.
            if (name == "h" || name == "help") {
                print_usage(flags, program_name, write);
                return parse_result::help;
            }
            return fail(flags, program_name, write, "flag provided but not defined: -" + std::string(name));
        }
        // Without "=", the next element is the value whatever it looks like, so "-U -W word" sets
        // U to "-W" and then stops at "word".
        if (!has_value) {
            if (next == arguments.size()) {
                return fail(flags, program_name, write, "flag needs an argument: -" + std::string(name));
            }
            attached = arguments[next++];
        }
        *entry->value = attached;
    }
    return parse_result::ok;
}

void print_usage(const std::vector<flag>& flags, std::string_view program_name, const flag_writer& write)
{
    write("Usage of " + std::string(program_name) + ":\n");
    std::vector<const flag*> sorted;
    for (const flag& entry : flags) {
        sorted.push_back(&entry);
    }
    // Sorting pointers leaves the vector's order alone; byte comparison puts "Alpha" before
    // "beta".
    std::sort(sorted.begin(), sorted.end(), [](const flag* a, const flag* b) { return a->name < b->name; });
    for (const flag* entry : sorted) {
        write(usage_entry(*entry));
    }
}
