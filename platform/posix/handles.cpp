// Standard handles, WriteFile on descriptors and Sleep. WriteFile works on whatever the handle's
// descriptor is (terminal, file or pipe) and translates nothing, as on Windows; on a terminal it
// is console output, which shows controls inert and leaves at the next wait.
#include "platform/posix/console/console_host.h"
#include "platform/posix/system_calls.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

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

// A console program's pauses wait for keys: a key typed during one ends it (console_host.h).
void Sleep(DWORD milliseconds) {
    PauseForKeys(milliseconds);
}
