// The console output calls on a VT terminal, answered as a console host answers them: from
// the state the layer keeps, not by asking the terminal. The console is the terminal behind
// standard output (or standard error); on a file or pipe every call fails as on Windows and
// writes nothing. The screen buffer is the visible window, its size from TIOCGWINSZ, measured
// again after SIGWINCH (and after a stop and continue). The cursor is where the bytes sent so
// far leave it (cursor_model.h); where they cannot tell, cursor_query.cpp assumes the row and
// makes moves relative, or asks the terminal when the column is unknown too. Sequences go out in
// band through terminal_output.cpp, which keeps them in order with the text.
//
// The terminal's conventions: TERM=dumb, and no TERM at all, get no escape sequence (the size
// still comes from the terminal, a move to the first column becomes CR, the other moves and the
// partial fills are refused, a clear and the title show nothing); NO_COLOR (set and not empty)
// gets no rendition, while moves, clears and the title stay.
//
// Emits (tests/e2e/golden_test.py checks this list against the golden files; {} is optional):
//   ESC[0{;<fg>}{;<bg>}m  the current attribute as one rendition from reset (sgr.cpp); the
//                         normal foreground and background are left to the terminal's own
//   ESC[<row>;<col>H      moves the cursor
//   CR{ESC[<n>A}{ESC[<n>B}{ESC[<n>C}
//                         moves the cursor by rows and to a column, from where it stands, while
//                         its row is assumed
//   ESC[H / ESC[2J        erases the screen from the top left in the current rendition (a
//                         whole-buffer fill)
//   ESC 7 / ESC 8         save and restore the cursor around a partial fill
//   ESC[22;2t             pushes the window title before the first title change
//   ESC]2;<title>BEL      sets the window title (not under GNU screen, which cannot pop it)
#include "platform/palette.h"
#include "platform/posix/console/host_internal.h"
#include "platform/posix/console/inert_text.h"
#include "platform/posix/console/sgr.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const unsigned kTitleLimit = 255;
const WORD kBackgroundBits = 0xF0;
const char kSaveCursor[] = "\x1b"
                           "7";
const char kRestoreCursor[] = "\x1b"
                              "8";

// Windows' fills change cells in place; a terminal cannot read cells back, so the attribute
// fill can only recolour what the character fill just before it wrote. ClearConsole's pair of
// whole-buffer fills thereby becomes one erase.
struct LastFill {
    bool valid;
    COORD start;
    DWORD count;
    char character;
    bool erasedScreen;
};

struct Window {
    int columns;
    int rows;
};

// What the terminal takes, from TERM and NO_COLOR, read once.
struct Conventions {
    bool read;
    bool sequences; // escape sequences at all
    bool colour;
};

struct Terminal {
    Conventions conventions = {};
    WORD attribute = kNormalAttribute;
    LastFill lastFill = {};
    bool titlePushed = false;
    bool measured = false;
    Window window = {};
};

Terminal terminal;

bool IsSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

const Conventions& TerminalConventions() {
    if (!terminal.conventions.read) {
        const char* type = std::getenv("TERM");
        bool sequences = IsSet(type) && std::strcmp(type, "dumb") != 0;
        terminal.conventions =
            Conventions{true, sequences, sequences && !IsSet(std::getenv("NO_COLOR"))};
    }
    return terminal.conventions;
}

bool TakesSequences() {
    return TerminalConventions().sequences;
}

// The descriptor of a console output handle, or -1 with the last error set.
int ConsoleDescriptor(HANDLE console) {
    int fd = HandleDescriptor(console);
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) {
        FailWith(EBADF);
        return -1;
    }
    if (!isatty(fd)) {
        FailWith(ENOTTY);
        return -1;
    }
    WatchWindowChanges();
    return fd;
}

// The window as last measured (terminal_output.cpp measures it again after a disturbance, before
// any byte is sent into the new window).
bool MeasureWindow(int fd, Window* window) {
    return MeasuredWindow(fd, &window->columns, &window->rows) || FailWith(errno);
}

// The layer's own bytes.
void Send(int fd, const char* bytes) {
    SendSequence(fd, bytes, std::strlen(bytes));
}

// Before the sequences of a console call: the standard output stream is flushed, so that they
// keep their place among text it may hold (when it is not the terminal itself).
void StartSequences() {
    std::fflush(stdout);
}

