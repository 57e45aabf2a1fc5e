#include "platform/posix/stdout_stream.h"

#include "platform/posix/console/console_host.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/text_mode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// The block the Windows C runtime holds for a file or pipe. The stream is given its buffer: with
// none, the C library would pick its own size and ignore this one.
const size_t kBlockSize = 4096;
char block[kBlockSize];

bool toTerminal = false;

// On a terminal the text is console output (shown inert, sent at the next wait). Elsewhere a
// write that fails leaves its errno for the stream's caller, who tells a failure from a reader
// that has gone away.
bool WriteOut(const char* data, size_t size) {
    if (!toTerminal)
        return WriteAll(STDOUT_FILENO, data, size);
    SendText(STDOUT_FILENO, data, size);
    return true;
}

// Translates in pieces of at most kPiece bytes, each written at once. A failed write fails the
// stream's write, which sets the stream's error indicator.
ssize_t WriteTextMode(void*, const char* data, size_t size) {
    const size_t kPiece = 32768;
    char out[2 * kPiece];
    for (size_t done = 0; done < size;) {
        size_t piece = std::min(size - done, kPiece);
        if (!WriteOut(out, ToTextMode(data + done, piece, out)))
            return -1;
        done += piece;
    }
    return static_cast<ssize_t>(size);
}

} // namespace

void InstallTextModeStdout() {
    cookie_io_functions_t io = {nullptr, WriteTextMode, nullptr, nullptr};
    FILE* stream = fopencookie(nullptr, "w", io);
    if (stream == nullptr)
        return;
    toTerminal = isatty(STDOUT_FILENO) != 0;
    setvbuf(stream, toTerminal ? nullptr : block, toTerminal ? _IONBF : _IOFBF, kBlockSize);
    stdout = stream;
}

// A pipe reports its gone reader as EPIPE (SIGPIPE is ignored), a socket whose reader has gone as
// EPIPE or, once the reader's reset has arrived, as ECONNRESET.
bool StdoutReaderGone(int error) {
    return error == EPIPE || error == ECONNRESET;
}
