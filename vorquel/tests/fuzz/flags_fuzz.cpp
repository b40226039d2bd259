// The option parser over argument vectors from the input: the pieces between
// NUL bytes, the first being the program name. Each run is compared with a
// model of the parsing rules, and its output with the fixed message and usage
// forms.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flags.hpp"

namespace {

// Prints which property failed, then aborts, so the fuzzing harness records the input as a crash.
void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Expected outcome of a parse; result starts as ok and both values start empty, matching the
// defaults the harness defines.
struct model_outcome {
    parse_result result = parse_result::ok;
    std::string message;  // for an error, without its line feed
    std::string url;
    std::string word;
};

// Restates the parsing rules for just U and W, without calling parse_flags, and returns at the
// first help, error or element that is not an option.
model_outcome model_parse(const std::vector<std::string>& arguments)
{
    model_outcome out;
    std::size_t i = 0;
    while (i < arguments.size()) {
        const std::string& element = arguments[i];
        if (element.size() < 2 || element[0] != '-') {
            return out;
        }
        ++i;
        // Only an exact "--" is consumed and ends parsing; a lone "-" was already stopped above.
        if (element == "--") {
            return out;
        }
        const std::string text = element.substr(element.starts_with("--") ? 2 : 1);
        // text is never empty here: a two-byte element starting with "--" is "--" itself and has
        // returned, so an element starting with "--" has at least three bytes.
        if (text[0] == '-' || text[0] == '=') {
            out.result = parse_result::error;
            out.message = "bad flag syntax: " + element;
            return out;
        }
        // With no "=", equals is npos and substr takes the whole text as the name; searching from
        // 1 keeps the name nonempty.
        const std::size_t equals = text.find('=', 1);
        const std::string name = text.substr(0, equals);
        std::string* target = name == "U" ? &out.url : name == "W" ? &out.word : nullptr;
        if (target == nullptr) {
            if (name == "h" || name == "help") {
                out.result = parse_result::help;
            } else {
                out.result = parse_result::error;
                out.message = "flag provided but not defined: -" + name;
            }
            return out;
        }
        if (equals != std::string::npos) {
            *target = text.substr(equals + 1);
        } else if (i < arguments.size()) {
            *target = arguments[i++];
        } else {
            out.result = parse_result::error;
            out.message = "flag needs an argument: -" + name;
            return out;
        }
    }
    return out;
}

}  // namespace

// Splits the input at each NUL byte; input without a NUL, empty input included, yields one piece,
// so front() always exists and the argument list may be empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t nul = input.find('\0', start);
        // When no NUL remains, nul - start wraps to a huge count and substr takes the rest.
        pieces.emplace_back(input.substr(start, nul - start));
        if (nul == std::string_view::npos) {
            break;
        }
        start = nul + 1;
    }
    const std::string program_name = pieces.front();
    const std::vector<std::string> arguments(pieces.begin() + 1, pieces.end());

    // Starting from "stale" shows that defining a flag overwrites the variable with its default.
    std::string url = "stale";
    std::string word = "stale";
    std::vector<flag> flags;
    define_string_flag(flags, &url, "U", "", "URL to be tested");
    define_string_flag(flags, &word, "W", "", "Word Search");
    require(url.empty() && word.empty(), "defining a flag sets its default");

    std::vector<std::string> writes;
    const flag_writer record = [&writes](std::string_view piece) { writes.emplace_back(piece); };
    const parse_result result =
        parse_flags(flags, std::span<const std::string>(arguments), program_name, record);

    const model_outcome expected = model_parse(arguments);
    require(result == expected.result, "result as the rules give it");

    const std::vector<std::string> usage = {
        "Usage of " + program_name + ":\n",
        "  -U string\n    \tURL to be tested\n",
        "  -W string\n    \tWord Search\n",
    };
    // Values are compared only on ok, since the model does not follow values once an error or help
    // ends the run.
    switch (result) {
    case parse_result::ok:
        require(writes.empty(), "a successful parse writes nothing");
        require(url == expected.url, "-U holds its last value");
        require(word == expected.word, "-W holds its last value");
        break;
    case parse_result::help:
        require(writes == usage, "help writes the usage text alone, one write per line group");
        break;
    case parse_result::error:
        // The size is checked first so writes[0] and the slice after it exist.
        require(writes.size() == usage.size() + 1, "an error writes its message, then the usage");
        require(writes[0] == expected.message + "\n", "error message as the rules give it");
        require(std::vector<std::string>(writes.begin() + 1, writes.end()) == usage,
                "the usage text follows the error message");
        break;
    }

    // The usage text on its own is the same three writes.
    writes.clear();
    // Uses the same flags after the parse; print_usage must still give exactly the three usage
    // writes.
    print_usage(flags, program_name, record);
    require(writes == usage, "print_usage writes the usage text");
    return 0;
}
