// Standard handles, WriteFile and Sleep on descriptors. WriteFile works on whatever the handle's
// descriptor is (terminal, file or pipe) and translates nothing, as on Windows; on a terminal it
// is console output, which shows controls inert and leaves at the next wait.
#include "platform/posix/internal.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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

HANDLE GetStdHandle(DWORD which) {
    int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2;
    if (fcntl(fd, F_GETFD) < 0) {
        FailWith(errno);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd + 1));
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void*) {
    if (written != nullptr)
        *written = 0;
    int fd = HandleDescriptor(file);
    if (fd < 0)
        return FailWith(EBADF);
    if (isatty(fd))
        SendText(fd, static_cast<const char*>(buffer), length);
    else if (!WriteAll(fd, static_cast<const char*>(buffer), length))
        return FALSE;
    if (written != nullptr)
        *written = length;
    return TRUE;
}

// (Not std::chrono: it would bring in the C++ runtime library, whose loading alone costs a
// probe more than the probe's own work.)
long long NowMs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A signal that interrupts the pause does not shorten it.
void Sleep(DWORD milliseconds) {
    FlushTerminal();
    timespec remaining = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
