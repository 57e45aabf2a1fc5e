// Everything the layer sends to the console terminal: the program's text (rendered inert, see
// inert_text.h) and the layer's own sequences, in exactly the order they were given. The bytes
// are held until the process is about to wait (for a key, the network, a pause or its end) or
// the holding buffer is full, so a screen leaves in a few writes instead of one per print or
// character; every byte also moves the cursor model, which thereby always has what the terminal
// was sent. A backspace that could take the cursor off its row is left out of the text. Files
// and pipes never come here: their bytes go straight out. From a mark on, what is sent is also
// kept (up to a page), for whoever needs to follow it again from a place learnt later.
//
// Emits (checked against the golden files by tests/e2e/golden_test.py):
//   ESC[K / ESC[<n>C  blanks that fill a row up to its last column but one: the row erased to
//                     its end, and where text follows at once, the cursor moved on to where the
//                     blanks would have left it
#include "platform/posix/vt_host/cursor_model.h"
#include "platform/posix/vt_host/host_internal.h"
#include "platform/posix/vt_host/inert_text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>

namespace {

const std::size_t kHoldSize = 65536;
const std::size_t kTextPiece = 4096; // text is rendered piecewise into a bounded scratch area
// What follows a mark until it is used: a prompt's line end, a page at most.
const std::size_t kReplaySize = 16384;
const std::size_t kLineSize = 512;

// The bytes sent since the cursor last went to the start of a row (CR, LF, a move to the first
// column, or up or down from there): the text on the cursor's row, with the renditions, erases
// and moves right among it, as long as nothing else came (another sequence, or more than fits).
// A prompt or the end marker, say, which can be drawn again as it was.
struct RowSoFar {
    char bytes[kLineSize];
    std::size_t used;
    bool whole;
    int columns; // the window's width when the row was drawn
};

// The escape sequence being sent, read apart from the row so that a move to a row's start
// is seen also after what made the row unfit to draw again.
struct SequenceSoFar {
    bool open;
    std::size_t length; // ESC and the bytes after it
    bool csi;
    CsiParameters parameters;
    char bytes[kLineSize];
};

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
    char sinceMark[kReplaySize];
    std::size_t sinceMarkUsed = 0;
    bool sinceMarkKept = false;
    RowSoFar row = {{}, 0, true, 0};
    SequenceSoFar sequence = {};
    bool drawing = false;        // a sequence other than a rendition is among the held bytes
    bool blanksMayErase = false; // the terminal takes sequences, and blanks show its background
    std::size_t pendingBlanks = 0;
    bool measured = false; // the window, as of the disturbance counted by generation
    long generation = 0;
    int columns = 0;
    int rows = 0;
};

HeldOutput held;

const int kUnknownSizeColumns = 80;
const int kUnknownSizeRows = 24;

int Limited(unsigned short extent) {
    return extent > 32767 ? 32767 : extent;
}

// After a disturbance (a resize, a continue) the window is measured again and the cursor model
// starts afresh in it, before anything more is sent: bytes sent after the disturbance are
// followed in the new window. A terminal that knows no size (a serial line, a bare
// pseudo-terminal) is taken to be the size the console library falls back on, so that it is
// still cleared and drawn on as a window of that size rather than scrolled through.
bool FollowDisturbances(int fd) {
    if (held.measured && held.generation == ScreenGeneration())
        return true;
    long generation = ScreenGeneration();
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return false;
    bool sized = size.ws_col != 0 && size.ws_row != 0;
    held.columns = sized ? Limited(size.ws_col) : kUnknownSizeColumns;
    held.rows = sized ? Limited(size.ws_row) : kUnknownSizeRows;
    bool first = !held.measured;
    held.measured = true;
    held.generation = generation;
    bool atShellsLineStart = !held.cursor.written;
    ResizeCursorModel(&held.cursor, held.columns, held.rows);
    held.cursor.disturbed = !first; // the first measure only learns the window
    if (atShellsLineStart)
        AssumeLineStart(&held.cursor);
    return true;
}

// The line end is noted first: a signal that ends the process during the write then still ends
// the line the terminal is being given. A screen is drawn only in the foreground: a job in the
// background stops until fg.
void WriteHeld() {
    if (held.drawing && held.used > 0)
        AwaitForeground(held.fd, SIGTTOU);
    held.drawing = false;
    NoteLineEnd(held.fd, LineEndOwed(held.cursor));
    if (held.used > 0)
        WriteAll(held.fd, held.bytes, held.used); // a terminal that is gone takes nothing more
    held.used = 0;
}

void KeepSinceMark(const char* bytes, std::size_t size) {
    if (!held.sinceMarkKept)
        return;
    if (size > kReplaySize - held.sinceMarkUsed) {
        held.sinceMarkKept = false;
        return;
    }
    std::memcpy(held.sinceMark + held.sinceMarkUsed, bytes, size);
    held.sinceMarkUsed += size;
}

