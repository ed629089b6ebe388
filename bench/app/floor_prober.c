/* The least a prober can cost: a GET every few seconds on one kept-alive connection (or a new
 * connection per GET with -n), nothing else. bench/app/measure.sh runs it beside the launcher,
 * against the same server, as the floor the launcher's idle cost is compared with.
 *
 * Usage: floor_prober [-n] <IPv4 address> <port> [interval in seconds, default 3]
 * It runs until it is signalled, and prints nothing unless something goes wrong. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static struct sockaddr_in server;
static char request[256];
static size_t requestLength;
static char buffer[65536];

static int connectToServer(void) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct timeval limit = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (struct sockaddr*)&server, sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* One GET and its whole answer (the head and a Content-Length body); 1 when answered, 0 when
 * the connection failed before any byte came, -1 when it failed later. */
static int exchange(int fd) {
    if (write(fd, request, requestLength) != (ssize_t)requestLength)
        return 0;
    size_t have = 0;
    long body = -1;
    size_t headEnd = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + have, sizeof buffer - 1 - have);
        if (n <= 0)
            return have == 0 ? 0 : -1;
        have += (size_t)n;
        buffer[have] = '\0';
        if (body < 0) {
            char* end = strstr(buffer, "\r\n\r\n");
            if (end == NULL)
                continue;
            headEnd = (size_t)(end - buffer) + 4;
            char* length = strcasestr(buffer, "\r\nContent-Length:");
            body = length != NULL && length < end ? strtol(length + 17, NULL, 10) : 0;
        }
        if (have >= headEnd + (size_t)body)
            return 1;
    }
}

int main(int argc, char** argv) {
    int fresh = argc > 1 && strcmp(argv[1], "-n") == 0;
    if (argc < 3 + fresh) {
        fprintf(stderr, "usage: %s [-n] <IPv4 address> <port> [interval]\n", argv[0]);
        return 2;
    }
    const char* address = argv[1 + fresh];
    int port = atoi(argv[2 + fresh]);
    double interval = argc > 3 + fresh ? atof(argv[3 + fresh]) : 3.0;
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, address, &server.sin_addr) != 1) {
        fprintf(stderr, "not an IPv4 address: %s\n", address);
        return 2;
    }
    requestLength = (size_t)snprintf(request, sizeof request,
                                     "GET / HTTP/1.1\r\nHost: localhost:%d\r\n%s\r\n", port,
                                     fresh ? "Connection: close\r\n" : "");

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    long step = (long)(interval * 1e9);
    int fd = -1;
    for (;;) {
        next.tv_nsec += step % 1000000000L;
        next.tv_sec += step / 1000000000L + next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
        /* A kept connection the server has closed meanwhile gets one more try on a new one. */
        for (int attempt = 0; attempt < 2; ++attempt) {
            int reused = fd >= 0;
            if (fd < 0 && (fd = connectToServer()) < 0)
                break;
            int result = exchange(fd);
            if (result != 1 || fresh) {
                close(fd);
                fd = -1;
            }
            if (result != 0 || !reused)
                break;
        }
    }
}
