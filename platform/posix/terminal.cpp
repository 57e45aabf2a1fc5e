// The console output calls on a VT terminal. The console is the terminal behind standard output
// (or standard error); on a file or pipe every call fails as on Windows and writes nothing. The
// screen buffer is the visible window, measured afresh at each query. Sequences go out in band,
// so each one first flushes the standard output stream to keep its place among the text.
//
// Emits:
//   ESC[0;<fg>;<bg>m   the current attribute as one rendition from reset (sgr.cpp)
//   ESC[6n             asks for the cursor position (answer read by keyboard.cpp)
//   ESC[<row>;<col>H   moves the cursor (ESC[H: to the top left)
//   ESC[2J             erases the screen in the current rendition (whole-buffer fill)
//   ESC 7 / ESC 8      save and restore the cursor around a partial fill
//   ESC[22;2t          pushes the window title before the first title change
//   ESC]2;<title>BEL   sets the window title
#include "platform/posix/internal.h"
#include "platform/posix/sgr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const WORD kNormalAttribute = 7;
const unsigned kTitleLimit = 255;
const char kSaveCursor[] = {'\x1b', '7', '\0'};
const char kRestoreCursor[] = {'\x1b', '8', '\0'};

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

struct Terminal {
    WORD attribute = kNormalAttribute;
    LastFill lastFill = {};
    bool titlePushed = false;
};

Terminal terminal;

struct Window {
    int columns;
    int rows;
};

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
    return fd;
}

bool MeasureWindow(int fd, Window* window) {
    winsize size = {};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return FailWith(errno);
    if (size.ws_col == 0 || size.ws_row == 0)
        return FailWith(ENOTTY); // a serial line that knows no size
    window->columns = size.ws_col > 32767 ? 32767 : size.ws_col;
    window->rows = size.ws_row > 32767 ? 32767 : size.ws_row;
    return true;
}

// The bytes of one operation, gathered so that they leave in one write() (a long fill in
// several): a terminal never sees half an operation, and a signal's restore cannot land inside
// one. The standard output stream is flushed first, so the sequences keep their place among
// the text printed before them.
struct Output {
    int fd;
    char bytes[4096];
    size_t used;
    bool failed;
    int lastRendition; // the last attribute appended, -1 when none
};

Output StartOutput(int fd) {
    std::fflush(stdout);
    Output out;
    out.fd = fd;
    out.used = 0;
    out.failed = false;
    out.lastRendition = -1;
    return out;
}

void SendOutput(Output* out) {
    if (!out->failed && out->used > 0 && !WriteAll(out->fd, out->bytes, out->used))
        out->failed = true;
    out->used = 0;
}

void Append(Output* out, const char* data, size_t size) {
    while (size > 0) {
        if (out->used == sizeof out->bytes)
            SendOutput(out);
        size_t room = sizeof out->bytes - out->used;
        size_t piece = size < room ? size : room;
        std::memcpy(out->bytes + out->used, data, piece);
        out->used += piece;
        data += piece;
        size -= piece;
    }
}

void AppendText(Output* out, const char* text) {
    Append(out, text, std::strlen(text));
}

void AppendRendition(Output* out, WORD attribute) {
    NoteRenditionChanging(out->fd);
    AppendText(out, AttributeSgr(attribute).text);
    out->lastRendition = attribute;
}

void AppendMove(Output* out, COORD position) {
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", position.Y + 1, position.X + 1);
    AppendText(out, sequence);
}

// Sends what is left; true when every byte of the operation went out.
bool FinishOutput(Output* out) {
    SendOutput(out);
    if (!out->failed && out->lastRendition == kNormalAttribute)
        NoteRenditionNormal();
    return !out->failed;
}

bool EmitText(int fd, const char* text) {
    Output out = StartOutput(fd);
    AppendText(&out, text);
    return FinishOutput(&out);
}

