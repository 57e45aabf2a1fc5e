// The C runtime reports a failed write in errno, mapped from the system's error, and keeps the
// system's error itself in _doserrno. WriteFile into an anonymous pipe whose read handle has been
// closed fails with ERROR_BROKEN_PIPE, which the runtime maps to EPIPE. A named pipe that is being
// closed fails with ERROR_NO_DATA (as does, under Wine, an anonymous pipe without reader) and one
// whose other end has gone with ERROR_PIPE_NOT_CONNECTED (which is also what Wine reports for a
// POSIX pipe without a reader); the runtime has no entry for either and maps both to EINVAL.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// The runtime's stream writes the whole blocks of a large print straight when its buffer is
// empty, as after the flushes the callers make.
void PrintBeforeFlush(const char* text, std::size_t size) {
    std::fwrite(text, 1, size, stdout);
}

bool StdoutReaderGone(int error) {
    if (error == EPIPE)
        return true;
    unsigned long system = _doserrno;
    return error == EINVAL && (system == ERROR_BROKEN_PIPE || system == ERROR_NO_DATA ||
                               system == ERROR_PIPE_NOT_CONNECTED);
}

// The Windows API calls made since a failed write leave errno alone.
int StdoutWriteError() {
    return errno;
}
