// Stands in for the Windows console and command line: the arguments come
// as the C runtime hands them over, and output goes straight to the file
// descriptors.

#include "command_line.hpp"

#include <cerrno>
#include <unistd.h>

namespace {

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char* argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

void write_stdout(std::string_view text)
{
    write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text)
{
    write_all(STDERR_FILENO, text);
}
