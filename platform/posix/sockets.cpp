// Windows Sockets on BSD sockets: there is nothing to start or clean up, closesocket closes the
// descriptor and the last socket error is errno. connect gives up on a silent address after the
// time Windows waits by default. Before a call that may wait, what the terminal layer holds for
// the screen goes out; a signal that interrupts the wait (a terminal resize, say) is neither a
// failure nor the end of the data, so the wait goes on, as a Windows call's would. A receive also
// ends when nobody reads standard output any more.
#include "platform/posix/system_calls.h"
#include "platform/posix/vt_host/console_host.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#undef getaddrinfo
#undef recv
#undef connect
#undef getsockname
#undef getpeername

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
//
// The connect has succeeded once the socket is writable with no error pending: the handshake is
// done, as when a Windows connect returns, and whatever the service does next (a close, a reset,
// however soon) is for the shutdown and the receives to meet. An error that is pending when the
// wait ends is the connect's outcome. The system reports a reset that answers the SYN as
// ECONNREFUSED, and one that ends a connection already made as ECONNRESET or, when the service's
// FIN came first, as EPIPE; Windows names the last a reset too.
int AwaitConnected(SOCKET socket) {
    long long deadline = NowMs() + kConnectTimeoutMs;
    pollfd writable = {socket, POLLOUT, 0};
    for (;;) {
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
    if ((writable.revents & (POLLERR | POLLHUP)) == 0)
        return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return SOCKET_ERROR;
    errno = error == EPIPE ? ECONNRESET : error;
    return error == 0 ? 0 : SOCKET_ERROR;
}

// How often a flood looks for a reader of standard output that has gone: once in this many
// receives that found data at once: with the probe's 32 KiB receives, every 2 MiB at most.
const int kReceivesBetweenLooks = 64;

// What standard output is to the receives. A pipe or a socket that the tool can write has a
// reader that can go away while the tool waits (`tarnwick host 25 /E | head -c 3`), so a receive
// that would wait watches it. The read end of a pipe (`1<&0`) has no reader to lose: its hang-up
// is its writer's leaving, and every write into it fails. A file, /dev/null or a device other
// than a terminal has no reader that can leave either, so there a receive simply waits in the
// kernel: no receive that fails for want of data and no poll before each wait. A terminal keeps
// the receive that takes what is there and the poll that waits, as the console host has always
// had them: a terminal cannot take a flood at the speed that would make the difference.
enum OutputKind { kNotLookedUp, kReaderCanLeave, kTerminal, kNoReader };

bool Writable(int descriptor) {
    int access = fcntl(descriptor, F_GETFL) & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

OutputKind LookUpOutput() {
    struct stat status;
    if (fstat(STDOUT_FILENO, &status) != 0)
        return kNoReader;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return Writable(STDOUT_FILENO) ? kReaderCanLeave : kNoReader;
    return S_ISCHR(status.st_mode) && isatty(STDOUT_FILENO) ? kTerminal : kNoReader;
}

// Looked up at the first receive and kept: the tool receives on one thread and standard output
// stays the same file. Plain variables, not local statics, whose thread-safe guard would bring
// the C++ runtime into a tool that uses none of it.
OutputKind outputKind = kNotLookedUp;
int receivesSinceLook = 0;

OutputKind Output() {
    if (outputKind == kNotLookedUp)
        outputKind = LookUpOutput();
    return outputKind;
}

// Whether the reader of output has gone: poll reports POLLERR for a pipe whose reader closed and
// POLLHUP for a socket whose peer did. A descriptor of -1 is passed over.
bool ReaderGone(const pollfd& output) {
    return (output.revents & (POLLERR | POLLHUP)) != 0;
}

// Waits until socket has something to receive, its end or its error included, watching output
// too. Fails with EPIPE when the reader of standard output goes away meanwhile: what the tool
// would receive has nowhere left to go, and a service that holds the line would keep the tool
// waiting for nothing.
bool AwaitReceivable(SOCKET socket, int output) {
    pollfd watched[2] = {{socket, POLLIN, 0}, {output, 0, 0}};
    for (;;) {
        int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ReaderGone(watched[1])) {
            errno = EPIPE;
            return false;
        }
        return true;
    }
}

// Whether the reader of output is still there, without waiting.
bool ReaderStays(int output) {
    pollfd watched = {output, 0, 0};
    if (poll(&watched, 1, 0) > 0 && ReaderGone(watched)) {
        errno = EPIPE;
        return false;
    }
    return true;
}

// A receive that waits in the kernel; a signal that interrupts the wait does not end it.
ssize_t ReceiveWaiting(SOCKET socket, void* buffer, size_t size, int flags) {
    for (;;) {
        ssize_t n = recv(socket, buffer, size, flags);
        if (n >= 0 || errno != EINTR)
            return n;
    }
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

namespace {

// A socket's address call with Windows' int length in place of socklen_t.
int WithIntLength(int (*call)(int, sockaddr*, socklen_t*), SOCKET socket, sockaddr* address,
                  int* length) {
    socklen_t size = static_cast<socklen_t>(*length);
    int result = call(socket, address, &size);
    *length = static_cast<int>(size);
    return result;
}

} // namespace

int PosixGetSockName(SOCKET socket, sockaddr* address, int* length) {
    return WithIntLength(getsockname, socket, address, length);
}

int PosixGetPeerName(SOCKET socket, sockaddr* address, int* length) {
    return WithIntLength(getpeername, socket, address, length);
}

int PosixGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                     addrinfo** result) {
    FlushTerminal();
    return getaddrinfo(node, service, hints, result);
}

// Into a file or a device the receive waits in the kernel. Otherwise it takes what is there at
// once; only a receive that would wait watches the socket and, when it has a reader that can
// leave, standard output, and a flood looks at that reader every kReceivesBetweenLooks receives.
ssize_t PosixRecv(SOCKET socket, void* buffer, size_t size, int flags) {
    FlushTerminal();
    OutputKind kind = Output();
    if (kind == kNoReader)
        return ReceiveWaiting(socket, buffer, size, flags);
    int output = kind == kReaderCanLeave ? STDOUT_FILENO : -1;
    if (output >= 0 && ++receivesSinceLook >= kReceivesBetweenLooks) {
        receivesSinceLook = 0;
        if (!ReaderStays(output))
            return SOCKET_ERROR;
    }
    for (;;) {
        // A receive that does not wait is never interrupted.
        ssize_t n = recv(socket, buffer, size, flags | MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return n;
        receivesSinceLook = 0;
        if (!AwaitReceivable(socket, output))
            return SOCKET_ERROR;
    }
}
