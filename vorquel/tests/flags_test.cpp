/*
 * Tests the option parser with two options, U and W, both with empty defaults. A table of argument
 * lists gives, for each, the expected result, both values, the exact joined output and the exit
 * code derived the way main does. Further tests check that a message and each usage line group
 * arrive as separate writes, and that print_usage sorts by name and hides trivial defaults.
 */
#include "flags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Expected usage for run_parser's two flags; both defaults are empty, so neither entry carries a
// default note, and U comes before W by name.
const std::string usage = "Usage of prog:\n"
                          "  -U string\n"
                          "    \tURL to be tested\n"
                          "  -W string\n"
                          "    \tWord Search\n";

// What main makes of a parse: -1 stands for handing over to the check.
constexpr int runs_check = -1;

// One table row: the arguments after the program name, and everything the run must produce.
struct parse_case {
    std::vector<std::string> arguments;
    parse_result result;
    std::string url;
    std::string search_word;
    std::string written;
    int exit_code;
};

struct parse_run {
    parse_result result;
    std::string url;
    std::string search_word;
    std::vector<std::string> writes;
};

// Builds fresh flags and values on every call, so no state carries over between rows, and keeps
// each write as its own element for the write-count test.
parse_run run_parser(const std::vector<std::string>& arguments)
{
    parse_run run;
    std::vector<flag> flags;
    define_string_flag(flags, &run.url, "U", "", "URL to be tested");
    define_string_flag(flags, &run.search_word, "W", "", "Word Search");
    run.result = parse_flags(flags, arguments, "prog",
                             [&](std::string_view piece) { run.writes.emplace_back(piece); });
    return run;
}

// Any result other than ok gives 2, and an ok parse missing either value gives 3, so "-U u" alone
// yields 3 while "-U u -W w" yields runs_check.
int main_exit_code(const parse_run& run)
{
    if (run.result != parse_result::ok) {
        return 2;
    }
    return run.url.empty() || run.search_word.empty() ? 3 : runs_check;
}

std::string joined(const std::vector<std::string>& writes)
{
    std::string text;
    for (const std::string& piece : writes) {
        text += piece;
    }
    return text;
}

const parse_result ok = parse_result::ok;
const parse_result help = parse_result::help;
const parse_result error = parse_result::error;

// Columns are arguments, result, URL, search word, joined output and exit code; the error rows
// show that values set before the error are kept, as with "-U u -W w -x".
const std::vector<parse_case> parse_cases = {
    // Values
    {{}, ok, "", "", "", 3},
    {{"-U", "http://a"}, ok, "http://a", "", "", 3},
    {{"-W", "w"}, ok, "", "w", "", 3},
    {{"-U", "u", "-W", "w"}, ok, "u", "w", "", runs_check},
    {{"--W", "w", "--U", "u"}, ok, "u", "w", "", runs_check},
    {{"-U", " ", "-W", " "}, ok, " ", " ", "", runs_check},
    {{"-U=", "-W", "w"}, ok, "", "w", "", 3},
    {{"-U=a=b", "--W=x y"}, ok, "a=b", "x y", "", runs_check},
    {{"-U", "first", "-W", "w", "-U", "second"}, ok, "second", "w", "", runs_check},
    {{"-U", "", "-W", "w"}, ok, "", "w", "", 3},
    {{"-U", "-W", "word"}, ok, "-W", "", "", 3},
    {{"-U", "--", "-W", "-h"}, ok, "--", "-h", "", runs_check},
    // Where parsing ends
    {{"word", "-U", "u", "-W", "w"}, ok, "", "", "", 3},
    {{"-", "-U", "u", "-W", "w"}, ok, "", "", "", 3},
    {{"", "-U", "u", "-W", "w"}, ok, "", "", "", 3},
    {{"--", "-U", "u", "-W", "w"}, ok, "", "", "", 3},
    {{"-U", "u", "word", "-W", "w"}, ok, "u", "", "", 3},
    {{"-U", "u", "-W", "w", "extra", "-x"}, ok, "u", "w", "", runs_check},
    {{"-U", "u", "-W", "w", "--", "-x"}, ok, "u", "w", "", runs_check},
    // Errors: the first one ends the run
    {{"-U", "u", "-W", "w", "-x"}, error, "u", "w", "flag provided but not defined: -x\n" + usage, 2},
    {{"-u", "u"}, error, "", "", "flag provided but not defined: -u\n" + usage, 2},
    {{"-H"}, error, "", "", "flag provided but not defined: -H\n" + usage, 2},
    {{"--x=1"}, error, "", "", "flag provided but not defined: -x\n" + usage, 2},
    {{"-UW", "u"}, error, "", "", "flag provided but not defined: -UW\n" + usage, 2},
    {{"-U", "u", "-W"}, error, "u", "", "flag needs an argument: -W\n" + usage, 2},
    {{"--U"}, error, "", "", "flag needs an argument: -U\n" + usage, 2},
    {{"---x"}, error, "", "", "bad flag syntax: ---x\n" + usage, 2},
    {{"-=x"}, error, "", "", "bad flag syntax: -=x\n" + usage, 2},
    {{"--=x"}, error, "", "", "bad flag syntax: --=x\n" + usage, 2},
    {{"-x", "---y"}, error, "", "", "flag provided but not defined: -x\n" + usage, 2},
    // Help
    {{"-h"}, help, "", "", usage, 2},
    {{"-help"}, help, "", "", usage, 2},
    {{"--help"}, help, "", "", usage, 2},
    {{"-h=1"}, help, "", "", usage, 2},
    {{"-U", "u", "-W", "w", "--h"}, help, "u", "w", usage, 2},
    {{"-h", "-x"}, help, "", "", usage, 2},
};

