// Handles as descriptors, the complete write, the monotonic clock and the last error: what the
// Win32 stand-ins and the console host both build on.
#include "platform/posix/system_calls.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

// Per thread, as Windows keeps its last error and the C library errno: a thread sees only its own
// failures. The tool has one thread, but the layer does not rely on that.
thread_local DWORD lastError = 0;

} // namespace

BOOL FailWith(int error) {
    lastError = static_cast<DWORD>(error);
    return FALSE;
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

int HandleDescriptor(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return -1;
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1;
}

namespace {

// A descriptor that a parent left non-blocking refuses a write with EAGAIN while its reader
// lags behind; that is a wait, not a failure. A reader that is gone still ends it (EPIPE).
bool AwaitWritable(int fd) {
    pollfd writable = {fd, POLLOUT, 0};
    while (poll(&writable, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

bool WriteAll(int fd, const char* data, unsigned long size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitWritable(fd))
            continue;
        if (n < 0)
            return FailWith(errno);
        data += n;
        size -= static_cast<unsigned long>(n);
    }
    return true;
}

// (Not std::chrono: it would bring in the C++ runtime library, whose loading alone costs a
// probe more than the probe's own work.)
long long NowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
