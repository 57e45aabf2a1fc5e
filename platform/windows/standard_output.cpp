// The C runtime reports a failed write in errno, mapped from the system's error, and keeps the
// system's error itself in _doserrno. A system error that the runtime has no errno for reads as
// EINVAL, and so does a write that ended short without any error (_doserrno is then 0).
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// The runtime's stream writes the whole blocks of a large print straight when its buffer is
// empty, as after the flushes the callers make.
void PrintBeforeFlush(const char* text, std::size_t size) {
    std::fwrite(text, 1, size, stdout);
}

namespace {

// The system's errors of a write whose reader has gone, each with where it comes from.
bool ReaderGoneError(unsigned long system) {
    switch (system) {
    case ERROR_BROKEN_PIPE:        // an anonymous pipe whose read handle has been closed
    case ERROR_NO_DATA:            // a named pipe being closed (Wine: an anonymous one too)
    case ERROR_PIPE_NOT_CONNECTED: // a named pipe whose other end has gone; Wine: a POSIX pipe or
                                   // socket whose reader has gone or reset (EPIPE)
    case ERROR_NETNAME_DELETED:    // a socket handle's write after a reset (STATUS_CONNECTION_
                                   // RESET, STATUS_LOCAL_DISCONNECT, STATUS_REMOTE_DISCONNECT)
    case ERROR_CONNECTION_ABORTED: // a socket handle's write after an abort (STATUS_CONNECTION_
                                   // ABORTED)
    case WSAECONNRESET:            // the same two as Windows Sockets' send reports them
    case WSAECONNABORTED:
    case WSAESHUTDOWN: // a socket whose sending side was shut down
        return true;
    default:
        return false;
    }
}

// Whether standard output is a pipe or a socket (both FILE_TYPE_PIPE), whose writes end short
// only when the reader has gone: a write that a reader's reset interrupts while it waits for
// room returns what went out before, without an error (seen under Wine), and the next write
// would fail with ERROR_PIPE_NOT_CONNECTED. Into a file a short write is a full disk.
bool OutputIsPipeOrSocket() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != INVALID_HANDLE_VALUE && output != nullptr &&
           GetFileType(output) == FILE_TYPE_PIPE;
}

} // namespace

bool StdoutReaderGone(int error) {
    if (error == EPIPE)
        return true;
    if (error != EINVAL)
        return false;
    unsigned long system = _doserrno;
    return ReaderGoneError(system) || (system == 0 && OutputIsPipeOrSocket());
}

// The Windows API calls made since a failed write leave errno alone.
int StdoutWriteError() {
    return errno;
}
