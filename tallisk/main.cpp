/*
 * Checks TCP connect time against warning and critical thresholds in milliseconds. It reads four
 * flag and value pairs, turns thresholds and port into ints with decimal_to_int, times one
 * connection with time_connect and maps the whole milliseconds onto the plugin status codes.
 * Status lines end in CR LF.
 */
#include <cstdio>
#include <cstring>

#include "conversions.h"
#include "time_connect.h"

namespace {

enum PluginStatus {
    status_ok = 0,
    status_warning = 1,
    status_critical = 2,
    status_unknown = 3,
};

// The time as "%0.3f" and "%f" show it, from our own formatting: the
// runtimes' printf rounds some halves the other way.
void print_time_line(const char* status, double seconds, const char* port_text)
{
    printf("TCP %s - %s second response time on port %s |time=%ss\r\n", status,
           format_fixed(seconds, 3).c_str(), port_text, format_fixed(seconds, 6).c_str());
}

}  // namespace

void print_usage(const char* program_name)
{
    printf("%s (nagios-plugin)\n\n", program_name);
    printf("%s -H <host> -p <port> -w <milliseconds> -c <milliseconds>\n", program_name);
    printf("<host>    Hostname to test port connection\n");
    printf("<port>    Port to connect to\n");
    printf("-w        warning\n");
    printf("-c        critical\n\n");
}

int main(int argc, char* argv[])
{
    const char* program_name = argc > 0 ? argv[0] : "";
    // Exactly four flag and value pairs, in any order; a repeated flag overwrites its slot and
    // leaves another unset, which is caught below.
    if (argc != 9) {
        print_usage(program_name);
        return status_unknown;
    }

    const char* host_text = nullptr;
    const char* port_text = nullptr;
    const char* critical_text = nullptr;
    const char* warning_text = nullptr;
    for (int i = 1; i < argc; i += 2) {
        const char* name = argv[i];
        const char* value = argv[i + 1];
        const char** slot = nullptr;
        if (std::strcmp(name, "-H") == 0) {
            slot = &host_text;
        } else if (std::strcmp(name, "-p") == 0) {
            slot = &port_text;
        } else if (std::strcmp(name, "-c") == 0) {
            slot = &critical_text;
        } else if (std::strcmp(name, "-w") == 0) {
            slot = &warning_text;
        }
        // A value starting with '-' is refused, so "-w -5" is a usage error.
        if (slot == nullptr || value[0] == '-') {
            print_usage(program_name);
            return status_unknown;
        }
        *slot = value;
    }
    if (critical_text == nullptr || warning_text == nullptr || host_text == nullptr || port_text == nullptr) {
        print_usage(program_name);
        return status_unknown;
    }

    // decimal_to_int never fails: "abc" gives 0 and "100ms" gives 100.
    const int critical = decimal_to_int(critical_text);
    const int warning = decimal_to_int(warning_text);
    // Equal thresholds pass; with -w 100 -c 100 a time is either OK or CRITICAL, never WARNING.
    if (warning > critical) {
        printf("critical value must be bigger than waring value\r\n");
        print_usage(program_name);
        return status_unknown;
    }

    const int port = decimal_to_int(port_text);
    double seconds = 0.0;
    // A failed resolve or connect prints question marks in place of the time and reports CRITICAL.
    if (!time_connect(host_text, port, &seconds)) {
        printf("TCP CRITICAL - ?.??? second response time on port %s |time=?.?????s\r\n", port_text);
        return status_critical;
    }

    // The cut is toward zero: 0.0129 s becomes 12 ms, so -w 13 gives OK even though the line shows
    // 0.013.
    const int milliseconds = to_milliseconds(seconds);
    // The comparisons are strict, so a time equal to the warning value is already WARNING.
    if (milliseconds < warning) {
        print_time_line("OK", seconds, port_text);
        return status_ok;
    }
    if (milliseconds < critical) {
        print_time_line("WARNING", seconds, port_text);
        return status_warning;
    }
    print_time_line("CRITICAL", seconds, port_text);
    return status_critical;
}