bool ReadCursor(int fd, const Window& window, COORD* cursor) {
    int row = 0;
    int column = 0;
    if (!BeginCursorReport(fd))
        return false;
    if (!EmitText(fd, "\x1b[6n") || !AwaitCursorReport(&row, &column))
        return false;
    cursor->X = static_cast<SHORT>((column < window.columns ? column : window.columns) - 1);
    cursor->Y = static_cast<SHORT>((row < window.rows ? row : window.rows) - 1);
    return true;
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
bool WriteCells(int fd, COORD start, char character, DWORD count, WORD attribute) {
    char shown =
        static_cast<unsigned char>(character) < 0x20 || character == 0x7f ? '?' : character;
    Output out = StartOutput(fd);
    AppendText(&out, kSaveCursor);
    AppendMove(&out, start);
    AppendRendition(&out, attribute);
    for (DWORD i = 0; i < count; ++i)
        Append(&out, &shown, 1);
    AppendRendition(&out, terminal.attribute);
    AppendText(&out, kRestoreCursor);
    return FinishOutput(&out);
}

// The whole screen erased in attribute; the terminal erases with the rendition in force.
bool EraseScreen(int fd, WORD attribute) {
    Output out = StartOutput(fd);
    AppendRendition(&out, attribute);
    AppendText(&out, "\x1b[H\x1b[2J");
    if (attribute != terminal.attribute)
        AppendRendition(&out, terminal.attribute);
    return FinishOutput(&out);
}

LastFill TakeLastFill() {
    LastFill last = terminal.lastFill;
    terminal.lastFill = LastFill{};
    return last;
}

// Keeps only the title's printable characters: a control character would end the sequence early
// or act on the terminal.
void CleanTitle(const char* title, char* clean) {
    unsigned used = 0;
    for (; title != nullptr && *title != '\0' && used < kTitleLimit; ++title) {
        unsigned char c = static_cast<unsigned char>(*title);
        if (c >= 0x20 && c != 0x7f)
            clean[used++] = static_cast<char>(c);
    }
    clean[used] = '\0';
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
    COORD cursor = {};
    if (fd < 0 || !MeasureWindow(fd, &window) || !ReadCursor(fd, window, &cursor))
        return FALSE;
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
    Output out = StartOutput(fd);
    AppendRendition(&out, attribute);
    if (!FinishOutput(&out))
        return FALSE;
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
    Output out = StartOutput(fd);
    AppendMove(&out, position);
    return FinishOutput(&out) ? TRUE : FALSE;
}

BOOL FillConsoleOutputCharacterA(HANDLE console, char character, DWORD length, COORD start,
                                 DWORD* written) {
    TakeLastFill();
    FillArea area = {};
    if (!LocateFill(console, length, start, written, &area))
        return FALSE;
    bool erase = character == ' ' && IsWholeBuffer(start, area.count, area.window);
    bool ok = erase ? EraseScreen(area.fd, terminal.attribute)
                    : WriteCells(area.fd, start, character, area.count, terminal.attribute);
    if (!ok)
        return FALSE;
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
    bool ok = last.erasedScreen ? attribute == terminal.attribute || EraseScreen(area.fd, attribute)
                                : WriteCells(area.fd, start, last.character, area.count, attribute);
    if (!ok)
        return FALSE;
    if (written != nullptr)
        *written = area.count;
    return TRUE;
}

BOOL SetConsoleTitleA(LPCSTR title) {
    TakeLastFill();
    if (!isatty(STDOUT_FILENO))
        return FailWith(ENOTTY);
    char clean[kTitleLimit + 1];
    CleanTitle(title, clean);
    Output out = StartOutput(STDOUT_FILENO);
    if (!terminal.titlePushed) {
        NoteTitlePushed(STDOUT_FILENO);
        terminal.titlePushed = true;
        AppendText(&out, "\x1b[22;2t");
    }
    AppendText(&out, "\x1b]2;");
    AppendText(&out, clean);
    AppendText(&out, "\a");
    return FinishOutput(&out) ? TRUE : FALSE;
}
