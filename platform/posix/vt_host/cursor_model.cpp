#include "platform/posix/vt_host/cursor_model.h"

#include <cstring>

namespace {

using ParserState = CursorModel::ParserState;

int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

void Forget(CursorModel* model) {
    model->known = false;
    model->columnKnown = false;
    model->framed = false;
    model->wrapPending = false;
    model->wrapUnsure = false;
    model->bounded = false;
}

// The cursor stands in the last column (0-based column, row), with a wrap pending or not.
void PlaceUnsure(CursorModel* model, int column, int row) {
    Forget(model);
    model->wrapUnsure = true;
    model->disturbed = false;
    model->column = column;
    model->row = row;
}

// A byte of a character outside ASCII: the character takes none to two cells, so each such byte
// may move the cursor up to two columns (more than its character can, which errs on the safe
// side), and none for sure.
void WidenColumn(CursorModel* model) {
    if (model->columnKnown) {
        model->bounded = true;
        model->lowColumn = model->wrapPending ? 0 : model->column; // a pending wrap happens first
        model->highColumn = model->lowColumn;
    }
    model->known = false;
    model->columnKnown = false;
    model->framed = false;
    model->wrapPending = false;
    model->wrapUnsure = false;
    model->highColumn += 2;
    if (model->highColumn >= model->columns - 1)
        model->bounded = false; // the row may have reached its end and wrapped
}

// Printable ASCII while the column lies between bounds.
void NarrowCell(CursorModel* model) {
    ++model->lowColumn;
    ++model->highColumn;
    if (model->highColumn >= model->columns - 1)
        model->bounded = false;
}

// The cursor stands at the start of its row, with nothing written left of it.
void StartOfRow(CursorModel* model) {
    model->bounded = false;
    model->columnKnown = true;
    model->column = 0;
    model->wrapPending = false;
    model->wrapUnsure = false;
    model->inked = false;
}

void LineFeed(CursorModel* model) {
    if (model->row < model->rows - 1)
        ++model->row;
}

// A character cell is written at the cursor; a wrap left pending by the last column happens
// first, and the last column leaves the cursor there with the next wrap pending.
void PrintCell(CursorModel* model) {
    if (model->wrapPending) {
        StartOfRow(model);
        LineFeed(model);
    }
    if (model->column < model->columns - 1)
        ++model->column;
    else
        model->wrapPending = true;
}

// A move onto the position where a wrap is pending keeps it pending on some terminals and not on
// others; from an unknown place the model cannot tell that the move is not one.
bool MayKeepWrap(const CursorModel& model, int column, int row) {
    return column == model.columns - 1 &&
           (!model.known || (model.wrapPending && model.column == column && model.row == row));
}

void Control(CursorModel* model, unsigned char byte) {
    bool moves = byte == '\b' || byte == '\t' || byte == '\n';
    if (moves && model->wrapPending) {
        Forget(model);
        return;
    }
    switch (byte) {
    case '\r':
        StartOfRow(model);
        break;
    case '\n':
        LineFeed(model);
        break;
    case '\b':
        if (model->column > 0)
            --model->column;
        break;
    case '\t':
        model->column = Clamp((model->column / 8 + 1) * 8, 0, model->columns - 1);
        break;
    case '\a':
    case 0x7f: // DEL is no character on a terminal
        break;
    default:
        Forget(model);
    }
}

// What a byte of text leaves on the row, whether or not the cursor is known.
void NoteShown(CursorModel* model, unsigned char byte) {
    model->written = true;
    if (byte > 0x20 && byte != 0x7f)
        model->inked = true;
}

// A CR from where the column is not known: a pending wrap or not, it stays on the row, which is
// known when the cell was.
void ReturnToRowStart(CursorModel* model) {
    bool rowKnown = model->wrapUnsure;
    StartOfRow(model);
    model->known = rowKnown;
}

void Ground(CursorModel* model, unsigned char byte) {
    if (byte == 0x1b) {
        model->state = ParserState::kEscape;
        return;
    }
    NoteShown(model, byte);
    if (byte >= 0x80)
        WidenColumn(model);
    else if (!model->columnKnown && byte == '\r')
        ReturnToRowStart(model);
    else if (model->bounded && byte >= 0x20 && byte < 0x7f)
        NarrowCell(model);
    else if (model->bounded && byte == '\b')
        model->lowColumn = model->lowColumn > 0 ? model->lowColumn - 1 : 0;
    else if (model->bounded && (byte == '\n' || byte == '\a' || byte == 0x7f))
        return; // the column stays
    else if (!model->columnKnown)
        Forget(model); // nothing to follow until a CR or an absolute move
    else if (byte >= 0x20 && byte < 0x7f)
        PrintCell(model);
    else
        Control(model, byte);
}

void StartCsi(CursorModel* model) {
    model->state = ParserState::kCsi;
    model->csi = NewCsiParameters();
}

void Escape(CursorModel* model, unsigned char byte) {
    model->state = ParserState::kGround;
    if (byte == '[') {
        StartCsi(model);
    } else if (byte == ']') {
        model->state = ParserState::kOsc;
    } else if (byte == '7') {
        model->savedKnown = model->known;
        model->savedColumnKnown = model->columnKnown;
        model->savedFramed = model->framed;
        model->savedColumn = model->column;
        model->savedRow = model->row;
        model->savedWrapPending = model->wrapPending;
        model->savedInked = model->inked;
    } else if (byte == '8') {
        // Terminals differ on whether the restore brings back a pending wrap, and on whether it
        // ends one at the very position it restores.
        bool keepsWrap = MayKeepWrap(*model, model->savedColumn, model->savedRow);
        bool certain = !model->savedWrapPending && !keepsWrap;
        model->known = model->savedKnown && certain;
        model->columnKnown = model->savedColumnKnown && certain;
        model->framed = model->savedFramed && model->known;
        model->bounded = false;
        model->column = model->savedColumn;
        model->row = model->savedRow;
        model->wrapPending = false;
        model->wrapUnsure = false;
        model->inked = model->savedInked;
    } else {
        Forget(model);
    }
}

// An absolute move (0-based, inside the window); what the row holds left of a column past the
// first is not the layer's to vouch for.
void MoveTo(CursorModel* model, int column, int row) {
    model->known = true;
    model->columnKnown = true;
    model->framed = false;
    model->disturbed = false;
    model->bounded = false;
    model->wrapPending = false;
    model->wrapUnsure = false;
    model->written = true;
    model->row = row;
    model->column = column;
    model->inked = column > 0;
}

// A relative move by rows and columns from where the cursor stands; the terminal stops it at
// the window's edges. A row that is not known stays so; the cells left of the cursor on the row
// it reaches are not the layer's to vouch for.
void MoveBy(CursorModel* model, int rows, int columns) {
    if (model->wrapPending || model->wrapUnsure) {
        Forget(model); // terminals differ on whether a move ends a pending wrap first
        return;
    }
    model->written = true;
    model->bounded = false;
    if (model->known)
        model->row = Clamp(model->row + rows, 0, model->rows - 1);
    if (model->columnKnown) {
        model->column = Clamp(model->column + columns, 0, model->columns - 1);
        model->inked = model->inked || model->column > 0;
    }
}

void CsiFinal(CursorModel* model, unsigned char final) {
    model->state = ParserState::kGround;
    if (model->csi.foreign) {
        Forget(model);
        return;
    }
    int count = CsiParameter(model->csi, 0, 1) < 1 ? 1 : CsiParameter(model->csi, 0, 1);
    switch (final) {
    case 'A':
        MoveBy(model, -count, 0);
        break;
    case 'B':
        MoveBy(model, count, 0);
        break;
    case 'C':
        MoveBy(model, 0, count);
        break;
    case 'D':
        MoveBy(model, 0, -count);
        break;
    case 'H':
    case 'f': {
        int row = Clamp(CsiParameter(model->csi, 0, 1) - 1, 0, model->rows - 1);
        int column = Clamp(CsiParameter(model->csi, 1, 1) - 1, 0, model->columns - 1);
        if (MayKeepWrap(*model, column, row)) {
            model->written = true;
            model->inked = true;
            PlaceUnsure(model, column, row);
            break;
        }
        MoveTo(model, column, row);
        break;
    }
    case 'J': // erases leave the cursor where it is
    case 'K':
    case 'm':
    case 'n':
    case 't':
        break;
    default:
        Forget(model);
    }
}

void Csi(CursorModel* model, unsigned char byte) {
    if (IsCsiFinalByte(byte)) {
        CsiFinal(model, byte);
    } else if (!TakeCsiParameterByte(&model->csi, byte)) {
        model->state =
            ParserState::kGround; // a control byte inside a sequence: the terminal's own business
        Forget(model);
    }
}

void Osc(CursorModel* model, unsigned char byte) {
    if (byte == '\a')
        model->state = ParserState::kGround;
    else if (byte == 0x1b)
        model->state = ParserState::kOscEscape;
}

} // namespace

