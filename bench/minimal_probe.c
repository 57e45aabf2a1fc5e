/* The least a TCP probe can do, as the floor for the probe benchmark: resolve, connect to the
 * first address that accepts, shut down the sending side, read until the peer closes, close,
 * print SUCCESS. Exit codes follow the tool's: 6 resolution, 4 socket, 1 connect, 7 shutdown. */
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s host port\n", argv[0]);
        return 2;
    }
    struct addrinfo hints, *list;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (getaddrinfo(argv[1], argv[2], &hints, &list) != 0)
        return 6;

    int fd = -1;
    for (struct addrinfo* entry = list; entry != NULL; entry = entry->ai_next) {
        fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (fd < 0)
            return 4;
        if (connect(fd, entry->ai_addr, entry->ai_addrlen) == 0)
            break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0)
        return 1;
    if (shutdown(fd, SHUT_WR) != 0)
        return 7;

    static char buffer[32768];
    while (recv(fd, buffer, sizeof buffer, 0) > 0)
        ;
    close(fd);
    fputs("SUCCESS", stdout);
    return 0;
}
