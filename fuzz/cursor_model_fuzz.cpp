// The cursor model against a real terminal emulator (libvterm), on the bytes the console layer
// can send: a service's text through the inert renderer, the program's text through the
// text-mode translation and then the same renderer, and the layer's own sequences (renditions,
// moves, the screen erase, save and restore around a fill, the title, the cursor query with the
// terminal's answer), with resizes between them. Both are fed the stream one byte at a time,
// and whenever the model says it knows the position, the emulator's cursor must stand there.
// A pending wrap is not visible in libvterm's interface; a model that misjudges one is caught
// by the next character, which lands on another row than the model says.
//
// The input is a list of operations read through FuzzedDataProvider (fuzz/seeds.py lays seeds
// out the same way): first whether the terminal speaks UTF-8, then per operation its number
// and its arguments.
#include "platform/posix/text_mode.h"
#include "platform/posix/vt_host/cursor_model.h"
#include "platform/posix/vt_host/inert_text.h"
#include "platform/posix/vt_host/sgr.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int kStartColumns = 80;
const int kStartRows = 25;
const std::size_t kLongestText = 512;
const int kLongestFill = 2048;
const std::size_t kTitleLimit = 255;

enum Operation {
    kServiceText, // a service's bytes under /E
    kProgramText, // the program's text through the standard output stream
    kRendition,
    kMove,
    kErase,
    kFill,
    kTitle,
    kCursorQuery,
    kResize,
    kRestoreRendition, // what the hand-back at exit sends
    kFinishText,       // the end of the process lets go of a held byte
    kLastOperation = kFinishText,
};

struct Terminal {
    VTerm* emulator;
    VTermState* state;
    CursorModel model;
    InertText inert;
    bool titlePushed;
    VTermPos lastGlyph; // where the last glyph starts
    bool glyphEndsRow;  // it ended at the row's end, and the cursor has not left it since
    std::string sent;   // everything so far, for the report of a disagreement
};

// The last bytes sent, escaped, with resizes and answered queries marked.
void ShowBytes(const std::string& bytes) {
    std::size_t start = bytes.size() > 600 ? bytes.size() - 600 : 0;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputc('\n', stderr);
}

// libvterm's memory, from the allocator it frees with; it expects zeroed blocks.
void* ZeroedBlock(std::size_t size, void*) {
    return std::calloc(1, size);
}

void FreeBlock(void* block, void*) {
    std::free(block);
}

VTermAllocatorFunctions kAllocator = {ZeroedBlock, FreeBlock};

// Only the cursor is compared, so the emulator is libvterm's state layer alone; its screen layer
// writes past a 1-column window's edge for a wide character. The state's callbacks do what the
// target needs of a screen.

// A terminal with a wrap pending has its cursor in the last column, and answers a query so.
// libvterm keeps its cursor where the last glyph starts (it reports the move there after the
// glyph), which for a wide glyph that filled the row's end is the column before the last: the
// answer is made from the glyphs seen instead.
int NoteGlyph(VTermGlyphInfo* glyph, VTermPos position, void* user) {
    Terminal* terminal = static_cast<Terminal*>(user);
    terminal->lastGlyph = position;
    terminal->glyphEndsRow = position.col + glyph->width >= terminal->model.columns;
    return 1;
}

int NoteMove(VTermPos position, VTermPos, int, void* user) {
    Terminal* terminal = static_cast<Terminal*>(user);
    if (position.row != terminal->lastGlyph.row || position.col != terminal->lastGlyph.col)
        terminal->glyphEndsRow = false;
    return 1;
}

// A scroll's cells are a screen's to move; without a callback for the scroll the state calls the
// ones for a move and an erase, which it does not check for null.
int ScrollNoCells(VTermRect, int, int, void*) {
    return 1;
}

// From libvterm 0.2 on the state leaves its per-row line attributes (double width and height)
// to the resize callback, the screen layer's, and alone reads them past their end once the
// window has grown. They are kept as the screen layer keeps them: the rows that stay as they
// were, new rows plain.
#if VTERM_VERSION_MAJOR > 0 || VTERM_VERSION_MINOR >= 2
int ResizeLineAttributes(int rows, int, VTermStateFields* fields, void* user) {
    int oldRows = static_cast<Terminal*>(user)->model.rows;
    for (VTermLineInfo*& lines : fields->lineinfos) {
        if (lines == nullptr)
            continue;
        void* resized = ZeroedBlock(sizeof(VTermLineInfo) * rows, nullptr);
        std::memcpy(resized, lines, sizeof(VTermLineInfo) * std::min(rows, oldRows));
        FreeBlock(lines, nullptr);
        lines = static_cast<VTermLineInfo*>(resized);
    }
    return 1;
}
#endif