CursorModel NewCursorModel(int columns, int rows) {
    CursorModel model = {};
    model.columns = columns;
    model.rows = rows;
    return model;
}

void AssumeLineStart(CursorModel* model) {
    bool inked = model->inked;
    StartOfRow(model);
    model->inked = inked;
}

void ResizeCursorModel(CursorModel* model, int columns, int rows) {
    model->columns = columns;
    model->rows = rows;
    model->disturbed = true;
    Forget(model);
    model->savedKnown = false;
    model->savedColumnKnown = false;
}

void PlaceCursor(CursorModel* model, int column, int row) {
    model->wrapPending = false;
    model->framed = false;
    model->disturbed = false;
    model->column = Clamp(column, 0, model->columns - 1);
    model->row = Clamp(row, 0, model->rows - 1);
    model->known = model->column < model->columns - 1;
    model->columnKnown = model->known;
    model->wrapUnsure = !model->known;
    model->bounded = false;
}

bool CursorPlaced(const CursorModel& model) {
    return model.known || model.wrapUnsure;
}

void FrameRow(CursorModel* model) {
    if (model->known || !model->columnKnown)
        return;
    model->known = true;
    model->framed = true;
    model->bounded = false;
    model->row = model->rows - 1;
}

void TrackCursor(CursorModel* model, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        switch (model->state) {
        case ParserState::kGround:
            Ground(model, byte);
            break;
        case ParserState::kEscape:
            Escape(model, byte);
            break;
        case ParserState::kCsi:
            Csi(model, byte);
            break;
        case ParserState::kOsc:
            Osc(model, byte);
            break;
        case ParserState::kOscEscape: // ESC \ ends the string; any other ESC is a sequence of its
                                      // own
            model->state = ParserState::kGround;
            if (byte != '\\')
                Forget(model);
            break;
        }
    }
}

std::size_t KeepBackspacesOnRow(CursorModel* model, const char* text, std::size_t size, char* out) {
    std::size_t used = 0;
    while (size > 0) {
        const void* found = std::memchr(text, '\b', size);
        std::size_t run = found != nullptr ? static_cast<const char*>(found) - text : size;
        std::memmove(out + used, text, run);
        TrackCursor(model, text, run);
        used += run;
        if (run == size)
            break;
        bool staysOnRow = (model->columnKnown && (model->column > 0 || model->wrapPending)) ||
                          (model->bounded && model->lowColumn > 0);
        if (staysOnRow) {
            out[used++] = '\b';
            TrackCursor(model, "\b", 1);
        }
        text += run + 1;
        size -= run + 1;
    }
    return used;
}

LineEnd LineEndOwed(const CursorModel& model) {
    if (!model.written)
        return kLineEndNone;
    if (model.columnKnown && model.column == 0 && !model.wrapPending)
        return kLineEndNone;
    return model.inked ? kLineEndNewLine : kLineEndReturn;
}