TEST(parse_flags, outcomes)
{
    for (const parse_case& c : parse_cases) {
        std::string line;
        for (const std::string& argument : c.arguments) {
            line += " [" + argument + "]";
        }
        // Brackets make empty and blank arguments visible in a failure trace, which plain joining
        // would hide.
        SCOPED_TRACE("arguments:" + line);
        parse_run run = run_parser(c.arguments);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.url, c.url);
        EXPECT_EQ(run.search_word, c.search_word);
        EXPECT_EQ(joined(run.writes), c.written);
        EXPECT_EQ(main_exit_code(run), c.exit_code);
    }
}

// Each line group goes out in a single write, so nothing is interleaved or held back.
TEST(parse_flags, one_write_per_message_and_usage_entry)
{
    // An undefined flag must give the message, the header, then one write per option, in that
    // order.
    parse_run run = run_parser({"-x"});
    std::vector<std::string> expected = {
        "flag provided but not defined: -x\n",
        "Usage of prog:\n",
        "  -U string\n    \tURL to be tested\n",
        "  -W string\n    \tWord Search\n",
    };
    EXPECT_EQ(run.writes, expected);
}

// Definition order differs from name order, and "Alpha" sorts first because uppercase bytes
// precede lowercase ones. The "0" and "false" defaults are hidden, while "x" and the quoted
// default are shown, the latter with its quotes escaped.
TEST(print_usage, sorts_by_name_and_shows_only_meaningful_defaults)
{
    std::string zeta;
    std::string beta;
    std::string alpha;
    std::string gamma;
    std::vector<flag> flags;
    define_string_flag(flags, &zeta, "zeta", "a \"b\"", "z");
    define_string_flag(flags, &gamma, "gamma", "false", "g");
    define_string_flag(flags, &beta, "beta", "0", "b");
    define_string_flag(flags, &alpha, "Alpha", "x", "a");
    // Defining a flag sets its variable to the default at once, before any parse.
    EXPECT_EQ(zeta, "a \"b\"");

    std::string text;
    print_usage(flags, "./p.exe", [&](std::string_view piece) { text += piece; });
    EXPECT_EQ(text, "Usage of ./p.exe:\n"
                    "  -Alpha string\n    \ta (default \"x\")\n"
                    "  -beta string\n    \tb\n"
                    "  -gamma string\n    \tg\n"
                    "  -zeta string\n    \tz (default \"a \\\"b\\\"\")\n");
}

}  // namespace
