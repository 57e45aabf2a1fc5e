// Everything the layer sends to the console terminal: the program's text (rendered inert, see
// inert_text.h) and the layer's own sequences, in exactly the order they were given. The bytes
// are held until the process is about to wait (for a key, the network, a pause or its end) or
// the holding buffer is full, so a screen leaves in a few writes instead of one per print or
// character; every byte also moves the cursor model, which thereby always has what the terminal
// was sent. Files and pipes never come here: their bytes go straight out.
#include "platform/posix/cursor_model.h"
#include "platform/posix/inert_text.h"
#include "platform/posix/internal.h"

#include <cstdlib>
#include <cstring>

namespace {

const std::size_t kHoldSize = 65536;
const std::size_t kTextPiece = 4096; // text is rendered piecewise into a bounded scratch area

struct HeldOutput {
    int fd = -1;
    char bytes[kHoldSize];
    std::size_t used = 0;
    bool flushAtExit = false;
    bool inertReady = false;
    InertText inert = {};
    CursorModel cursor = NewCursorModel(80, 24);
};

HeldOutput held;

void WriteHeld() {
    if (held.used > 0)
        WriteAll(held.fd, held.bytes, held.used); // a terminal that is gone takes nothing more
    held.used = 0;
}

// Directs the held bytes at fd; bytes held for another descriptor leave first.
void Target(int fd) {
    if (!held.flushAtExit) {
        held.flushAtExit = true;
        std::atexit(EndTerminalOutput);
    }
    if (held.fd != fd)
        WriteHeld();
    held.fd = fd;
}

void Hold(const char* bytes, std::size_t size) {
    TrackCursor(&held.cursor, bytes, size);
    while (size > 0) {
        if (held.used == kHoldSize)
            WriteHeld();
        std::size_t room = kHoldSize - held.used;
        std::size_t piece = size < room ? size : room;
        std::memcpy(held.bytes + held.used, bytes, piece);
        held.used += piece;
        bytes += piece;
        size -= piece;
    }
}

} // namespace

void SendText(int fd, const char* text, std::size_t size) {
    Target(fd);
    if (!held.inertReady) {
        held.inertReady = true;
        held.inert.utf8 = EnvironmentSpeaksUtf8();
    }
    char shown[InertCapacity(kTextPiece)];
    while (size > 0) {
        std::size_t piece = size < kTextPiece ? size : kTextPiece;
        Hold(shown, RenderInert(&held.inert, text, piece, shown));
        text += piece;
        size -= piece;
    }
}

void SendSequence(int fd, const char* bytes, std::size_t size) {
    Target(fd);
    Hold(bytes, size);
}

void FlushTerminal() {
    if (held.fd >= 0)
        WriteHeld();
}

// A byte held back because it might start a control goes out as it is now that nothing follows.
void EndTerminalOutput() {
    if (held.fd < 0)
        return;
    char last[1];
    Hold(last, FinishInert(&held.inert, last));
    WriteHeld();
}

CursorModel* SentCursor() {
    return &held.cursor;
}
