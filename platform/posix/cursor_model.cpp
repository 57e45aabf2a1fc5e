#include "platform/posix/cursor_model.h"

namespace {

enum ParserState {
    kGround,
    kEscape,    // after ESC
    kCsi,       // after ESC [ : parameters up to a final byte 0x40-0x7E
    kOsc,       // after ESC ] : up to BEL or ESC backslash
    kOscEscape, // an ESC inside an OSC: the start of its ST
};

const int kParameterLimit = 100000;

int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

void Forget(CursorModel* model) {
    model->known = false;
    model->wrapPending = false;
}

void LineFeed(CursorModel* model) {
    if (model->row < model->rows - 1)
        ++model->row;
}

// A character cell is written at the cursor; a wrap left pending by the last column happens
// first, and the last column leaves the cursor there with the next wrap pending.
void PrintCell(CursorModel* model) {
    if (model->wrapPending) {
        model->wrapPending = false;
        model->column = 0;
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
        model->column = 0;
        model->wrapPending = false;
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

void Ground(CursorModel* model, unsigned char byte) {
    if (byte == 0x1b) {
        model->state = kEscape;
    } else if (byte >= 0x80) {
        Forget(model);
    } else if (!model->known) {
        // nothing to follow until an absolute move
    } else if (byte >= 0x20 && byte < 0x7f) {
        PrintCell(model);
    } else {
        Control(model, byte);
    }
}

void StartCsi(CursorModel* model) {
    model->state = kCsi;
    model->parameters[0] = 0;
    model->parameters[1] = 0;
    model->parameterCount = 0;
    model->foreign = false;
}

void Escape(CursorModel* model, unsigned char byte) {
    model->state = kGround;
    if (byte == '[') {
        StartCsi(model);
    } else if (byte == ']') {
        model->state = kOsc;
    } else if (byte == '7') {
        model->savedKnown = model->known;
        model->savedColumn = model->column;
        model->savedRow = model->row;
        model->savedWrapPending = model->wrapPending;
    } else if (byte == '8') {
        // Terminals differ on whether the restore brings back a pending wrap, and on whether it
        // ends one at the very position it restores.
        bool keepsWrap = MayKeepWrap(*model, model->savedColumn, model->savedRow);
        model->known = model->savedKnown && !model->savedWrapPending && !keepsWrap;
        model->column = model->savedColumn;
        model->row = model->savedRow;
        model->wrapPending = false;
    } else {
        Forget(model);
    }
}

void CsiFinal(CursorModel* model, unsigned char final) {
    model->state = kGround;
    if (model->foreign) {
        Forget(model);
        return;
    }
    switch (final) {
    case 'H':
    case 'f': {
        int row = Clamp(model->parameters[0] - 1, 0, model->rows - 1);
        int column = Clamp(model->parameters[1] - 1, 0, model->columns - 1);
        if (MayKeepWrap(*model, column, row)) {
            Forget(model);
            break;
        }
        model->known = true;
        model->wrapPending = false;
        model->row = row;
        model->column = column;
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
    if (byte >= '0' && byte <= '9') {
        int index = model->parameterCount == 0 ? 0 : model->parameterCount - 1;
        if (model->parameterCount == 0)
            model->parameterCount = 1;
        if (index < 2 && model->parameters[index] < kParameterLimit)
            model->parameters[index] = model->parameters[index] * 10 + (byte - '0');
    } else if (byte == ';') {
        model->parameterCount = (model->parameterCount == 0 ? 1 : model->parameterCount) + 1;
    } else if (byte >= 0x40 && byte <= 0x7e) {
        CsiFinal(model, byte);
    } else if (byte >= 0x20 && byte <= 0x3f) {
        model->foreign = true; // a private marker or an intermediate byte
    } else {
        model->state = kGround; // a control byte inside a sequence: the terminal's own business
        Forget(model);
    }
}

void Osc(CursorModel* model, unsigned char byte) {
    if (byte == '\a')
        model->state = kGround;
    else if (byte == 0x1b)
        model->state = kOscEscape;
}

} // namespace

CursorModel NewCursorModel(int columns, int rows) {
    CursorModel model = {};
    model.columns = columns;
    model.rows = rows;
    return model;
}

void ResizeCursorModel(CursorModel* model, int columns, int rows) {
    model->columns = columns;
    model->rows = rows;
    Forget(model);
    model->savedKnown = false;
}

void PlaceCursor(CursorModel* model, int column, int row) {
    model->wrapPending = false;
    model->column = Clamp(column, 0, model->columns - 1);
    model->row = Clamp(row, 0, model->rows - 1);
    model->known = model->column < model->columns - 1;
}

void TrackCursor(CursorModel* model, const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        switch (model->state) {
        case kGround:
            Ground(model, byte);
            break;
        case kEscape:
            Escape(model, byte);
            break;
        case kCsi:
            Csi(model, byte);
            break;
        case kOsc:
            Osc(model, byte);
            break;
        case kOscEscape: // ESC \ ends the string; any other ESC is a sequence of its own
            model->state = kGround;
            if (byte != '\\')
                Forget(model);
            break;
        }
    }
}