void SendRendition(int fd, WORD attribute) {
    if (!TerminalConventions().colour)
        return;
    SgrText sgr = AttributeSgr(attribute);
    if (attribute == kNormalAttribute)
        NoteRenditionNormal();
    else
        NoteRenditionChanging(fd, sgr.text);
    Send(fd, sgr.text);
}

// An absolute move, or, while the cursor's row is assumed, one relative to where the cursor
// really stands: to the row's start, up or down, and right to the column.
void SendMove(int fd, COORD position) {
    char sequence[48];
    const CursorModel& model = *SentCursor();
    if (!model.framed) {
        std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", position.Y + 1, position.X + 1);
        Send(fd, sequence);
        return;
    }
    int rows = position.Y - model.row;
    int used = std::snprintf(sequence, sizeof sequence, "\r");
    if (rows != 0)
        used += std::snprintf(sequence + used, sizeof sequence - used, "\x1b[%d%c",
                              rows < 0 ? -rows : rows, rows < 0 ? 'A' : 'B');
    if (position.X > 0)
        std::snprintf(sequence + used, sizeof sequence - used, "\x1b[%dC", position.X);
    Send(fd, sequence);
}

COORD KnownCursor(int fd) {
    int column = 0;
    int row = 0;
    LocateCursor(fd, TakesSequences(), &column, &row);
    return COORD{static_cast<SHORT>(column), static_cast<SHORT>(row)};
}

bool InsideWindow(COORD position, const Window& window) {
    return position.X >= 0 && position.Y >= 0 && position.X < window.columns &&
           position.Y < window.rows;
}

// Cells from start to the end of the buffer: a fill runs row after row and stops there.
DWORD CellsFrom(COORD start, const Window& window) {
    DWORD all = static_cast<DWORD>(window.columns) * static_cast<DWORD>(window.rows);
    return all - (static_cast<DWORD>(start.Y) * window.columns + start.X);
}

bool IsWholeBuffer(COORD start, DWORD count, const Window& window) {
    return start.X == 0 && start.Y == 0 && count == CellsFrom(start, window);
}

// Writes count copies of character from start in the given attribute, letting the terminal's
// line wrap carry it from row to row, and puts back the cursor and the current attribute. A
// control character would act on the terminal instead of showing, so it shows as '?'.
void WriteCells(int fd, COORD start, char character, DWORD count, WORD attribute) {
    char shown =
        static_cast<unsigned char>(character) < 0x20 || character == 0x7f ? '?' : character;
    char run[256];
    std::memset(run, shown, sizeof run);
    StartSequences();
    Send(fd, kSaveCursor);
    SendMove(fd, start);
    SendRendition(fd, attribute);
    for (DWORD left = count; left > 0;) {
        DWORD piece = left < sizeof run ? left : static_cast<DWORD>(sizeof run);
        SendSequence(fd, run, piece);
        left -= piece;
    }
    SendRendition(fd, terminal.attribute);
    Send(fd, kRestoreCursor);
}

// The whole screen erased in attribute; the terminal erases with the rendition in force.
void EraseScreen(int fd, WORD attribute) {
    StartSequences();
    SendRendition(fd, attribute);
    Send(fd, "\x1b[H\x1b[2J");
    if (attribute != terminal.attribute)
        SendRendition(fd, terminal.attribute);
}

LastFill TakeLastFill() {
    LastFill last = terminal.lastFill;
    terminal.lastFill = LastFill{};
    return last;
}

// The console and the cells a fill of length cells from start covers, cut at the end of the
// buffer. False, with the last error set, without a console or with start outside the buffer.
struct FillArea {
    int fd;
    Window window;
    DWORD count;
};

bool LocateFill(HANDLE console, DWORD length, COORD start, DWORD* written, FillArea* area) {
    if (written != nullptr)
        *written = 0;
    area->fd = ConsoleDescriptor(console);
    if (area->fd < 0 || !MeasureWindow(area->fd, &area->window))
        return false;
    if (!InsideWindow(start, area->window))
        return FailWith(EINVAL);
    DWORD cells = CellsFrom(start, area->window);
    area->count = length < cells ? length : cells;
    return true;
}

// A title is set only where the old one comes back at the hand-back. GNU screen ignores the
// title push and pop, so a title set there would outlive the tool; its windows carry STY. (A tmux
// started inside screen inherits STY too, and then goes without the title: a title left behind
// is the worse fault.)
bool TitleCanBeHandedBack() {
    return std::getenv("STY") == nullptr;
}

} // namespace

