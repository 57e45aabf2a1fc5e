// A listing pass prints lines from a start index to the end; in paged mode a prompt stops it
// after every full page and an end screen follows the last line. Text goes through the standard
// output stream, which is flushed after every line and before every prompt: the prompt, the
// cursor queries and the cursor moves act on the console itself and must see all text so far.
#include "console/pager.h"

#include "console/console_state.h"
#include "console/highlighter.h"
#include "console/key_prompt.h"

#include <cstdio>

namespace {

const char kPrompt[] = "-- More (PgUp, PgDn, Home, End, Esc quits) --";
const char kEndMarker[] = "-- End - ESC to Close --";
const std::int32_t kPromptLength = sizeof kPrompt - 1;
const std::int32_t kEndMarkerLength = sizeof kEndMarker - 1;
const WORD kEndMarkerAttribute = kBlackOnGrey;
const WORD kHeaderForeground = kBrightWhite;
const WORD kKeywordAttribute = kBrightCyan;
const WORD kStringAttribute = kYellow;

// PageText's results when a key ends it.
const std::int32_t kClosedByEsc = 27;
const std::int32_t kKeyboardGone = 0;

// What a key at a prompt or at the end screen decides: the line to list from next, or the end of
// the pager with PageText's result.
struct Move {
    bool closes;
    std::int32_t result; // when closes
    std::int32_t line;   // otherwise
};

Move GoTo(std::int32_t line) {
    return Move{false, 0, line};
}

Move Close(std::int32_t result) {
    return Move{true, result, 0};
}

struct Listing {
    const char* const* lines;
    std::int32_t lineCount;
    WORD headerAttribute;
    std::int16_t markLineEnd;
    std::int16_t headerLine;
    const char* const* keywords;
    std::int32_t keywordCount;
};

// A window of fewer than 3 rows still pages, one line at a time, rather than dividing by zero.
std::int32_t PageSize(std::int16_t rows, std::int32_t lineCount) {
    std::int32_t size = rows - 2 < lineCount ? rows - 2 : lineCount;
    return size < 1 ? 1 : size;
}

// A reset only clears the highlighter's state: it prints nothing and its attributes go unused.
void ResetHighlighter() {
    HighlightLine(1, nullptr, 0, nullptr, 0, kBrightWhite, kBlackBackground, kYellow);
}

void PrintLine(const Listing& listing, std::int32_t index) {
    const char* text = listing.lines[index] != nullptr ? listing.lines[index] : "";
    if (index == 0 && listing.headerLine) {
        SetTextAttribute(static_cast<WORD>(listing.headerAttribute | kHeaderForeground));
        std::printf("%-79s", text);
        NormalText();
        std::printf("\n");
    } else if (listing.keywords != nullptr && listing.keywordCount > 0) {
        HighlightLine(0, listing.keywords, listing.keywordCount, text, listing.markLineEnd,
                      kKeywordAttribute, kBlackBackground, kStringAttribute);
    } else {
        std::printf("%s\r\n", text);
    }
    std::fflush(stdout);
}

// FillToLineEnd counts from the console's cursor, so the text before it must be out.
void BlankRestOfRow() {
    std::fflush(stdout);
    FillToLineEnd(' ');
    std::fflush(stdout);
}

// The rows a text that starts a row takes in a window of the given width: it wraps at the edge.
std::int32_t RowsTaken(std::int32_t length, std::int16_t columns) {
    return columns > 0 ? (length + columns - 1) / columns : 1;
}

// Blanks count rows from first on, every cell of a row the text filled to its edge included
// (FillToLineEnd stops before the last column), and leaves the cursor at the start of the first.
// A text narrower than the window never reaches the last column, so its rows cost what a single
// fill costs.
void BlankRows(std::int32_t first, std::int32_t count, std::int32_t length, std::int16_t columns) {
    for (std::int32_t row = first; row < first + count; ++row) {
        MoveCursor(1, row);
        BlankRestOfRow();
        if ((row - first + 1) * columns <= length) {
            MoveCursor(columns, row);
            std::printf(" ");
            std::fflush(stdout);
        }
    }
    MoveCursor(1, first);
}

// After the prompt's line break the cursor stands at the start of the row below the prompt; every
// row the prompt took is blanked and the cursor left at the start of its first, so a listing that
// goes on prints over it.
void ErasePromptRows() {
    std::int16_t columns = ConsoleColumns();
    std::int32_t rows = RowsTaken(kPromptLength, columns);
    BlankRows(CursorRow() - rows, rows, kPromptLength, columns);
}

// Esc: the cursor stands on the last row of a text of the given length (the end marker), or on
// the erased prompt's first row (length 0). That row is blanked; a text that reached the window's
// edge takes every row it filled with it, and the cursor goes to the first of them. Either way
// the fill leaves the cursor on the last column of a blank row.
Move CloseOnEsc(std::int32_t length) {
    std::printf("\r");
    BlankRestOfRow();
    std::int16_t columns = ConsoleColumns();
    if (length >= columns) {
        std::int32_t rows = RowsTaken(length, columns);
        BlankRows(CursorRow() - rows + 1, rows, length, columns);
        BlankRestOfRow();
    }
    return Close(kClosedByEsc);
}

// The move for the key at the prompt that ended the page holding line.
Move ActOnPromptKey(int key, std::int32_t line, std::int32_t pageSize, std::int32_t lineCount) {
    if (key == kKeyEsc)
        return CloseOnEsc(0); // the prompt's rows are blank already
    if (key != kKeyCursorPrefix)
        return GoTo(line + 1);
    switch (_getch()) {
    case kKeyHome:
        ClearConsole();
        ResetHighlighter();
        return GoTo(0);
    case kKeyUp:
    case kKeyPageUp: {
        ClearConsole();
        ResetHighlighter();
        // The page before the one that ends at line; the first page stays where it is.
        std::int32_t pageBefore = line + 1 - 2 * pageSize;
        return GoTo(pageBefore < 0 ? 0 : pageBefore);
    }
    case kKeyEnd:
        ClearConsole();
        return GoTo(lineCount - lineCount % pageSize);
    case kKeyDown:
    case kKeyPageDown:
        ClearConsole();
        return GoTo(line + 1);
    default:
        return GoTo(line + 1);
    }
}

// Keys typed ahead are discarded by the prompt; a key whose first code is 0 keeps its second
// code queued, where the next prompt discards it or the end screen takes it.
Move PromptAtPageEnd(std::int32_t line, std::int32_t pageSize, std::int32_t lineCount) {
    std::fflush(stdout);
    int key = PromptKeyLine(kPrompt);
    // The read fails when the keyboard has gone, maybe before the prompt was even shown: the
    // row above may be text, not the prompt, and no key will come, so the pager ends here.
    if (key == kKeyReadFailed)
        return Close(kKeyboardGone);
    ErasePromptRows();
    return ActOnPromptKey(key, line, pageSize, lineCount);
}

// The start of the next listing pass, or the end of the pager. Typed-ahead keys count here:
// nothing is discarded before the end screen reads its key.
Move EndScreen(std::int32_t restart, std::int32_t pageSize, std::int32_t lineCount) {
    SetTextAttribute(kEndMarkerAttribute);
    std::printf("%s", kEndMarker);
    NormalText();
    BlankRestOfRow();
    int key = _getch();
    if (key == kKeyEsc)
        return CloseOnEsc(kEndMarkerLength);
    // Without a keyboard no key will ever close the pager: relisting would go on for ever.
    if (key == kKeyReadFailed)
        return Close(kKeyboardGone);
    if (key != kKeyCursorPrefix)
        return GoTo(restart);
    switch (_getch()) {
    case kKeyUp:
    case kKeyPageUp: {
        std::int32_t lastFullPage = lineCount - lineCount % pageSize - pageSize;
        return GoTo(lastFullPage < 0 ? 0 : lastFullPage);
    }
    case kKeyHome:
        return GoTo(0);
    default:
        return GoTo(restart);
    }
}

// The whole list without a stop, as in unpaged mode.
void ListStraightThrough(const Listing& listing) {
    for (std::int32_t line = 0; line < listing.lineCount; ++line)
        PrintLine(listing, line);
}

// Pages until Esc: 27, or 0 when the keyboard has gone. The window is measured again after every
// line, so a resize counts from the next line on; entry 0 never ends a page.
std::int32_t ListPaged(const Listing& listing, std::int16_t rows) {
    std::int32_t restart = 0;
    std::int32_t pageSize = PageSize(rows, listing.lineCount);
    for (;;) {
        std::int32_t line = restart;
        while (line < listing.lineCount) {
            pageSize = PageSize(rows, listing.lineCount);
            PrintLine(listing, line);
            Move move = GoTo(line + 1);
            if (line > 0 && (line + 1) % pageSize == 0)
                move = PromptAtPageEnd(line, pageSize, listing.lineCount);
            if (move.closes)
                return move.result;
            rows = ConsoleRows();
            line = move.line;
        }
        std::fflush(stdout);
        Move atEnd = EndScreen(restart, pageSize, listing.lineCount);
        if (atEnd.closes)
            return atEnd.result;
        restart = atEnd.line;
        NormalText();
        ClearConsole();
    }
}

} // namespace

std::int32_t PageText(const char* const* lines, std::int32_t lineCount, WORD headerAttribute, int,
                      int, std::int16_t markLineEnd, std::int16_t paged, std::int16_t headerLine,
                      const char* const* keywords, std::int32_t keywordCount) {
    if (lines == nullptr || lines[0] == nullptr)
        return 0;
    std::int16_t rows = ConsoleRows();
    NormalText();
    ClearConsole();
    ResetHighlighter();
    Listing listing = {lines,      lineCount, headerAttribute, markLineEnd,
                       headerLine, keywords,  keywordCount};
    // Without a keyboard no key could ever end a page, so the list is shown as unpaged.
    if (paged && ConsoleInputAvailable())
        return ListPaged(listing, rows);
    ListStraightThrough(listing);
    std::fflush(stdout);
    return 0;
}
