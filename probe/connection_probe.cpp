#include "probe/connection_probe.h"

#include "platform/platform.h"
#include "probe/exit_code.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const int kReceiveSize = 32768;

// A chunk's text is its bytes up to the first zero byte among them. It is printed as it arrives:
// the bytes are those of the whole text printed after the close, while time stays linear and
// memory bounded however much the service sends. Each chunk leaves the stream before the next
// receive, also into a file or pipe, so a signal that ends the wait for more loses none of it.
void EchoChunk(const char* chunk, std::size_t size) {
    const char* zero = static_cast<const char*>(std::memchr(chunk, '\0', size));
    std::fwrite(chunk, 1, zero != nullptr ? static_cast<std::size_t>(zero - chunk) : size, stdout);
    std::fflush(stdout);
}

bool Connect(SOCKET socket, const addrinfo* address) {
    return connect(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0;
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
        if (Connect(candidate, entry))
            return candidate;
        closesocket(candidate);
    }
    return INVALID_SOCKET;
}

// Reads until the service closes or a receive fails; a failure (a reset, say) is the end of the
// data, not an error. The buffer is static to keep its 32 KiB off the stack; one buffer serves
// because the probe runs once per process, on one thread.
void Drain(SOCKET socket, std::int16_t echo) {
    static char buffer[kReceiveSize];
    for (;;) {
        int n = static_cast<int>(recv(socket, buffer, kReceiveSize, 0));
        if (n <= 0)
            return;
        if (echo)
            EchoChunk(buffer, static_cast<std::size_t>(n));
    }
}

// The one way a step of the probe fails: its message, printed only when verbose, and its exit
// code. Every message begins with the program path and ends without a line end.
[[gnu::format(printf, 3, 4)]] int Fail(const ProbeOptions& options, ExitCode code,
                                       const char* format, ...) {
    if (options.verbose) {
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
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
        return Fail(options, kResolveError, "%s: getaddrinfo failed with error %d", programPath,
                    result);

    bool socketFailed = false;
    long socketError = 0;
    SOCKET connected = ConnectFirst(addresses, &socketFailed, &socketError);
    freeaddrinfo(addresses);
    if (socketFailed)
        return Fail(options, kSocketError, "%s: Socket failed with error %ld", programPath,
                    socketError);
    if (connected == INVALID_SOCKET)
        return Fail(options, kConnectFailed, "%s: Unable to connect to server '%s' on port %s",
                    programPath, host, options.portText);

    if (shutdown(connected, SD_SEND) == SOCKET_ERROR) {
        int code = Fail(options, kDisconnectError, "%s: Shutdown failed. error %d", programPath,
                        WSAGetLastError());
        closesocket(connected);
        return code;
    }

    Drain(connected, options.echo);
    closesocket(connected);

    if (!options.echo && options.verbose)
        std::printf("SUCCESS");
    if (options.crlf)
        std::printf("\r\n");
    return kConnected;
}

} // namespace

// Windows Sockets is cleaned up on every path, even after its start-up failed.
int RunProbe(const char* programPath, const ProbeOptions& options) {
    WSADATA wsaData;
    int result = WSAStartup(MAKEWORD(2, 2), &wsaData);
    int code = result != 0 ? Fail(options, kStartupError, "%s: WSAStartup failed with error %d",
                                  programPath, result)
                           : Probe(programPath, options);
    WSACleanup();
    return code;
}
