#pragma once

// The few Windows Sockets and performance counter calls tallisk makes, on
// POSIX sockets and the monotonic clock. socket, connect and htons are the
// POSIX ones. Linking this layer also makes standard output write every LF
// as CR LF, as the Windows console runtime's text mode does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace posix_platform {

using WORD = unsigned short;
using SOCKET = int;

constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(unsigned low, unsigned high)
{
    return static_cast<WORD>((low & 0xFF) | ((high & 0xFF) << 8));
}

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};

struct hostent {
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

struct LARGE_INTEGER {
    long long QuadPart;
};

int WSAStartup(WORD version_requested, WSADATA* data);
int WSACleanup();
int closesocket(SOCKET s);

// The first IPv4 address of name, or null. The record is overwritten by the
// next call.
hostent* gethostbyname(const char* name);

// Nanoseconds of the monotonic clock; the frequency is 10^9.
int QueryPerformanceCounter(LARGE_INTEGER* count);
int QueryPerformanceFrequency(LARGE_INTEGER* frequency);

}  // namespace posix_platform

// A using-directive rather than using-declarations: <netdb.h> has a
// gethostbyname and a hostent of its own, and the layer's source sees both.
using namespace posix_platform;
