// Windows Sockets on BSD sockets: there is nothing to start or clean up, closesocket closes the
// descriptor and the last socket error is errno.
#include "platform/posix/internal.h"

#include <unistd.h>

#undef getaddrinfo
#undef recv

int WSAStartup(WORD version, WSADATA* data) {
    if (data != nullptr) {
        data->wVersion = version;
        data->wHighVersion = version;
    }
    return 0;
}

int WSACleanup() {
    return 0;
}

int closesocket(SOCKET socket) {
    return close(socket);
}

int WSAGetLastError() {
    return errno;
}

int PosixGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                     addrinfo** result) {
    FlushTerminal();
    return getaddrinfo(node, service, hints, result);
}

ssize_t PosixRecv(SOCKET socket, void* buffer, size_t size, int flags) {
    FlushTerminal();
    return recv(socket, buffer, size, flags);
}