// The standard output stream may still hold text for the terminal; it goes first.
void FinishAtExit() {
    std::fflush(stdout);
    EndTerminalOutput();
}

void SettleBlanks();

// Directs the held bytes at fd; bytes held for another descriptor leave first. The hand-back is
// armed before the last flush is registered, so that at exit the flush comes first.
void Target(int fd) {
    if (!held.flushAtExit) {
        held.flushAtExit = true;
        ArmHandBack();
        std::atexit(FinishAtExit);
    }
    if (held.fd != fd) {
        SettleBlanks();
        WriteHeld();
    }
    held.fd = fd;
    FollowDisturbances(fd);
}

bool RowReplayable(char final) {
    return final == 'm' || final == 'K' || final == 'C' || final == 'J';
}

void StartRow() {
    held.row = RowSoFar{{}, 0, true, held.columns};
}

void AddToRow(const char* bytes, std::size_t size) {
    RowSoFar& row = held.row;
    if (!row.whole)
        return;
    if (size > kLineSize - row.used) {
        row.whole = false;
        return;
    }
    std::memcpy(row.bytes + row.used, bytes, size);
    row.used += size;
}

// Whether the sequence ending in final leaves the cursor at a row's start: a move to the first
// column, or one up or down from a row's start.
bool StartsRow(const SequenceSoFar& sequence, unsigned char final) {
    if (sequence.parameters.foreign)
        return false;
    if (final == 'H' || final == 'f')
        return CsiParameter(sequence.parameters, 1, 1) == 1;
    return (final == 'A' || final == 'B') && held.row.whole && held.row.used == 0;
}

void EndSequence(unsigned char final) {
    SequenceSoFar& sequence = held.sequence;
    sequence.open = false;
    if (sequence.csi && StartsRow(sequence, final)) {
        StartRow();
        return;
    }
    AddToRow(sequence.bytes, sequence.length);
    held.row.whole = held.row.whole && sequence.csi && RowReplayable(static_cast<char>(final));
}

void FollowSequence(unsigned char byte) {
    SequenceSoFar& sequence = held.sequence;
    if (sequence.length < kLineSize)
        sequence.bytes[sequence.length] = static_cast<char>(byte);
    ++sequence.length;
    if (sequence.length == 2) {
        sequence.csi = byte == '[';
        if (!sequence.csi)
            EndSequence(byte); // ESC 7, ESC 8 and the like
    } else if (IsCsiFinalByte(byte)) {
        EndSequence(byte);
    } else if (!TakeCsiParameterByte(&sequence.parameters, byte)) {
        sequence.csi = false; // broken off: nothing the row can keep
        EndSequence(byte);
    }
}

void FollowRow(unsigned char byte) {
    if (held.sequence.open) {
        FollowSequence(byte);
    } else if (byte == 0x1b) {
        held.sequence = SequenceSoFar{true, 1, false, NewCsiParameters(), {0x1b}};
    } else if (byte == '\r' || byte == '\n') {
        StartRow();
    } else {
        char text = static_cast<char>(byte);
        AddToRow(&text, 1);
    }
}