// A process started from a terminal has its console already; one without a terminal cannot be
// given one.
BOOL AllocConsole() {
    return FailWith(isatty(STDOUT_FILENO) ? EEXIST : ENOTTY);
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
    TakeLastFill();
    int fd = ConsoleDescriptor(console);
    if (fd >= 0 && info == nullptr)
        return FailWith(EINVAL);
    Window window = {};
    if (fd < 0 || !MeasureWindow(fd, &window))
        return FALSE;
    COORD cursor = KnownCursor(fd);
    SHORT columns = static_cast<SHORT>(window.columns);
    SHORT rows = static_cast<SHORT>(window.rows);
    info->dwSize = COORD{columns, rows};
    info->dwCursorPosition = cursor;
    info->wAttributes = terminal.attribute;
    info->srWindow =
        SMALL_RECT{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    info->dwMaximumWindowSize = COORD{columns, rows};
    return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE console, WORD attribute) {
    TakeLastFill();
    int fd = ConsoleDescriptor(console);
    if (fd < 0)
        return FALSE;
    StartSequences();
    SendRendition(fd, attribute);
    terminal.attribute = attribute;
    BlanksMayErase(TakesSequences() &&
                   (!TerminalConventions().colour ||
                    (attribute & kBackgroundBits) == (kNormalAttribute & kBackgroundBits)));
    return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
    TakeLastFill();
    int fd = ConsoleDescriptor(console);
    Window window = {};
    if (fd < 0 || !MeasureWindow(fd, &window))
        return FALSE;
    if (!InsideWindow(position, window))
        return FailWith(EINVAL);
    StartSequences();
    if (TakesSequences())
        SendMove(fd, position);
    else if (position.X == 0)
        SendSequence(fd, "\r", 1); // the row cannot change without a sequence
    else
        return FailWith(ENOTSUP);
    return TRUE;
}

BOOL FillConsoleOutputCharacterA(HANDLE console, char character, DWORD length, COORD start,
                                 DWORD* written) {
    TakeLastFill();
    FillArea area = {};
    if (!LocateFill(console, length, start, written, &area))
        return FALSE;
    bool erase = character == ' ' && IsWholeBuffer(start, area.count, area.window);
    if (!erase && !TakesSequences())
        return FailWith(ENOTSUP); // a partial fill needs moves
    if (erase && TakesSequences())
        EraseScreen(area.fd, terminal.attribute);
    else if (!erase)
        WriteCells(area.fd, start, character, area.count, terminal.attribute);
    terminal.lastFill = LastFill{true, start, area.count, character, erase};
    if (written != nullptr)
        *written = area.count;
    return TRUE;
}

BOOL FillConsoleOutputAttribute(HANDLE console, WORD attribute, DWORD length, COORD start,
                                DWORD* written) {
    LastFill last = TakeLastFill();
    FillArea area = {};
    if (!LocateFill(console, length, start, written, &area))
        return FALSE;
    bool follows = last.valid && last.start.X == start.X && last.start.Y == start.Y &&
                   last.count == area.count;
    if (!follows)
        return FailWith(ENOTSUP); // cells the terminal cannot tell us
    if (!last.erasedScreen)
        WriteCells(area.fd, start, last.character, area.count, attribute);
    else if (attribute != terminal.attribute && TakesSequences())
        EraseScreen(area.fd, attribute);
    if (written != nullptr)
        *written = area.count;
    return TRUE;
}

BOOL SetConsoleTitleA(LPCSTR title) {
    TakeLastFill();
    if (!isatty(STDOUT_FILENO))
        return FailWith(ENOTTY);
    if (!TakesSequences())
        return TRUE; // a terminal without sequences shows no title
    if (!TitleCanBeHandedBack())
        return TRUE;
    char clean[kTitleLimit + 1];
    CleanTitle(title, EnvironmentSpeaksUtf8(), clean, kTitleLimit);
    StartSequences();
    if (!terminal.titlePushed) {
        NoteTitlePushed(STDOUT_FILENO);
        terminal.titlePushed = true;
        Send(STDOUT_FILENO, "\x1b[22;2t");
    }
    Send(STDOUT_FILENO, "\x1b]2;");
    Send(STDOUT_FILENO, clean);
    Send(STDOUT_FILENO, "\a");
    return TRUE;
}
