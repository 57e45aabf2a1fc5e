// The Windows build's reading of a failed write to standard output, built with mingw-w64 and run
// under Wine: the C runtime maps a system error it knows to its errno and one it does not to
// EINVAL, keeping the system's error in _doserrno. Each row sets both as the runtime leaves them
// after such a write; the last rows make the runtime fail a real write into a pipe whose reader
// has gone. Exits with the number of rows that failed.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace {

int failures = 0;

void Expect(bool got, bool expected, const char* row) {
    if (got == expected)
        return;
    std::printf("FAIL %s: reader gone %d, expected %d\n", row, got, expected);
    ++failures;
}

// A write through the C runtime into an anonymous pipe whose read handle has been closed: the
// errno it fails with, and its _doserrno beside.
bool WriteIntoAPipeWithoutReader(int* error) {
    int ends[2];
    if (_pipe(ends, 4096, _O_BINARY) != 0)
        return false;
    _close(ends[0]);
    _doserrno = 0;
    errno = 0;
    bool failed = _write(ends[1], "x", 1) < 0;
    *error = errno;
    _close(ends[1]);
    return failed;
}

} // namespace

int main() {
    struct Row {
        const char* name;
        int error;
        unsigned long system;
        bool gone;
    } rows[] = {
        {"EPIPE (an anonymous pipe without reader)", EPIPE, ERROR_BROKEN_PIPE, true},
        {"EINVAL from ERROR_BROKEN_PIPE", EINVAL, ERROR_BROKEN_PIPE, true},
        {"EINVAL from ERROR_NO_DATA (a named pipe being closed)", EINVAL, ERROR_NO_DATA, true},
        {"EINVAL from ERROR_PIPE_NOT_CONNECTED", EINVAL, ERROR_PIPE_NOT_CONNECTED, true},
        {"EINVAL from ERROR_INVALID_PARAMETER", EINVAL, ERROR_INVALID_PARAMETER, false},
        {"EINVAL without a system error", EINVAL, 0, false},
        {"ENOSPC from ERROR_DISK_FULL", ENOSPC, ERROR_DISK_FULL, false},
        {"EBADF from ERROR_INVALID_HANDLE", EBADF, ERROR_INVALID_HANDLE, false},
        {"EIO-like ERROR_IO_DEVICE", EINVAL, ERROR_IO_DEVICE, false},
    };
    for (const Row& row : rows) {
        _doserrno = row.system;
        Expect(StdoutReaderGone(row.error), row.gone, row.name);
    }

    int error = 0;
    if (!WriteIntoAPipeWithoutReader(&error)) {
        std::printf("FAIL a write into a pipe without reader did not fail\n");
        ++failures;
    } else {
        Expect(StdoutReaderGone(error), true, "a real write into a pipe without reader");
    }
    errno = ENOSPC;
    if (StdoutWriteError() != ENOSPC) {
        std::printf("FAIL StdoutWriteError is not the runtime's errno\n");
        ++failures;
    }
    std::printf("%d failed\n", failures);
    return failures;
}
