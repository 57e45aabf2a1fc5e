// Everything the layer sends to the console terminal: the program's text (rendered inert, see
// inert_text.h) and the layer's own sequences, in exactly the order they were given. The bytes
// are held until the process is about to wait (for a key, the network, a pause or its end) or
// the holding buffer is full, so a screen leaves in a few writes instead of one per print or
// character; every byte also moves the cursor model, which thereby always has what the terminal
// was sent. A backspace that could take the cursor off its row is left out of the text. Files
// and pipes never come here: their bytes go straight out.
#include "platform/posix/console/cursor_model.h"
#include "platform/posix/console/inert_text.h"
#include "platform/posix/console/host_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

const std::size_t kHoldSize = 65536;
const std::size_t kTextPiece = 4096; // text is rendered piecewise into a bounded scratch area
// What follows a cursor query until its answer is used: a prompt's line end, a page at most.
const std::size_t kReplaySize = 16384;

// Before anything is sent, the cursor stands where the shell left it, at the start of a line.
CursorModel ShellsCursor() {
    CursorModel model = NewCursorModel(80, 24);
    AssumeLineStart(&model);
    return model;
}

struct HeldOutput {
    int fd = -1;
    char bytes[kHoldSize];
    std::size_t used = 0;
    bool flushAtExit = false;
    bool inertReady = false;
    InertText inert = {};
    CursorModel cursor = ShellsCursor();
    char sinceQuery[kReplaySize];
    std::size_t sinceQueryUsed = 0;
    bool sinceQueryKept = false;
};

HeldOutput held;

// The line end is noted first: a signal that ends the process during the write then still ends
// the line the terminal is being given.
void WriteHeld() {
    NoteLineEnd(held.fd, LineEndOwed(held.cursor));
    if (held.used > 0)
        WriteAll(held.fd, held.bytes, held.used); // a terminal that is gone takes nothing more
    held.used = 0;
}

void KeepForReplay(const char* bytes, std::size_t size) {
    if (!held.sinceQueryKept)
        return;
    if (size > kReplaySize - held.sinceQueryUsed) {
        held.sinceQueryKept = false;
        return;
    }
    std::memcpy(held.sinceQuery + held.sinceQueryUsed, bytes, size);
    held.sinceQueryUsed += size;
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

// Bytes the cursor model has already followed.
void Hold(const char* bytes, std::size_t size) {
    KeepForReplay(bytes, size);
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
        std::size_t rendered = RenderInert(&held.inert, text, piece, shown);
        Hold(shown, KeepBackspacesOnRow(&held.cursor, shown, rendered, shown));
        text += piece;
        size -= piece;
    }
}

void SendSequence(int fd, const char* bytes, std::size_t size) {
    Target(fd);
    TrackCursor(&held.cursor, bytes, size);
    Hold(bytes, size);
}

void MarkCursorQuery() {
    held.sinceQueryUsed = 0;
    held.sinceQueryKept = true;
}

bool PlaceReportedCursor(int column, int row) {
    if (!held.sinceQueryKept)
        return false;
    PlaceCursor(&held.cursor, column, row);
    TrackCursor(&held.cursor, held.sinceQuery, held.sinceQueryUsed);
    return held.cursor.known;
}

void FlushTerminal() {
    if (held.fd >= 0)
        WriteHeld();
}

// The start of a character whose rest never came shows now that nothing follows.
void EndTerminalOutput() {
    if (held.fd < 0)
        return;
    char last[InertCapacity(0)];
    std::size_t rendered = FinishInert(&held.inert, last);
    Hold(last, KeepBackspacesOnRow(&held.cursor, last, rendered, last));
    WriteHeld();
}

CursorModel* SentCursor() {
    return &held.cursor;
}
