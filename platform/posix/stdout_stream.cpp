#include "platform/posix/stdout_stream.h"

#include "platform/posix/internal.h"

#include <cstdio>
#include <cstring>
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

ssize_t WriteTextMode(void*, const char* data, size_t size) {
    char out[2 * 32768];
    size_t used = 0;
    const char* end = data + size;
    while (data < end) {
        const char* lineFeed = static_cast<const char*>(std::memchr(data, '\n', end - data));
        size_t run = (lineFeed != nullptr ? lineFeed : end) - data;
        if (used + run + 2 > sizeof out) {
            WriteOut(out, used);
            used = 0;
        }
        if (run + 2 > sizeof out) {
            WriteOut(data, run);
        } else {
            std::memcpy(out + used, data, run);
            used += run;
        }
        data += run;
        if (lineFeed != nullptr) {
            out[used++] = '\r';
            out[used++] = '\n';
            ++data;
        }
    }
    WriteOut(out, used);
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
