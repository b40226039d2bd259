/* The least a TCP check can cost: resolve (IPv4), one timed connect, one
 * status line.
 * Usage: connect_time <host> <port> */
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    /* Any other argument count returns 3, the plugin UNKNOWN status; every later failure returns
       2, CRITICAL. */
    if (argc != 3) {
        fprintf(stderr, "usage: %s <host> <port>\n", argv[0]);
        return 3;
    }
    struct addrinfo hints = {0}, *found;
    /* Only IPv4 is asked for, so the first result fits the AF_INET socket made below. */
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(argv[1], argv[2], &hints, &found) != 0) {
        printf("TCP CRITICAL - cannot resolve %s\n", argv[1]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        printf("TCP CRITICAL - socket() failed\n");
        return 2;
    }
    struct timespec start, end;
    /* The monotonic clock brackets only connect, so resolving and socket creation stay out of the
       measured time. */
    clock_gettime(CLOCK_MONOTONIC, &start);
    int result = connect(fd, found->ai_addr, found->ai_addrlen);
    clock_gettime(CLOCK_MONOTONIC, &end);
    close(fd);
    freeaddrinfo(found);
    if (result != 0) {
        printf("TCP CRITICAL - connect() failed on port %s\n", argv[2]);
        return 2;
    }
    /* Start {5 s, 900000000 ns} and end {6 s, 20000000 ns} give 1 - 0.88 = 0.120 s; the whole
       second absorbs a negative nanosecond difference. */
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("TCP OK - %.3f second response time on port %s |time=%fs\n", seconds, argv[2], seconds);
    return 0;
}
