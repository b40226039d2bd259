/* The least a page check can cost over plain HTTP: resolve, connect, one
 * GET with vorquel's headers, read to the end, search the body.
 * Usage: raw_get <host> <port> <path> <word> */
#define _GNU_SOURCE
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Prints the reason under the UNKNOWN label and returns 3, so each failure path is a single
   return. */
static int unknown(const char *what)
{
    printf("UNKNOWN:  %s\n", what);
    return 3;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s <host> <port> <path> <word>\n", argv[0]);
        return 3;
    }
    const char *host = argv[1], *port = argv[2], *path = argv[3], *word = argv[4];

    struct addrinfo hints = {0}, *found;
    /* The family is left open, so the socket below takes the first result's family, IPv4 or IPv6. */
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return unknown("cannot resolve the host");
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0)
        return unknown("cannot connect");
    freeaddrinfo(found);

    /* Connection: close marks the end of the body without parsing its length. */
    char request[1024];
    /* snprintf returns the length the whole request would need, so a result of 1024 or more means
       the buffer holds a cut request and is refused. */
    int length = snprintf(request, sizeof request,
                          "GET %s HTTP/1.1\r\nHost: %s:%s\r\nUser-Agent: vorquel/1.0\r\n"
                          "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n",
                          path, host, port);
    if (length < 0 || (size_t)length >= sizeof request)
        return unknown("request too long");
    /* A short send counts as failure; the rest is not retried. */
    if (send(fd, request, (size_t)length, 0) != length)
        return unknown("cannot send the request");

    /* The buffer starts at 65536 bytes and doubles whenever a read fills it exactly, to 131072 and
       so on, so recv always has room - size greater than zero. */
    size_t size = 0, room = 65536;
    char *response = malloc(room);
    for (;;) {
        /* Checked at the top of each pass, which covers the first malloc and every realloc. */
        if (response == NULL)
            return unknown("out of memory");
        ssize_t got = recv(fd, response + size, room - size, 0);
        if (got < 0)
            return unknown("cannot read the response");
        /* A return of 0 means the server closed, which under Connection: close is the end of the
           body. */
        if (got == 0)
            break;
        size += (size_t)got;
        if (size == room)
            response = realloc(response, room *= 2);
    }
    close(fd);

    /* The first CR LF CR LF ends the head, so the word search never matches header text. */
    char *body = memmem(response, size, "\r\n\r\n", 4);
    if (body == NULL)
        return unknown("no response head");
    body += 4;
    if (memmem(body, size - (size_t)(body - response), word, strlen(word)) != NULL) {
        printf("OK: The string %s is present in the URL\n", word);
        return 0;
    }
    printf("CRITICAL: String %s not present in the URL\n", word);
    return 2;
}