VTermStateCallbacks MakeStateCallbacks() {
    VTermStateCallbacks callbacks = {};
    callbacks.putglyph = NoteGlyph;
    callbacks.movecursor = NoteMove;
    callbacks.scrollrect = ScrollNoCells;
#if VTERM_VERSION_MAJOR > 0 || VTERM_VERSION_MINOR >= 2
    callbacks.resize = ResizeLineAttributes;
#endif
    return callbacks;
}

const VTermStateCallbacks kStateCallbacks = MakeStateCallbacks();

// Where the terminal would report its cursor: in the last column while a wrap is pending after
// a wide glyph, where libvterm keeps it on the glyph's start (NoteGlyph).
VTermPos ReportedCursor(const Terminal& terminal) {
    VTermPos position = {};
    vterm_state_get_cursorpos(terminal.state, &position);
    if (terminal.glyphEndsRow)
        position.col = terminal.model.columns - 1;
    return position;
}

// A known cursor is where libvterm has it; one in the last column with a wrap unsure is where
// the terminal would report it.
void Check(const Terminal& terminal) {
    if (!CursorPlaced(terminal.model))
        return;
    VTermPos position = {};
    if (terminal.model.known)
        vterm_state_get_cursorpos(terminal.state, &position);
    else
        position = ReportedCursor(terminal);
    if (position.row == terminal.model.row && position.col == terminal.model.column)
        return;
    std::fprintf(stderr,
                 "cursor model at column %d row %d (wrap %s), libvterm at column %d row %d, "
                 "window %dx%d (UTF-8: %d), after these bytes (the last 600):\n",
                 terminal.model.column, terminal.model.row,
                 terminal.model.wrapPending ? "pending" : "not pending", position.col, position.row,
                 terminal.model.columns, terminal.model.rows, terminal.inert.utf8 ? 1 : 0);
    ShowBytes(terminal.sent);
    std::abort();
}

// libvterm ends a pending wrap only with a move that changes the cursor's cell, so in a window of
// one column a CR, which stays on the cell, leaves it pending; tmux and xterm end it with every
// CR. A move to another row and back gives libvterm the terminals' CR.
void EndWrapAtCarriageReturn(Terminal* terminal) {
    if (terminal->model.columns != 1 || terminal->model.rows < 2)
        return;
    VTermPos position = {};
    vterm_state_get_cursorpos(terminal->state, &position);
    std::string away = "\x1b[" + std::to_string(position.row == 0 ? 2 : 1) + ";1H";
    std::string back = "\x1b[" + std::to_string(position.row + 1) + ";1H";
    vterm_input_write(terminal->emulator, away.data(), away.size());
    vterm_input_write(terminal->emulator, back.data(), back.size());
}

void Send(Terminal* terminal, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        vterm_input_write(terminal->emulator, &bytes[i], 1);
        TrackCursor(&terminal->model, &bytes[i], 1);
        if (bytes[i] == '\r' && terminal->model.state == CursorModel::ParserState::kGround)
            EndWrapAtCarriageReturn(terminal);
        terminal->sent += bytes[i];
        Check(*terminal);
    }
}

std::string Inert(Terminal* terminal, const std::string& text) {
    std::string shown(InertCapacity(text.size()), '\0');
    shown.resize(RenderInert(&terminal->inert, text.data(), text.size(), &shown[0]));
    return shown;
}

std::string TextMode(const std::string& text) {
    std::string out(2 * text.size(), '\0');
    out.resize(ToTextMode(text.data(), text.size(), &out[0]));
    return out;
}

std::string Rendition(FuzzedDataProvider* input) {
    return AttributeSgr(input->ConsumeIntegral<std::uint8_t>()).text;
}

