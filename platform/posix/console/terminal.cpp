// The console output calls on a VT terminal, answered as a console host answers them: from
// the state the layer keeps, not by asking the terminal. The console is the terminal behind
// standard output (or standard error); on a file or pipe every call fails as on Windows and
// writes nothing. The screen buffer is the visible window, its size from TIOCGWINSZ, measured
// again after SIGWINCH (and after a stop and continue). The cursor is where the bytes sent so
// far leave it (cursor_model.h). Only when they cannot tell, and the position is needed, is the
// terminal asked: not before the tool has shown anything, as the cursor then stands where the
// shell left it, and at once after a resize or a continue, so that the answer is in when a key
// needs it. Sequences go out in band through terminal_output.cpp, which keeps them in order with
// the text.
//
// The terminal's conventions: TERM=dumb, and no TERM at all, get no escape sequence (the size
// still comes from the terminal, a move to the first column becomes CR, the other moves and the
// partial fills are refused, a clear and the title show nothing); NO_COLOR (set and not empty)
// gets no rendition, while moves, clears and the title stay.
//
// Emits (tests/e2e/golden_test.py checks this list against the golden files; {} is optional):
//   ESC[0{;<fg>}{;<bg>}m  the current attribute as one rendition from reset (sgr.cpp); the
//                         normal foreground and background are left to the terminal's own
//   ESC[6n                asks for the cursor position (answer read by keyboard.cpp)
//   ESC[<row>;<col>H      moves the cursor
//   ESC[H / ESC[2J        erases the screen from the top left in the current rendition (a
//                         whole-buffer fill)
//   ESC 7 / ESC 8         save and restore the cursor around a partial fill
//   ESC[22;2t             pushes the window title before the first title change
//   ESC]2;<title>BEL      sets the window title
#include "platform/palette.h"
#include "platform/posix/console/inert_text.h"
#include "platform/posix/console/host_internal.h"
#include "platform/posix/console/sgr.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const unsigned kTitleLimit = 255;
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
    int fd = -1; // the console, once a console call has found it
    WORD attribute = kNormalAttribute;
    LastFill lastFill = {};
    bool titlePushed = false;
    bool watching = false; // the SIGWINCH handler is in place
    bool measured = false;
    Window window = {};
};

Terminal terminal;
volatile sig_atomic_t screenDisturbed = 0;
volatile sig_atomic_t screenGeneration = 0;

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

void OnWindowChange(int) {
    NoteScreenDisturbed();
}

// SA_RESTART: a resize must not break a blocking receive or key read.
void WatchWindow() {
    if (terminal.watching)
        return;
    terminal.watching = true;
    struct sigaction action = {};
    action.sa_handler = OnWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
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
    WatchWindow();
    terminal.fd = fd;
    return fd;
}

const int kUnknownSizeColumns = 80;
const int kUnknownSizeRows = 24;

int Limited(unsigned short extent) {
    return extent > 32767 ? 32767 : extent;
}

// The window as last measured; measured again after a disturbance, which also loses the cursor.
bool MeasureWindow(int fd, Window* window) {
    if (!terminal.measured || screenDisturbed) {
        screenDisturbed = 0;
        winsize size = {};
        if (ioctl(fd, TIOCGWINSZ, &size) != 0)
            return FailWith(errno);
        // A terminal that knows no size (a serial line, a bare pseudo-terminal) is taken to be
        // the size the console library falls back on, so that it is still cleared and drawn
        // on as a window of that size rather than scrolled through.
        bool sized = size.ws_col != 0 && size.ws_row != 0;
        terminal.window.columns = sized ? Limited(size.ws_col) : kUnknownSizeColumns;
        terminal.window.rows = sized ? Limited(size.ws_row) : kUnknownSizeRows;
        terminal.measured = true;
        ResizeCursorModel(SentCursor(), terminal.window.columns, terminal.window.rows);
    }
    *window = terminal.window;
    return true;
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

void SendMove(int fd, COORD position) {
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", position.Y + 1, position.X + 1);
    Send(fd, sequence);
}

// Asks the terminal where the cursor is; the answer is read among the keys (keyboard.cpp).
bool AskCursor(int fd) {
    if (!TakesSequences() || !BeginCursorReport(fd))
        return false;
    Send(fd, "\x1b[6n");
    MarkCursorQuery();
    FlushTerminal();
    return true;
}

// Where the cursor is taken to stand when the terminal cannot tell: where the shell left it, at
// the start of the bottom row (the shell has just echoed the line end of the command, and a
// terminal in use is scrolled to its bottom), or on the column the bytes since the last CR tell.
// The tool never rests on the row: the help clears the screen before it needs a position.
COORD Assumed(const CursorModel& model) {
    SHORT column = static_cast<SHORT>(model.columnKnown ? model.column : 0);
    return COORD{column, static_cast<SHORT>(model.rows - 1)};
}

COORD KnownCursor(int fd) {
    CursorModel* model = SentCursor();
    if (model->known)
        return COORD{static_cast<SHORT>(model->column), static_cast<SHORT>(model->row)};
    bool shownNothing = !model->written;
    if (!CursorReportAwaited() && (shownNothing || !AskCursor(fd)))
        return Assumed(*model);
    int row = 0;
    int column = 0;
    if (!AwaitCursorReport(&row, &column) || !PlaceReportedCursor(column - 1, row - 1))
        return Assumed(*model);
    return COORD{static_cast<SHORT>(model->column), static_cast<SHORT>(model->row)};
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

void NoteScreenDisturbed() {
    screenDisturbed = 1;
    screenGeneration = screenGeneration + 1;
}

long ScreenGeneration() {
    return screenGeneration;
}

void AskAheadIfDisturbed() {
    Window window = {};
    if (!screenDisturbed || terminal.fd < 0 || !MeasureWindow(terminal.fd, &window))
        return;
    if (!SentCursor()->known && !CursorReportAwaited())
        AskCursor(terminal.fd);
}
