/*
 * Measures how long one blocking TCP connect takes, using Winsock and the Windows performance
 * counter. Winsock is started, a socket opened and the host looked up; the counter is read just
 * before and just after connect, and both readings go with the counter frequency to
 * counts_to_seconds. Each failure prints a line naming its step, closes what was opened (socket,
 * then Winsock) and returns 0; success stores the seconds and returns 1.
 */
#include "time_connect.h"

#include <cstdio>
#include <cstring>

#include "conversions.h"
#include "platform.h"

int time_connect(const char* host, int port, double* seconds)
{
    WSADATA wsa_data;
    if (WSAStartup(MAKEWORD(1, 1), &wsa_data) != 0) {
        printf("WSAStartup() failed\r\n");
        return 0;
    }

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
        printf("socket() failed\r\n");
        WSACleanup();
        return 0;
    }

    hostent* host_record = gethostbyname(host);
    if (host_record == nullptr) {
        printf("gethostbyname() failed\r\n");
        closesocket(s);
        WSACleanup();
        return 0;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Only the low 16 bits of port are kept, so 65616 (65536 + 80) dials port 80.
    address.sin_port = htons(static_cast<unsigned short>(port & 0xFFFF));
    std::memcpy(&address.sin_addr, host_record->h_addr_list[0], 4);

    // Only the connect lies between the two counter reads.
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&start);
    const int result = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    QueryPerformanceCounter(&end);
    QueryPerformanceFrequency(&frequency);

    if (result == SOCKET_ERROR) {
        printf("connect() failed\r\n");
        closesocket(s);
        WSACleanup();
        return 0;
    }

    double elapsed = 0.0;
    if (!counts_to_seconds(start.QuadPart, end.QuadPart, frequency.QuadPart, &elapsed)) {
        printf("QueryPerformanceFrequency() failed\r\n");
        closesocket(s);
        WSACleanup();
        return 0;
    }

    closesocket(s);
    WSACleanup();
    *seconds = elapsed;
    return 1;
}