std::string Move(int column, int row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// A position inside the window, as the console calls accept only those.
void Position(FuzzedDataProvider* input, const CursorModel& model, int* column, int* row) {
    *column = input->ConsumeIntegralInRange<int>(0, 255) % model.columns;
    *row = input->ConsumeIntegralInRange<int>(0, 255) % model.rows;
}

// As terminal.cpp writes count cells of one character from a start, then puts back the cursor
// and the rendition.
std::string Fill(FuzzedDataProvider* input, const CursorModel& model) {
    int column = 0;
    int row = 0;
    Position(input, model, &column, &row);
    int cellsLeft = model.columns * model.rows - (row * model.columns + column);
    int count = input->ConsumeIntegralInRange<int>(0, kLongestFill);
    count = count < cellsLeft ? count : cellsLeft;
    char character = input->ConsumeIntegralInRange<char>(0x20, 0x7e);
    std::string current = Rendition(input);
    return "\x1b"
           "7" +
           Move(column, row) + Rendition(input) + std::string(count, character) + current +
           "\x1b"
           "8";
}

std::string Title(Terminal* terminal, FuzzedDataProvider* input) {
    char clean[kTitleLimit + 1];
    std::string title = input->ConsumeRandomLengthString(64);
    CleanTitle(title.c_str(), terminal->inert.utf8, clean, kTitleLimit);
    std::string push = terminal->titlePushed ? "" : "\x1b[22;2t";
    terminal->titlePushed = true;
    return push + "\x1b]2;" + clean + "\a";
}

// The layer asks only while the model cannot place the cursor; the terminal answers with its
// cursor, in the last column while a wrap is pending (NoteGlyph).
void AskCursor(Terminal* terminal) {
    if (CursorPlaced(terminal->model))
        return;
    Send(terminal, "\x1b[6n");
    VTermPos position = ReportedCursor(*terminal);
    PlaceCursor(&terminal->model, position.col, position.row);
    terminal->sent += "<answered " + std::to_string(position.row + 1) + ";" +
                      std::to_string(position.col + 1) + ">";
}

void Resize(Terminal* terminal, FuzzedDataProvider* input) {
    int columns = input->ConsumeIntegralInRange<int>(1, 255);
    int rows = input->ConsumeIntegralInRange<int>(1, 100);
    vterm_set_size(terminal->emulator, rows, columns); // before the model: see ResizeLineAttributes
    terminal->sent += "<resized to " + std::to_string(columns) + "x" + std::to_string(rows) + ">";
    ResizeCursorModel(&terminal->model, columns, rows);
}

void Apply(Terminal* terminal, FuzzedDataProvider* input, int operation) {
    switch (operation) {
    case kServiceText:
        Send(terminal, Inert(terminal, input->ConsumeRandomLengthString(kLongestText)));
        break;
    case kProgramText:
        Send(terminal, Inert(terminal, TextMode(input->ConsumeRandomLengthString(kLongestText))));
        break;
    case kRendition:
        Send(terminal, Rendition(input));
        break;
    case kMove: {
        int column = 0;
        int row = 0;
        Position(input, terminal->model, &column, &row);
        Send(terminal, Move(column, row));
        break;
    }
    case kErase:
        Send(terminal, Rendition(input) + "\x1b[H\x1b[2J");
        break;
    case kFill:
        Send(terminal, Fill(input, terminal->model));
        break;
    case kTitle:
        Send(terminal, Title(terminal, input));
        break;
    case kCursorQuery:
        AskCursor(terminal);
        break;
    case kResize:
        Resize(terminal, input);
        break;
    case kRestoreRendition:
        Send(terminal, "\x1b[0m");
        break;
    case kFinishText: {
        char last[InertCapacity(0)];
        Send(terminal, std::string(last, FinishInert(&terminal->inert, last)));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Terminal terminal = {};
    terminal.emulator = vterm_new_with_allocator(kStartRows, kStartColumns, &kAllocator, nullptr);
    terminal.inert.utf8 = input.ConsumeBool();
    vterm_set_utf8(terminal.emulator, terminal.inert.utf8 ? 1 : 0);
    terminal.state = vterm_obtain_state(terminal.emulator);
    vterm_state_set_callbacks(terminal.state, &kStateCallbacks, &terminal);
    vterm_state_reset(terminal.state, 1);
    terminal.model = NewCursorModel(kStartColumns, kStartRows);
    while (input.remaining_bytes() > 0)
        Apply(&terminal, &input, input.ConsumeIntegralInRange<int>(0, kLastOperation));
    vterm_free(terminal.emulator);
    return 0;
}
