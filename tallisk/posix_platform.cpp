// <netdb.h> before the layer's header: the layer's hostent would make its
// own ambiguous.
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "posix_platform.h"

namespace posix_platform {

int WSAStartup(WORD version_requested, WSADATA* data)
{
    data->wVersion = version_requested;
    data->wHighVersion = version_requested;
    return 0;
}

int WSACleanup()
{
    return 0;
}

int closesocket(SOCKET s)
{
    return close(s);
}

hostent* gethostbyname(const char* name)
{
    static in_addr address;
    static char* address_list[2];
    static hostent record;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Windows resolves an empty name as the local host's own name.
    char local_name[256] = "";
    if (name[0] == '\0' && gethostname(local_name, sizeof(local_name) - 1) == 0) {
        name = local_name;
    }
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return nullptr;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);

    address_list[0] = reinterpret_cast<char*>(&address);
    address_list[1] = nullptr;
    record.h_addrtype = AF_INET;
    record.h_length = sizeof(address);
    record.h_addr_list = address_list;
    return &record;
}

int QueryPerformanceCounter(LARGE_INTEGER* count)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return 1;
}

int QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = 1000000000;
    return 1;
}

}  // namespace posix_platform

namespace {

void write_all(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // like the runtime, a failed write goes unnoticed
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

ssize_t write_text_mode(void*, const char* data, std::size_t size)
{
    std::string translated;
    translated.reserve(size + size / 8);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            translated += '\r';
        }
        translated += data[i];
    }
    write_all(translated.data(), translated.size());
    return static_cast<ssize_t>(size);
}

FILE* open_text_mode_stdout()
{
    const cookie_io_functions_t functions{
        .read = nullptr, .write = write_text_mode, .seek = nullptr, .close = nullptr};
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream != nullptr) {
        stdout = stream;  // glibc lets a program replace its standard streams
    }
    return stream;
}

// Set up before main, where the Windows runtime sets up its own.
[[maybe_unused]] FILE* const text_mode_stdout = open_text_mode_stdout();

}  // namespace
