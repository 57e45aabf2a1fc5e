#include "platform/posix/stdout_stream.h"

#include "platform/posix/system_calls.h"
#include "platform/posix/text_mode.h"
#include "platform/posix/vt_host/console_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// The block the Windows C runtime holds for a file or pipe. The stream is given its buffer: with
// none, the C library would pick its own size and ignore this one.
const size_t kBlockSize = 4096;
char block[kBlockSize];

FILE* textStream = nullptr; // the stream, once it is stdout
bool toTerminal = false;
int writeError = 0; // errno of the latest write that failed

// On a terminal the text is console output (shown inert, sent at the next wait). Elsewhere a
// write that fails leaves its errno for the stream's caller, who tells a failure from a reader
// that has gone away.
bool WriteOut(const char* data, size_t size) {
    if (!toTerminal)
        return WriteAll(STDOUT_FILENO, data, size);
    SendText(STDOUT_FILENO, data, size);
    return true;
}

// The stream's write function, under the C library's contract for it (cookie_io_functions_t and
// fopencookie(3)): it returns the number of the size bytes it wrote, 0 on an error before any,
// never a negative value. A count short of size sets the stream's error indicator, and the
// stream then neither writes nor keeps what was not taken, so a failure leaves in the output only
// bytes that were given to it, in order. The errno of the failed write stays for the stream's
// caller. (A -1 here would make the stream take the count as a huge size_t and copy from past
// the end of its caller's data.)
//
// Translates in pieces of at most kPiece bytes, each written whole before the next is begun; a
// piece that went out only in part counts as not written.
ssize_t WriteTextMode(void*, const char* data, size_t size) {
    const size_t kPiece = 32768;
    char out[2 * kPiece];
    size_t done = 0;
    while (done < size) {
        size_t piece = std::min(size - done, kPiece);
        if (!WriteOut(out, ToTextMode(data + done, piece, out))) {
            writeError = errno;
            break;
        }
        done += piece;
    }
    return static_cast<ssize_t>(done);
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
    textStream = stream;
}

// Into a file or pipe the stream copies a print into its block until the block is full, so a
// chunk that is to leave at the caller's flush anyway would be copied for nothing and leave in
// two writes: the block it filled, then the rest. Instead what the stream holds goes out first,
// then the stream takes the text without its block, which hands it to WriteTextMode whole, and
// gets its block back. A failure of either write sets the stream's error indicator as ever. (The
// GNU C library lets a stream's buffering change after output has begun, syncing the stream
// first, which fopencookie ties this layer to anyway; ISO C promises it only before the first.)
void PrintBeforeFlush(const char* text, size_t size) {
    if (stdout != textStream || toTerminal || std::fflush(stdout) != 0) {
        std::fwrite(text, 1, size, stdout);
        return;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::fwrite(text, 1, size, stdout);
    setvbuf(stdout, block, _IOFBF, kBlockSize);
}

// A pipe reports its gone reader as EPIPE (SIGPIPE is ignored), a socket whose reader has gone as
// EPIPE or, once the reader's reset has arrived, as ECONNRESET.
bool StdoutReaderGone(int error) {
    return error == EPIPE || error == ECONNRESET;
}

int StdoutWriteError() {
    return writeError;
}
