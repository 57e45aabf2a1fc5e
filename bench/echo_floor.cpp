// The floor of the echo, for bench/run.py: connects to 127.0.0.1 PORT, shuts down its sending
// side, then receives 32 KiB at a time and writes each piece to standard output through the
// tool's own text-mode translation (platform/posix/text_mode.cpp, linked in). It does only that:
// no stream, no zero-byte cut, no watch on the reader of standard output, a receive that simply
// waits in the kernel. What the tool spends beyond this program is the cost of its own rules.
//
// usage: echo_floor PORT
#include "platform/posix/text_mode.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const size_t kReceiveSize = 32768;

bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int Connect(const char* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        shutdown(fd, SHUT_WR) != 0)
        return -1;
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int fd = Connect(argv[1]);
    if (fd < 0) {
        std::perror("echo_floor");
        return 1;
    }
    static char received[kReceiveSize];
    static char text[2 * kReceiveSize];
    for (;;) {
        ssize_t n = recv(fd, received, kReceiveSize, 0);
        if (n <= 0)
            break;
        if (!WriteAll(text, ToTextMode(received, static_cast<size_t>(n), text)))
            return 1;
    }
    close(fd);
    return 0;
}
