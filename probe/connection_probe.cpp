#include "probe/connection_probe.h"

#include "platform/platform.h"
#include "probe/connect_result.h"
#include "probe/exit_code.h"
#include "probe/standard_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const int kReceiveSize = 32768;

// A chunk's text is its bytes up to the first zero byte among them. It is printed as it arrives:
// the bytes are those of the whole text printed after the close, while time stays linear and
// memory bounded however much the service sends. Each chunk leaves the stream before the next
// receive, also into a file or pipe, so a signal that ends the wait for more loses none of it.
OutputOutcome EchoChunk(const char* programPath, const char* chunk, std::size_t size) {
    const char* zero = static_cast<const char*>(std::memchr(chunk, '\0', size));
    PrintBeforeFlush(chunk, zero != nullptr ? static_cast<std::size_t>(zero - chunk) : size);
    return DeliverOutput(programPath, "the received text");
}

// A service that let go at once may reset the connection while the connect still waits; it had
// accepted all the same.
bool Connect(SOCKET socket, const addrinfo* address) {
    return connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0 ||
           ConnectErrorMeansAccepted(WSAGetLastError());
}

// The address and port of a socket address, whichever its family; false for another family.
bool Endpoint(const sockaddr_storage& address, const void** host, std::size_t* hostSize,
              unsigned short* port) {
    if (address.ss_family == AF_INET) {
        const sockaddr_in* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        *host = &v4->sin_addr;
        *hostSize = sizeof v4->sin_addr;
        *port = v4->sin_port;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const sockaddr_in6* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        *host = &v6->sin6_addr;
        *hostSize = sizeof v6->sin6_addr;
        *port = v6->sin6_port;
        return true;
    }
    return false;
}

// Whether the socket is connected to itself: with nothing listening on a port of this machine
// that the system also hands out as a local port, a connect can pick that very port and meet
// its own SYN (a TCP self-connect). No service took that connection.
bool ConnectedToItself(SOCKET socket) {
    sockaddr_storage local;
    sockaddr_storage peer;
    int localSize = static_cast<int>(sizeof local);
    int peerSize = static_cast<int>(sizeof peer);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return false;
    const void* localHost = nullptr;
    const void* peerHost = nullptr;
    std::size_t localHostSize = 0;
    std::size_t peerHostSize = 0;
    unsigned short localPort = 0;
    unsigned short peerPort = 0;
    return Endpoint(local, &localHost, &localHostSize, &localPort) &&
           Endpoint(peer, &peerHost, &peerHostSize, &peerPort) &&
           local.ss_family == peer.ss_family && localPort == peerPort &&
           std::memcmp(localHost, peerHost, localHostSize) == 0;
}

// Tries the addresses in list order. Returns the connected socket, or INVALID_SOCKET when none
// accepted or, with *socketFailed set and the platform's error in *socketError, when a socket
// could not even be created; the remaining addresses are not tried then.
SOCKET ConnectFirst(const addrinfo* list, bool* socketFailed, long* socketError) {
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        SOCKET candidate = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            *socketFailed = true;
            *socketError = WSAGetLastError();
            return INVALID_SOCKET;
        }
        if (Connect(candidate, entry) && !ConnectedToItself(candidate))
            return candidate;
        closesocket(candidate);
    }
    return INVALID_SOCKET;
}

// Reads until the service closes or a receive fails; a failure (a reset, say) is the end of the
// data, not an error. With echo it also ends as soon as the text cannot go out: what comes after
// would have nowhere to go. Returns how the echoed text went out. The buffer is static to keep
// its 32 KiB off the stack; one buffer serves because the probe runs once per process, on one
// thread.
OutputOutcome Drain(const char* programPath, SOCKET socket, std::int16_t echo) {
    static char buffer[kReceiveSize];
    for (;;) {
        int n = static_cast<int>(recv(socket, buffer, kReceiveSize, 0));
        if (n <= 0)
            return kOutputDelivered;
        if (!echo)
            continue;
        OutputOutcome echoed = EchoChunk(programPath, buffer, static_cast<std::size_t>(n));
        if (echoed != kOutputDelivered)
            return echoed;
    }
}

// Prints text and tells how it went out; what names it in a failure's line.
OutputOutcome Print(const char* programPath, const char* text, const char* what) {
    std::fputs(text, stdout);
    return DeliverOutput(programPath, what);
}

// After the drain: SUCCESS unless echo or quiet, then the line end of /CRLF, each only while the
// output before it went out. A reader that has gone leaves the code the probe earned.
int Report(const char* programPath, const ProbeOptions& options, OutputOutcome echoed) {
    OutputOutcome outcome = echoed;
    if (outcome == kOutputDelivered && !options.echo && options.verbose)
        outcome = Print(programPath, "SUCCESS", "SUCCESS");
    if (outcome == kOutputDelivered && options.crlf)
        outcome = Print(programPath, "\r\n", "the line end");
    return outcome == kOutputFailed ? kOutputError : kConnected;
}

// The one way a step of the probe fails: its message, printed only when verbose, and its exit
// code. Every message begins with the program path and a colon and ends without a line end. The
// code stays when the message cannot be written: the failure it names came first.
[[gnu::format(printf, 4, 5)]] int Fail(const char* programPath, const ProbeOptions& options,
                                       ExitCode code, const char* format, ...) {
    if (options.verbose) {
        std::printf("%s: ", programPath);
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
        DeliverOutput(programPath, "the message");
    }
    return code;
}

addrinfo StreamHints() {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    return hints;
}

// Everything between the start-up and the clean-up of Windows Sockets.
int Probe(const char* programPath, const ProbeOptions& options) {
    const char* host = options.positionalList[0];
    addrinfo hints = StreamHints();
    addrinfo* addresses = nullptr;
    int result = getaddrinfo(host, options.portText, &hints, &addresses);
    if (result != 0)
        return Fail(programPath, options, kResolveError, "getaddrinfo failed with error %d",
                    result);

    bool socketFailed = false;
    long socketError = 0;
    SOCKET connected = ConnectFirst(addresses, &socketFailed, &socketError);
    freeaddrinfo(addresses);
    if (socketFailed)
        return Fail(programPath, options, kSocketError, "Socket failed with error %ld",
                    socketError);
    if (connected == INVALID_SOCKET)
        return Fail(programPath, options, kConnectFailed,
                    "Unable to connect to server '%s' on port %s", host, options.portText);

    if (shutdown(connected, SD_SEND) == SOCKET_ERROR) {
        int code = Fail(programPath, options, kDisconnectError, "Shutdown failed. error %d",
                        WSAGetLastError());
        closesocket(connected);
        return code;
    }

    OutputOutcome echoed = Drain(programPath, connected, options.echo);
    closesocket(connected);
    return Report(programPath, options, echoed);
}

} // namespace

// Windows Sockets is cleaned up on every path, even after its start-up failed.
int RunProbe(const char* programPath, const ProbeOptions& options) {
    WSADATA wsaData;
    int result = WSAStartup(MAKEWORD(2, 2), &wsaData);
    int code = result != 0 ? Fail(programPath, options, kStartupError,
                                  "WSAStartup failed with error %d", result)
                           : Probe(programPath, options);
    WSACleanup();
    return code;
}
