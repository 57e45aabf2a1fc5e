// Where a VT terminal's cursor stands after the bytes the layer has sent it, worked out from the
// bytes themselves so that no console query has to ask the terminal. It follows what the layer
// sends: printable ASCII with the terminal's deferred wrap at the last column, CR, LF (which
// scrolls at the bottom row), BS, TAB and BEL, and the layer's own sequences (cursor moves, the
// screen erase, save and restore around a fill, renditions, the cursor query, the title).
// Anything else leaves the position unknown until the next absolute move or cursor report: an
// escape sequence of another kind, another control byte, a character outside ASCII (its width
// is the terminal font's business), BS, TAB or LF while a wrap is pending, a restore (ESC 8) of a
// position saved with a wrap pending, a cursor report of the last column, or a move or restore
// onto the last column that may not end a wrap pending there (terminals differ). The last two
// still place the cursor (wrapUnsure): a report would tell no more, and a CR makes it known. A
// CR alone makes the column known again (0), while the row may stay unknown.
//
// A row that a resize lost can be assumed (FrameRow): the cursor is then taken to stand on the
// bottom row, and moves are sent relative to where it really stands (CR, up, down, right), so
// that they reach the cells the caller meant, counted from the cursor, without asking the
// terminal. The layer's relative moves ESC[<n>A, B, C and D are followed like any other.
//
// It also tells what the row holds to the left of the cursor, for the hand-back: whether the
// layer has written anything but blanks there since the cursor last stood at the row's start.
#pragma once

#include "platform/posix/vt_host/csi_parameters.h"

#include <cstddef>

struct CursorModel {
    int columns;
    int rows;
    bool known; // column and row
    bool columnKnown;
    bool framed;    // known, but the row is assumed: moves go relative to the real cursor
    bool disturbed; // lost to a resize, until an absolute move or a report places the cursor
    int column;     // 0-based, while known (column: while columnKnown)
    int row;
    bool wrapPending; // the last column was printed; the next character goes to the next row
    // Not known, yet column and row are: the cursor stands in the last column, where a wrap may
    // or may not be pending (an absolute move there, a report of it). Where the next character
    // goes is not known, where the terminal would report the cursor is.
    bool wrapUnsure;
    bool written; // anything that shows or moves has been sent at all
    bool inked;   // something other than blanks left of the cursor since the row's start
    // While the column is not known after characters outside ASCII: it lies between these, as
    // long as the row cannot have wrapped.
    bool bounded;
    int lowColumn;
    int highColumn;
    // ESC 7 / ESC 8
    bool savedKnown;
    bool savedColumnKnown;
    bool savedFramed;
    int savedColumn;
    int savedRow;
    bool savedWrapPending;
    bool savedInked;
    // the escape sequence being read
    enum class ParserState {
        kGround,
        kEscape,    // after ESC
        kCsi,       // after ESC [ : parameters up to a final byte 0x40-0x7E
        kOsc,       // after ESC ] : up to BEL or ESC backslash
        kOscEscape, // an ESC inside an OSC: the start of its ST
    } state;
    CsiParameters csi; // foreign: not one of the layer's sequences
};

// A window of columns x rows whose cursor is not known yet.
CursorModel NewCursorModel(int columns, int rows);

// The column is 0, the row not known: where the shell leaves the cursor for a command it starts,
// having echoed the command's line end.
void AssumeLineStart(CursorModel* model);

// The window changed size: the terminal may have reflowed its lines, so the position is lost.
void ResizeCursorModel(CursorModel* model, int columns, int rows);

// The position is known from elsewhere (a cursor report, or a stated assumption); 0-based,
// clamped to the window. A report of the last column cannot tell whether a wrap is pending there
// (the next character may go to the next row or stay), so the model then holds the position for
// the one who asked but does not count it as known.
void PlaceCursor(CursorModel* model, int column, int row);

// Where a cursor report would put the cursor is known without one: the cursor is known, or
// stands in the last column with a wrap unsure.
bool CursorPlaced(const CursorModel& model);

// The column is known but the row is not: the row is assumed to be the bottom one from now on,
// and the model is framed until an absolute move or a report places the cursor for real.
void FrameRow(CursorModel* model);

// Follows the bytes as the terminal will act on them.
void TrackCursor(CursorModel* model, const char* bytes, std::size_t size);

// Follows text as TrackCursor does and copies it to out (room for size bytes; out may be text
// itself), leaving out each backspace that could take the cursor off its row: one at the first
// column, where some terminals go on to the end of the row above, and one where the column may
// be the first. After characters whose width only the terminal's font decides (none to two
// cells each), the column is known to lie between bounds until the row may have wrapped; past
// that, until the next CR, every backspace is left out. Returns the count copied.
std::size_t KeepBackspacesOnRow(CursorModel* model, const char* text, std::size_t size, char* out);

// What the terminal needs so that the shell's prompt starts at the start of a line.
enum LineEnd {
    kLineEndNone,   // nothing was written, or the cursor is at the start of a row already
    kLineEndReturn, // only blanks were written on the cursor's row: CR reuses it
    kLineEndNewLine // CR LF
};
LineEnd LineEndOwed(const CursorModel& model);
