/* The least a page check can cost over HTTPS: raw_get's exchange inside a
 * verified TLS session, with OpenSSL linked statically (as vorquel links
 * it) and only the one CA file trusted.
 * Usage: tls_get <ca-file> <host> <port> <path> <word> */
#define _GNU_SOURCE
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

/* Like the plain HTTP helper, but it also prints OpenSSL's queued errors to stderr so the TLS
   cause appears beside the status. */
static int unknown(const char *what)
{
    printf("UNKNOWN:  %s\n", what);
    ERR_print_errors_fp(stderr);
    return 3;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: %s <ca-file> <host> <port> <path> <word>\n", argv[0]);
        return 3;
    }
    const char *ca_file = argv[1], *host = argv[2], *port = argv[3], *path = argv[4],
               *word = argv[5];

    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == NULL)
        return unknown("cannot make a TLS context");
    /* vorquel's protocol range, so that both run the same handshake. */
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    /* The server closes without close_notify; the body ends there anyway. */
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    /* With SSL_VERIFY_PEER and only this CA file loaded as the trust store, the handshake fails
       unless the server's chain leads to a certificate in that file. */
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    if (SSL_CTX_load_verify_locations(ctx, ca_file, NULL) != 1)
        return unknown("cannot load the CA file");

    struct addrinfo hints = {0}, *found;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return unknown("cannot resolve the host");
    int fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd < 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0)
        return unknown("cannot connect");
    freeaddrinfo(found);

    SSL *ssl = SSL_new(ctx);
    /* SNI sends the host name in the handshake, and SSL_set1_host makes verification also require
       a certificate that names the host; both must be set before SSL_connect. */
    if (ssl == NULL || SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, host) != 1 ||
        SSL_set1_host(ssl, host) != 1)
        return unknown("cannot set up the TLS session");
    /* SSL_connect returns 1 only for a completed handshake that passed verification. */
    if (SSL_connect(ssl) != 1)
        return unknown("TLS handshake failed");

    char request[1024];
    int length = snprintf(request, sizeof request,
                          "GET %s HTTP/1.1\r\nHost: %s:%s\r\nUser-Agent: vorquel/1.0\r\n"
                          "Accept-Encoding: gzip\r\nConnection: close\r\n\r\n",
                          path, host, port);
    if (length < 0 || (size_t)length >= sizeof request)
        return unknown("request too long");
    /* SSL_write returns the bytes written; anything short of the full length fails. */
    if (SSL_write(ssl, request, length) != length)
        return unknown("cannot send the request");

    size_t size = 0, room = 65536;
    char *response = malloc(room);
    for (;;) {
        if (response == NULL)
            return unknown("out of memory");
        /* Reads at most the free room; the buffer grows by doubling exactly as in the plain HTTP
           version. */
        int got = SSL_read(ssl, response + size, (int)(room - size));
        /* A clean close reports SSL_ERROR_ZERO_RETURN, and with SSL_OP_IGNORE_UNEXPECTED_EOF so
           does a close without close_notify; every other error is UNKNOWN. */
        if (got <= 0) {
            if (SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN)
                break;
            return unknown("cannot read the response");
        }
        size += (size_t)got;
        if (size == room)
            response = realloc(response, room *= 2);
    }
    /* Teardown comes before parsing, which needs only the response buffer. */
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);

    /* The head and body are split as in the plain HTTP check, and only the body is searched. */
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
