// Windows Sockets on BSD sockets: there is nothing to start or clean up, closesocket closes the
// descriptor and the last socket error is errno. connect gives up on a silent address after the
// time Windows waits by default.
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// The product's connect is TimedConnect; the one below is the system's.
#undef connect

namespace {

// Windows sends the SYN, retransmits it after 3 s and again 6 s later, then waits 12 s more.
const std::chrono::milliseconds kConnectTimeout(21000);

// Milliseconds left until deadline, rounded up so that the last wait does not end early and
// spin; 0 once it has passed.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits for a connect in progress on socket to end, by kConnectTimeout at the latest. A signal
// that interrupts the wait (a terminal resize) changes neither its end nor its outcome; the
// signals that end the tool do so from their handlers.
int AwaitConnected(SOCKET socket) {
    auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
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

int TimedConnect(SOCKET socket, const sockaddr* address, socklen_t length) {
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
