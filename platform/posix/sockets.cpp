// Windows Sockets on BSD sockets: there is nothing to start or clean up, closesocket closes the
// descriptor and the last socket error is errno. connect gives up on a silent address after the
// time Windows waits by default. Before a call that may wait, what the terminal layer holds for
// the screen goes out; a signal that interrupts the wait (a terminal resize, say) is neither a
// failure nor the end of the data, so the wait goes on, as a Windows call's would.
#include "platform/posix/internal.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#undef getaddrinfo
#undef recv
#undef connect

namespace {

// Windows sends the SYN, retransmits it after 3 s and again 6 s later, then waits 12 s more.
const long long kConnectTimeoutMs = 21000;

// Milliseconds left until deadline, at least 1 until it has passed, so that the last wait does
// not end early and spin; 0 then.
int MillisecondsUntil(long long deadline) {
    long long left = deadline - NowMs();
    return left > 0 ? static_cast<int>(left) + 1 : 0;
}

// Waits for a connect in progress on socket to end, by kConnectTimeoutMs at the latest. A signal
// that interrupts the wait (a terminal resize) changes neither its end nor its outcome; the
// signals that end the tool do so from their handlers.
int AwaitConnected(SOCKET socket) {
    long long deadline = NowMs() + kConnectTimeoutMs;
    for (;;) {
        pollfd writable = {socket, POLLOUT, 0};
        int ready = poll(&writable, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return SOCKET_ERROR;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return SOCKET_ERROR;
        }
        break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return SOCKET_ERROR;
    errno = error;
    return error == 0 ? 0 : SOCKET_ERROR;
}

} // namespace

int PosixConnect(SOCKET socket, const sockaddr* address, socklen_t length) {
    FlushTerminal();
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return SOCKET_ERROR;
    int result = connect(socket, address, length);
    if (result != 0 && errno == EINPROGRESS)
        result = AwaitConnected(socket);
    // The caller receives on the socket as on any other: blocking again.
    int error = errno;
    fcntl(socket, F_SETFL, flags);
    errno = error;
    return result;
}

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
    for (;;) {
        ssize_t n = recv(socket, buffer, size, flags);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}
