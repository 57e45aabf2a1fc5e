// Where a VT terminal's cursor stands after the bytes the layer has sent it, worked out from the
// bytes themselves so that no console query has to ask the terminal. It follows what the layer
// sends: printable ASCII with the terminal's deferred wrap at the last column, CR, LF (which
// scrolls at the bottom row), BS, TAB and BEL, and the layer's own sequences (cursor moves, the
// screen erase, save and restore around a fill, renditions, the cursor query, the title).
// Anything else leaves the position unknown until the next absolute move or cursor report: an
// escape sequence of another kind, another control byte, a character outside ASCII (its width
// is the terminal font's business), BS, TAB or LF while a wrap is pending, a restore (ESC 8) of a
// position saved with a wrap pending, a cursor report of the last column, or a move or restore
// onto the last column that may not end a wrap pending there (terminals differ).
#pragma once

#include <cstddef>

struct CursorModel {
    int columns;
    int rows;
    bool known;
    int column; // 0-based, while known
    int row;
    bool wrapPending; // the last column was printed; the next character goes to the next row
    // ESC 7 / ESC 8
    bool savedKnown;
    int savedColumn;
    int savedRow;
    bool savedWrapPending;
    // the escape sequence being read
    int state;
    int parameters[2];
    int parameterCount;
    bool foreign; // a private marker or intermediate byte: not one of the layer's sequences
};

// A window of columns x rows whose cursor is not known yet.
CursorModel NewCursorModel(int columns, int rows);

// The window changed size: the terminal may have reflowed its lines, so the position is lost.
void ResizeCursorModel(CursorModel* model, int columns, int rows);

// The position is known from elsewhere (a cursor report, or a stated assumption); 0-based,
// clamped to the window. A report of the last column cannot tell whether a wrap is pending there
// (the next character may go to the next row or stay), so the model then holds the position for
// the one who asked but does not count it as known.
void PlaceCursor(CursorModel* model, int column, int row);

// Follows the bytes as the terminal will act on them.
void TrackCursor(CursorModel* model, const char* bytes, std::size_t size);
