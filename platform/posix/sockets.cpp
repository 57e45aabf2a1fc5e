// Windows Sockets on BSD sockets: there is nothing to start or clean up, closesocket closes the
// descriptor and the last socket error is errno.
#include "platform/platform.h"

#include <unistd.h>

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
