// The Windows build's reading of a failed write to standard output, built with mingw-w64 and run
// under Wine: the C runtime maps a system error it knows to its errno and one it does not to
// EINVAL, keeping the system's error in _doserrno. Each row sets both as the runtime leaves them
// after such a write, some with standard output a pipe and some with it a file; the last rows make
// the runtime fail a real write into a pipe whose reader has gone. Exits with the number of rows
// that failed.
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

// Standard output made a pipe (FILE_TYPE_PIPE, as a socket is too) or a file.
HANDLE MadePipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    return CreatePipe(&read, &write, nullptr, 0) ? write : INVALID_HANDLE_VALUE;
}

HANDLE MadeFile() {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "two", 0, path) == 0)
        return INVALID_HANDLE_VALUE;
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

} // namespace

int main() {
    HANDLE pipe = MadePipe();
    HANDLE file = MadeFile();
    if (pipe == INVALID_HANDLE_VALUE || file == INVALID_HANDLE_VALUE) {
        std::printf("FAIL no pipe or file to stand for standard output\n");
        return 1;
    }
    struct Row {
        const char* name;
        int error;
        unsigned long system;
        HANDLE output;
        bool gone;
    } rows[] = {
        {"EPIPE (an anonymous pipe without reader)", EPIPE, ERROR_BROKEN_PIPE, pipe, true},
        {"EINVAL from ERROR_BROKEN_PIPE", EINVAL, ERROR_BROKEN_PIPE, pipe, true},
        {"EINVAL from ERROR_NO_DATA (a named pipe being closed)", EINVAL, ERROR_NO_DATA, pipe,
         true},
        {"EINVAL from ERROR_PIPE_NOT_CONNECTED", EINVAL, ERROR_PIPE_NOT_CONNECTED, pipe, true},
        {"EINVAL from ERROR_NETNAME_DELETED (a socket reset)", EINVAL, ERROR_NETNAME_DELETED, pipe,
         true},
        {"EINVAL from ERROR_CONNECTION_ABORTED", EINVAL, ERROR_CONNECTION_ABORTED, pipe, true},
        {"EINVAL from WSAECONNRESET", EINVAL, WSAECONNRESET, pipe, true},
        {"EINVAL from WSAECONNABORTED", EINVAL, WSAECONNABORTED, pipe, true},
        {"EINVAL from WSAESHUTDOWN", EINVAL, WSAESHUTDOWN, pipe, true},
        {"EINVAL from ERROR_INVALID_PARAMETER", EINVAL, ERROR_INVALID_PARAMETER, pipe, false},
        {"a short write into a pipe or socket (EINVAL, no system error)", EINVAL, 0, pipe, true},
        {"a short write into a file (EINVAL, no system error)", EINVAL, 0, file, false},
        {"ENOSPC from ERROR_DISK_FULL", ENOSPC, ERROR_DISK_FULL, file, false},
        {"EINVAL from ERROR_DISK_FULL", EINVAL, ERROR_DISK_FULL, file, false},
        {"EBADF from ERROR_INVALID_HANDLE", EBADF, ERROR_INVALID_HANDLE, pipe, false},
        {"EIO-like ERROR_IO_DEVICE", EINVAL, ERROR_IO_DEVICE, pipe, false},
    };
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    for (const Row& row : rows) {
        SetStdHandle(STD_OUTPUT_HANDLE, row.output);
        _doserrno = row.system;
        Expect(StdoutReaderGone(row.error), row.gone, row.name);
    }
    SetStdHandle(STD_OUTPUT_HANDLE, output);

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
