#include "platform/posix/stdout_stream.h"

#include "platform/posix/internal.h"
#include "platform/posix/text_mode.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

const size_t kBlockSize = 4096;

bool toTerminal = false;

// On a terminal the text is console output (shown inert, sent at the next wait). Elsewhere a
// reader that has gone away (EPIPE) or any other failure ends the output silently: the tool's
// exit code must not depend on whether anyone still reads.
void WriteOut(const char* data, size_t size) {
    if (toTerminal)
        SendText(STDOUT_FILENO, data, size);
    else
        WriteAll(STDOUT_FILENO, data, size);
}

// Translates in pieces of at most kPiece bytes, each written at once.
ssize_t WriteTextMode(void*, const char* data, size_t size) {
    const size_t kPiece = 32768;
    char out[2 * kPiece];
    for (size_t done = 0; done < size;) {
        size_t piece = std::min(size - done, kPiece);
        WriteOut(out, ToTextMode(data + done, piece, out));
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
    setvbuf(stream, nullptr, toTerminal ? _IONBF : _IOFBF, kBlockSize);
    stdout = stream;
}