// Bytes the cursor model has already followed.
void Hold(const char* bytes, std::size_t size) {
    KeepSinceMark(bytes, size);
    for (std::size_t i = 0; i < size; ++i)
        FollowRow(static_cast<unsigned char>(bytes[i]));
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

// Blanks that fill the cursor's row up to its last column but one (a console's fill to the line
// end) would leave the line that long in the terminal, and the cursor at its last column: a
// terminal that rewraps its lines on a resize (tmux, GNU screen) then carries the cursor to the
// next row, where the next erase or the shell's prompt lands. So they go as an erase to the line
// end, the last column with it, and the cursor stays where the blanks began, inside the line's
// text, which a rewrap keeps on its row; the cursor model says so, and every later move is made
// from there. Only where text follows at once does the cursor move on to where the blanks would
// have left it, for that text. Still only blanks on the row, as far as the line end owed to the
// shell is concerned.
bool EraseInstead(std::size_t blanks) {
    const CursorModel& model = held.cursor;
    return held.blanksMayErase && model.columnKnown && !model.wrapPending &&
           static_cast<std::size_t>(model.column) + blanks + 1 ==
               static_cast<std::size_t>(model.columns);
}

void HoldText(char* shown, std::size_t size) {
    Hold(shown, KeepBackspacesOnRow(&held.cursor, shown, size, shown));
}

// The blanks of the text wait until what follows them shows where their run ends (the text
// comes a character at a time, too); everything that sends, flushes or reads the cursor settles
// them first. textFollows: the text after them.
void SettleBlanks(bool textFollows) {
    std::size_t count = held.pendingBlanks;
    held.pendingBlanks = 0;
    if (count > 0 && EraseInstead(count)) {
        char erase[32];
        int used = textFollows ? std::snprintf(erase, sizeof erase, "\x1b[K\x1b[%zuC", count)
                               : std::snprintf(erase, sizeof erase, "\x1b[K");
        bool inked = held.cursor.inked;
        TrackCursor(&held.cursor, erase, static_cast<std::size_t>(used));
        held.cursor.inked = inked;
        Hold(erase, static_cast<std::size_t>(used));
        return;
    }
    char blanks[256];
    std::memset(blanks, ' ', sizeof blanks);
    while (count > 0) {
        std::size_t piece = count < sizeof blanks ? count : sizeof blanks;
        HoldText(blanks, piece);
        count -= piece;
    }
}

void SettleBlanks() {
    SettleBlanks(false);
}

// The rendered text in runs: blanks, and the rest.
void HoldRendered(char* shown, std::size_t size) {
    while (size > 0) {
        bool blank = shown[0] == ' ';
        std::size_t run = 1;
        while (run < size && (shown[run] == ' ') == blank)
            ++run;
        if (blank) {
            held.pendingBlanks += run;
        } else {
            SettleBlanks(true);
            HoldText(shown, run);
        }
        shown += run;
        size -= run;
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
        HoldRendered(shown, RenderInert(&held.inert, text, piece, shown));
        text += piece;
        size -= piece;
    }
}

void BlanksMayErase(bool mayErase) {
    held.blanksMayErase = mayErase;
}

void SendSequence(int fd, const char* bytes, std::size_t size) {
    SettleBlanks();
    Target(fd);
    if (size > 0 && bytes[size - 1] != 'm')
        held.drawing = true; // a rendition alone only colours text; anything else draws
    TrackCursor(&held.cursor, bytes, size);
    Hold(bytes, size);
}

void MarkSent() {
    SettleBlanks();
    held.sinceMarkUsed = 0;
    held.sinceMarkKept = true;
}

bool SentSinceMark(const char** bytes, std::size_t* size) {
    SettleBlanks();
    *bytes = held.sinceMark;
    *size = held.sinceMarkUsed;
    return held.sinceMarkKept;
}

void FlushTerminal() {
    SettleBlanks();
    if (held.fd >= 0)
        WriteHeld();
}

// The start of a character whose rest never came shows now that nothing follows.
void EndTerminalOutput() {
    SettleBlanks();
    if (held.fd < 0)
        return;
    char last[InertCapacity(0)];
    std::size_t rendered = FinishInert(&held.inert, last);
    Hold(last, KeepBackspacesOnRow(&held.cursor, last, rendered, last));
    WriteHeld();
}

void DrawRowAgain() {
    if (held.fd < 0 || !held.row.whole || held.row.used == 0)
        return;
    char again[kLineSize];
    std::size_t size = held.row.used;
    std::memcpy(again, held.row.bytes, size);
    SendSequence(held.fd, "\r", 1);
    SendSequence(held.fd, again, size);
}

// Whether the terminal lays its lines out again in a new width (tmux, GNU screen and most
// terminal emulators rewrap them, the cursor with them). A real xterm keeps every row as it was
// and the cursor on its row: it says so by XTERM_VERSION, unless a multiplexer inside it is the
// terminal.
bool TerminalRewrapsLines() {
    return std::getenv("XTERM_VERSION") == nullptr || std::getenv("TMUX") != nullptr ||
           std::getenv("STY") != nullptr;
}

void FitRowToWindow() {
    if (held.fd < 0 || !FollowDisturbances(held.fd))
        return;
    RowSoFar& row = held.row;
    int drawnIn = row.columns;
    row.columns = held.columns;
    if (!row.whole || row.used == 0 || drawnIn == held.columns || drawnIn <= 0 ||
        TerminalRewrapsLines())
        return;
    CursorModel old = NewCursorModel(drawnIn, static_cast<int>(kLineSize));
    PlaceCursor(&old, 0, 0);
    TrackCursor(&old, row.bytes, row.used);
    char again[kLineSize];
    std::size_t size = row.used;
    std::memcpy(again, row.bytes, size);
    if (old.known && old.row > 0) {
        char up[24];
        int used = std::snprintf(up, sizeof up, "\x1b[%dA", old.row);
        SendSequence(held.fd, up, static_cast<std::size_t>(used));
    }
    SendSequence(held.fd, "\r\x1b[J", 4);
    SendSequence(held.fd, again, size);
}

bool MeasuredWindow(int fd, int* columns, int* rows) {
    if (!FollowDisturbances(fd))
        return false;
    *columns = held.columns;
    *rows = held.rows;
    return true;
}

CursorModel* SentCursor() {
    SettleBlanks();
    return &held.cursor;
}
