/* Loopback sender for the benchmarks. Listens on 127.0.0.1 at a port the system picks, prints
 * that port on standard output, then serves one connection after another: writes SIZE bytes of
 * a prebuilt text with large writes and closes. SIZE 0 closes at once.
 *
 * usage: sender SIZE [LINE]
 *   LINE > 0: the text is lines of LINE bytes, the last of each a line feed; 0: no line feeds.
 *   The text never holds a zero byte. The sender ends by itself after an hour at most. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBufferSize = 4 << 20, kLifetimeSeconds = 3600 };

static void FillText(char* buffer, size_t size, long line) {
    for (size_t i = 0; i < size; ++i)
        buffer[i] = (char)('A' + i % 26);
    if (line > 0)
        for (size_t i = (size_t)line - 1; i < size; i += (size_t)line)
            buffer[i] = '\n';
}

/* The buffer holds whole lines and the text repeats it from its start, so the text is periodic
 * with period usable and the same however the writes are cut. */
static void Serve(int connection, const char* buffer, size_t usable, unsigned long long size) {
    size_t at = 0;
    while (size > 0) {
        size_t piece = usable - at;
        if (size < piece)
            piece = (size_t)size;
        ssize_t n = write(connection, buffer + at, piece);
        if (n <= 0)
            return;
        size -= (unsigned long long)n;
        at = (at + (size_t)n) % usable;
    }
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s SIZE [LINE]\n", argv[0]);
        return 2;
    }
    unsigned long long size = strtoull(argv[1], NULL, 10);
    long line = argc > 2 ? strtol(argv[2], NULL, 10) : 0;
    alarm(kLifetimeSeconds);
    signal(SIGPIPE, SIG_IGN);

    static char buffer[kBufferSize];
    FillText(buffer, sizeof buffer, line);
    size_t usable = line > 0 ? sizeof buffer / (size_t)line * (size_t)line : sizeof buffer;

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("sender");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);

    for (;;) {
        int connection = accept(listener, NULL, NULL);
        if (connection < 0)
            continue;
        Serve(connection, buffer, usable, size);
        close(connection);
    }
}
