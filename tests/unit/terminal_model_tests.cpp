// Table tests of what the POSIX console layer works out from the bytes it sends a terminal: where
// the cursor stands, what the line owes the shell at the end, which backspaces are kept on their
// row, and how a service's text is shown so that none of it acts on the terminal.
#include "platform/posix/vt_host/cursor_model.h"
#include "platform/posix/vt_host/inert_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Sentinel for a start or expected column that is not known. Columns count from 0, as
// "\x1b[12;40H" landing on column 39 shows, so -1 never names a real column.
const int kUnknown = -1;

// Each case runs one stream of bytes through a fresh model of a window, from a start position to
// the cursor it should leave. startRow is read only when startColumn is known. The expected row is
// checked only when the expected column is known, so the row beside a kUnknown column is never
// compared.
struct CursorCase {
    const char* name;
    int columns;
    int rows;
    int startColumn; // kUnknown: the stream starts with the position unknown
    int startRow;
    std::string bytes;
    int column; // where the bytes leave the cursor; kUnknown when the model cannot tell
    int row;
};

// Rows and columns count from 0, while the escape sequences count from 1: "\x1b[12;40H" ends at
// column 39, row 11. Ten characters in a 10-column row end at column 9 with the wrap pending, and
// an eleventh first wraps to row 1, then steps to column 1. At the bottom row an LF or a wrap
// scrolls, so the row stays at 24 (or 4). TAB stops fall every 8 columns, so 3 goes to 8 and 8 to
// 16, and the last column caps them.
const CursorCase kCursorCases[] = {
    {"text moves along the row", 80, 25, 0, 3, "hello", 5, 3},
    {"CR LF starts the next row", 80, 25, 10, 3, "ab\r\n", 0, 4},
    {"LF keeps the column", 80, 25, 7, 3, "\n", 7, 4},
    {"LF at the bottom row scrolls", 80, 25, 0, 24, "x\r\n\r\n", 0, 24},
    {"the last column leaves the wrap pending", 10, 5, 0, 0, "0123456789", 9, 0},
    {"the next character wraps first", 10, 5, 0, 0, "0123456789a", 1, 1},
    {"deferred wrap then CR stays on the row", 10, 5, 0, 0, "0123456789\r", 0, 0},
    {"deferred wrap then CR LF: one row down", 10, 5, 0, 0, "0123456789\r\n", 0, 1},
    {"a wrap at the bottom-right scrolls", 10, 5, 0, 4, "0123456789ab", 2, 4},
    {"TAB to the next stop", 80, 25, 3, 0, "\t", 8, 0},
    {"TAB from a stop to the next", 80, 25, 8, 0, "\t", 16, 0},
    {"TAB stops at the last column", 20, 5, 17, 0, "\t", 19, 0},
    {"BS one back", 80, 25, 5, 2, "\b\b", 3, 2},
    {"BS stops at the first column", 80, 25, 0, 2, "\b", 0, 2},
    {"BEL and DEL do not move", 80, 25, 4, 4, "\a\x7f", 4, 4},
    {"BS while a wrap is pending: terminals differ", 10, 5, 0, 0, "0123456789\b", kUnknown, 0},
    {"a move", 80, 25, kUnknown, 0, "\x1b[12;40H", 39, 11},
    {"a move without parameters goes home", 80, 25, 30, 9, "\x1b[H", 0, 0},
    {"a move outside the window is cut to it", 80, 25, 0, 0, "\x1b[99;999H", 79, 24},
    {"the screen erase keeps the cursor", 80, 25, 30, 9, "\x1b[0;44m\x1b[H\x1b[2J", 0, 0},
    {"save, fill, restore", 80, 25, 5, 5,
     "\x1b"
     "7\x1b[1;1H\x1b[0;30;47mxxxxx\x1b[0m\x1b"
     "8",
     5, 5},
    {"a fill that wraps, then restore", 10, 5, 2, 1,
     "\x1b"
     "7\x1b[5;1H0123456789ab\x1b"
     "8",
     2, 1},
    {"renditions, the query and the title do not move", 80, 25, 1, 1,
     "\x1b[0;97;44m\x1b[6n\x1b[22;2t\x1b]2;Unknown\a", 1, 1},
    {"a title ended by ST", 80, 25, 1, 1, "\x1b]2;t\x1b\\x", 2, 1},
    {"text before any position is known", 80, 25, kUnknown, 0, "abc\r\n", kUnknown, 0},
    {"an absolute move makes it known", 80, 25, kUnknown, 0, "abc\x1b[3;4Hxy", 5, 2},
    {"a sequence not of the layer's", 80, 25, 3, 3, "\x1b[2L", kUnknown, 0},
    {"up by rows", 80, 25, 3, 3, "\x1b[2A", 3, 1},
    {"up by one without a count", 80, 25, 3, 3, "\x1b[A\x1b[0A", 3, 1},
    {"up stops at the top row", 80, 25, 3, 3, "\x1b[9A", 3, 0},
    {"down stops at the bottom row", 80, 25, 0, 23, "\x1b[5B", 0, 24},
    {"right stops at the last column", 10, 5, 2, 1, "\x1b[20C", 9, 1},
    {"left by columns", 10, 5, 4, 1, "\x1b[3D", 1, 1},
    {"CR, up and right: the moves of an assumed row", 80, 25, 30, 9, "\r\x1b[1A\x1b[5C", 5, 8},
    {"a relative move while a wrap is pending", 10, 5, 0, 0, "0123456789\x1b[A", kUnknown, 0},
    {"a private sequence", 80, 25, 3, 3, "\x1b[?25l", kUnknown, 0},
    {"another control byte", 80, 25, 3, 3, "\x0e", kUnknown, 0},
    {"a character outside ASCII", 80, 25, 3, 3, "\xc3\xa9", kUnknown, 0},
    {"a move after being lost", 80, 25, 3, 3, "\xc3\xa9\x1b[2;2H", 1, 1},
    // A report cannot tell a pending wrap: "x" lands on the next row on one terminal, stays on
    // the row on another.
    {"a report of the last column", 80, 25, 79, 3, "x", kUnknown, 0},
    {"a move onto a pending wrap", 10, 5, 0, 0, "0123456789\x1b[1;10H", kUnknown, 0},
    {"a restore onto a pending wrap", 10, 5, 0, 0,
     "012345678\x1b"
     "7x\x1b"
     "8",
     kUnknown, 0},
    {"a restore onto the last column from elsewhere", 10, 5, 0, 0,
     "012345678\x1b"
     "7\x1b[3;1Hab\x1b"
     "8",
     9, 0},
    {"a move to the last column from an unknown place", 80, 25, kUnknown, 0, "\x1b[3;80H", kUnknown,
     0},
    {"a move to the last column from a known place", 80, 25, 5, 5, "\x1b[3;80H", 79, 2},
    {"a restore of a position saved with a wrap pending", 10, 5, 0, 0,
     "0123456789\x1b"
     "7\x1b[3;1Hab\x1b"
     "8",
     kUnknown, 0},
    {"a report of the last column, then a move", 80, 25, 79, 3, "\x1b[5;5Hx", 5, 4},
};

// A case with no start placement leaves the model unknown. When the expected column is kUnknown,
// the only check is that the model reports itself lost.
TEST(CursorModel, FollowsTheBytesTheLayerSends) {
    for (const CursorCase& c : kCursorCases) {
        CursorModel model = NewCursorModel(c.columns, c.rows);
        if (c.startColumn != kUnknown)
            PlaceCursor(&model, c.startColumn, c.startRow);
        // The whole stream goes in one call; the test of split sequences below covers cuts between
        // calls.
        TrackCursor(&model, c.bytes.data(), c.bytes.size());
        if (c.column == kUnknown) {
            EXPECT_FALSE(model.known) << c.name;
            continue;
        }
        ASSERT_TRUE(model.known) << c.name;
        EXPECT_EQ(c.column, model.column) << c.name;
        EXPECT_EQ(c.row, model.row) << c.name;
    }
}

// Only the row unknown: it is assumed to be the bottom one, and the model is framed (the layer
// then moves relative to the real cursor) until an absolute move or a report places it.
TEST(CursorModel, AnAssumedRowHoldsUntilTheCursorIsPlaced) {
    CursorModel model = NewCursorModel(80, 25);
    // A fresh model knows neither column nor row, so framing the row alone cannot make the
    // position known.
    FrameRow(&model);
    EXPECT_FALSE(model.known); // nothing tells the column either
    // AssumeLineStart supplies column 0, so "abc" leaves column 3. Framing then supplies the
    // bottom row, 24 in a window of 25 rows, and marks the model framed.
    AssumeLineStart(&model);
    TrackCursor(&model, "abc", 3);
    FrameRow(&model);
    ASSERT_TRUE(model.known);
    EXPECT_TRUE(model.framed);
    EXPECT_EQ(3, model.column);
    EXPECT_EQ(24, model.row);
    // CR goes back to column 0 and the move up takes row 24 to 22. The save, write and restore
    // then put back column 0, row 22. None of these moves is absolute, so the model stays framed.
    TrackCursor(&model,
                "\r\x1b[2A\x1b"
                "7x\x1b"
                "8",
                10);
    EXPECT_TRUE(model.framed);
    EXPECT_EQ(0, model.column);
    EXPECT_EQ(22, model.row);
    // The home move is absolute, so the framing ends while the position stays known.
    TrackCursor(&model, "\x1b[H", 3);
    EXPECT_FALSE(model.framed);
    EXPECT_TRUE(model.known);
    // From here, placing the cursor after a frame replaces the assumed row and clears the framing.
    model = NewCursorModel(80, 25);
    AssumeLineStart(&model);
    FrameRow(&model);
    PlaceCursor(&model, 4, 7);
    EXPECT_FALSE(model.framed);
    EXPECT_EQ(7, model.row);
    FrameRow(&model); // a known position stays as it is
    EXPECT_FALSE(model.framed);
    EXPECT_EQ(7, model.row);
}

TEST(CursorModel, AReportOfTheLastColumnStillAnswersTheQuery) {
    CursorModel model = NewCursorModel(80, 25);
    // Placing at column 79 of 80, as a report would, sets wrapUnsure. The test expects the
    // reported cell to stay readable as column 79, row 3, so the position can still be given back.
    PlaceCursor(&model, 79, 3);
    EXPECT_TRUE(model.wrapUnsure);
    EXPECT_EQ(79, model.column);
    EXPECT_EQ(3, model.row);
}

// In the last column with a wrap that may be pending, the cursor is not known (the next
// character may land on either row) but is placed: a report would give that very cell. In a
// window of one column every column is the last, and the help's prompt is erased there row by
// row, each with a move and a query of its own.
struct UnsureCase {
    const char* name;
    int columns;
    int rows;
    const char* bytes;
    // placed is compared with wrapUnsure and known with known. Column and row are checked only
    // when one of the two is true, so the zeros of the cases where both are false are never
    // compared.
    bool placed; // wrapUnsure, at column, row
    bool known;  // known, at column, row
    int column;
    int row;
};

// Every case starts from an unknown position, so the first absolute move places it. A move to
// column 80 of 80 may not end a pending wrap, so it is placed but not known. A CR after it settles
// column 0 of row 2 whichever way the wrap went. A character, a relative move or an LF leave the
// cursor neither placed nor known.
const UnsureCase kUnsureCases[] = {
    {"a move onto a pending wrap", 10, 5, "\x1b[1;1H0123456789\x1b[1;10H", true, false, 9, 0},
    {"a move to the last column from an unknown place", 80, 25, "\x1b[3;80H", true, false, 79, 2},
    {"a window of one column: move, blank, move", 1, 5, "\x1b[2;1H \x1b[4;1H", true, false, 0, 3},
    {"an erase and a rendition keep it", 80, 25, "\x1b[3;80H\x1b[K\x1b[0m", true, false, 79, 2},
    {"then CR: the row's start, a wrap or not", 80, 25, "\x1b[3;80H\r", false, true, 0, 2},
    {"then a character: either row", 80, 25, "\x1b[3;80Hx", false, false, 0, 0},
    {"then a relative move: terminals differ", 80, 25, "\x1b[3;80H\x1b[A", false, false, 0, 0},
    {"then LF: terminals differ", 80, 25, "\x1b[3;80H\n", false, false, 0, 0},
    {"then a move elsewhere", 80, 25, "\x1b[3;80H\x1b[5;5H", false, true, 4, 4},
};

TEST(CursorModel, TheLastColumnWithAWrapUnsureIsPlacedNotKnown) {
    for (const UnsureCase& c : kUnsureCases) {
        CursorModel model = NewCursorModel(c.columns, c.rows);
        TrackCursor(&model, c.bytes, std::strlen(c.bytes));
        EXPECT_EQ(c.placed, model.wrapUnsure) << c.name;
        EXPECT_EQ(c.known, model.known) << c.name;
        // Column and row mean something only while the model is placed or known.
        if (c.placed || c.known) {
            EXPECT_EQ(c.column, model.column) << c.name;
            EXPECT_EQ(c.row, model.row) << c.name;
        }
    }
}

TEST(CursorModel, ReadsASequenceSplitAnywhere) {
    // Traced from 0,0: "ab" reaches column 2 and the move goes to column 8, row 6. "cd" reaches
    // column 10 and the title moves nothing. CR LF gives column 0, row 7, and "ef" ends at column
    // 2, row 7.
    const std::string bytes = "ab\x1b[7;9Hcd\x1b]2;title\a\r\nef";
    // Splits run from 0 to the full length, both ends included. That covers an empty first or
    // second call and cuts inside either escape sequence, so the model must carry a half-read
    // sequence from one call to the next.
    for (size_t split = 0; split <= bytes.size(); ++split) {
        CursorModel model = NewCursorModel(80, 25);
        PlaceCursor(&model, 0, 0);
        TrackCursor(&model, bytes.data(), split);
        TrackCursor(&model, bytes.data() + split, bytes.size() - split);
        ASSERT_TRUE(model.known) << split;
        EXPECT_EQ(2, model.column) << split;
        EXPECT_EQ(7, model.row) << split;
    }
}

TEST(CursorModel, AResizeLosesThePosition) {
    CursorModel model = NewCursorModel(80, 25);
    PlaceCursor(&model, 10, 10);
    // After a resize the known position is dropped, even though the old cell at 10,10 still lies
    // inside the larger window.
    ResizeCursorModel(&model, 100, 40);
    EXPECT_FALSE(model.known);
    // Beyond the old size, short of the last column (a move there from an unknown place may
    // not end a pending wrap).
    std::string move = "\x1b[40;99H";
    // "\x1b[40;99H" lands at column 98, row 39, the bottom row of the new 100-by-40 window.
    TrackCursor(&model, move.data(), move.size());
    ASSERT_TRUE(model.known);
    EXPECT_EQ(98, model.column);
    EXPECT_EQ(39, model.row);
}

TEST(CursorModel, ACarriageReturnTellsTheColumnButNotTheRow) {
    CursorModel model = NewCursorModel(80, 25);
    // The two-byte character has no known width, so the position is lost. CR restores column 0
    // alone, and "abc" advances it to 3 while the row stays unknown. The length 6 is 2 + 1 + 3
    // bytes.
    TrackCursor(&model, "\xc3\xa9\rabc", 6);
    EXPECT_FALSE(model.known);
    ASSERT_TRUE(model.columnKnown);
    EXPECT_EQ(3, model.column);
}

// ---- Backspaces kept on their row -----------------------------------------------------------

struct BackspaceCase {
    // text is what is asked to be written, and sent is what should reach the terminal once the
    // backspaces that could leave the row or act from an unknown column are dropped. Every placed
    // start is on row 3.
    const char* name;
    int startColumn; // kUnknown: the stream starts with the position unknown
    std::string text;
    std::string sent;
};

// From column 0, "ab" reaches column 2 and two backspaces return to 0, so the third is dropped.
// The 320 backspaces after "line two\r\n" all start at column 0, so all of them go. After the
// character of unknown width placed at column 4, "ab" surely reaches column 6, so six of the seven
// backspaces are kept.
const BackspaceCase kBackspaceCases[] = {
    {"at the first column it does nothing", 0, "\bX", "X"},
    {"as far as the first column and no further", 0, "ab\b\b\bX", "ab\b\bX"},
    {"a service's backspaces stop at the start of its line", 0,
     "line one\r\nline two\r\n" + std::string(320, '\b') + "HACKED-LINE",
     "line one\r\nline two\r\nHACKED-LINE"},
    {"at the last column with the wrap pending it stays on the row", 0, std::string(80, 'x') + "\b",
     std::string(80, 'x') + "\b"},
    {"where the column is unknown it is left out", kUnknown, "\bab\b", "ab"},
    {"a CR makes the column known again", kUnknown, "\rab\b\b\b", "\rab\b\b"},
    {"after a character of unknown width, where it may be the first column", 0, "\xc3\xa9\bx",
     "\xc3\xa9x"},
    {"after characters of unknown width, as far as the columns surely written", 4,
     "\xc3\xa9"
     "ab\b\b\b\b\b\b\bx",
     "\xc3\xa9"
     "ab\b\b\b\b\b\bx"},
    {"after characters of unknown width that may reach the row's end", 0,
     std::string(76, 'x') + "\xc3\xa9\b", std::string(76, 'x') + "\xc3\xa9"},
    {"a CR after them makes the column known again", 4, "\xe6\x97\xa5\b\r\b", "\xe6\x97\xa5\b\r"},
    {"TAB, then back", 0, "\t\b", "\t\b"},
};

TEST(KeepBackspacesOnRow, SendsOnlyTheBackspacesThatStayOnTheRow) {
    for (const BackspaceCase& c : kBackspaceCases) {
        CursorModel model = NewCursorModel(80, 25);
        if (c.startColumn != kUnknown)
            PlaceCursor(&model, c.startColumn, 3);
        // The buffer is as long as the input because every case's output only drops bytes. The
        // count returned by KeepBackspacesOnRow then trims it.
        std::string out(c.text.size(), '\0');
        out.resize(KeepBackspacesOnRow(&model, c.text.data(), c.text.size(), &out[0]));
        EXPECT_EQ(c.sent, out) << c.name;
        // Whatever was dropped, a model that still knows its place must not stand above start row
        // 3, the row the backspaces had to stay on.
        EXPECT_TRUE(!model.known || model.row >= 3) << c.name;
    }
}

// ---- The line end the shell is owed -------------------------------------------------------

struct LineEndCase {
    // bytes go through a fresh model, and owed is what LineEndOwed must report before the shell's
    // prompt.
    const char* name;
    std::string bytes; // sent from the start of the process, where the cursor is not known
    LineEnd owed;
};

// Nothing shown, or only sequences that do not move the cursor, owe nothing. Text left on a row
// owes a new line, and so do blanks, as "ab   " shows. "220 ready\r\r\n" ends at a row's start and
// owes nothing. "\r" plus 80 blanks fills the row to column 79 with the wrap pending, and that
// owes only a return.
const LineEndCase kLineEndCases[] = {
    {"nothing shown", "", kLineEndNone},
    {"only a rendition and the title", "\x1b[0;97;44m\x1b[0m\x1b[22;2t\x1b]2;Unknown\a",
     kLineEndNone},
    {"SUCCESS", "SUCCESS", kLineEndNewLine},
    {"a message after the banner", "\x1b[0;97;44m banner\x1b[0m\r\n\r\nError", kLineEndNewLine},
    {"a greeting that ends its line", "220 ready\r\r\n", kLineEndNone},
    {"a greeting whose last character has no known width", "220 caf\xc3\xa9", kLineEndNewLine},
    {"the help's row blanked after Esc",
     "\x1b[24;1H-- More --\r\n\x1b[24;1H" + std::string(79, ' ') + "\x1b[24;1H\r" +
         std::string(79, ' '),
     kLineEndReturn},
    {"the last column written, the wrap pending", "\r" + std::string(80, ' '), kLineEndReturn},
    {"a move to a row's start", "text\x1b[5;1H", kLineEndNone},
    {"a move into a row", "\x1b[5;10H", kLineEndNewLine},
    {"blanks after text on the row", "ab   ", kLineEndNewLine},
};

// Every case starts unknown, so only what the bytes themselves tell the model counts.
TEST(LineEndOwed, StartsTheShellsPromptOnALineOfItsOwn) {
    for (const LineEndCase& c : kLineEndCases) {
        CursorModel model = NewCursorModel(80, 25);
        TrackCursor(&model, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.owed, LineEndOwed(model)) << c.name;
    }
}

// ---- Inert text ---------------------------------------------------------------------------

struct InertCase {
    // text is the input. utf8 and other are the expected output for a UTF-8 terminal and for a
    // terminal of another encoding. The title cases below reuse this layout.
    const char* name;
    std::string text;
    std::string utf8;  // as shown on a UTF-8 terminal
    std::string other; // as shown on a terminal of another encoding
};

// TAB, CR, LF, BS and BEL pass unchanged on either terminal. On another encoding, the other C0
// controls, ESC, DEL and every byte from 0x80 to 0x9F become "?", while other high bytes pass; so
// "\xc2\x9b" keeps its lead byte. On UTF-8, well-formed characters pass whole, even with a
// continuation byte in the C1 range. C1 controls, whether single bytes or encoded, become visible
// characters, as does every byte outside a well-formed character.
const InertCase kInertCases[] = {
    {"plain text and the controls that act", "a\tb\r\nc\bd\a", "a\tb\r\nc\bd\a", "a\tb\r\nc\bd\a"},
    {"ESC shows as an arrow", "\x1b]2;PWNED\a", "\xe2\x86\x90]2;PWNED\a", "?]2;PWNED\a"},
    {"other C0 controls", std::string("\x00\x01\x0e\x1f", 4),
     " \xe2\x98\xba\xe2\x99\xab\xe2\x96\xbc", "????"},
    {"DEL", "\x7f", "\xe2\x8c\x82", "?"},
    {"a single-byte C1 (CSI)",
     "\x9b"
     "6n",
     "\xc2\xa2"
     "6n",
     "?6n"},
    {"a UTF-8 encoded C1 (CSI)",
     "\xc2\x9b"
     "6n",
     "\xc2\xa2"
     "6n",
     "\xc2?6n"},
    {"UTF-8 text passes", "\xc3\xa9\xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80",
     "\xc3\xa9\xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xc2\xa0\xe2?\xac\xf0???"},
    {"a continuation byte that is a C1 inside a character passes", "\xe2\x80\x9c", "\xe2\x80\x9c",
     "\xe2??"},
    {"a stray continuation in the C1 range", "a\x85z", "a\xc3\xa0z", "a?z"},
    {"a character cut short at the very end", "x\xc2", "x\xe2\x94\xac", "x\xc2"},
    {"Latin-1 text", "caf\xe9 na\xefve", "caf\xce\x98 na\xe2\x88\xa9ve", "caf\xe9 na\xefve"},
    {"a character cut short by the next one", "\xe2\x82x", "\xce\x93\xc3\xa9x", "\xe2?x"},
    {"an overlong form", "\xc0\xaf", "\xe2\x94\x94\xc2\xbb", "\xc0\xaf"},
    {"an overlong three-byte form", "\xe0\x80\xaf", "\xce\xb1\xc3\x87\xc2\xbb", "\xe0?\xaf"},
    {"an overlong four-byte form", "\xf0\x80\x80\x80", "\xe2\x89\xa1\xc3\x87\xc3\x87\xc3\x87",
     "\xf0???"},
    {"a surrogate", "\xed\xa0\x80", "\xcf\x86\xc3\xa1\xc3\x87", "\xed\xa0?"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\xe2\x8c\xa0\xc3\x89\xc3\x87\xc3\x87", "\xf4???"},
    {"bytes that start no character", "\xf5\xff", "\xe2\x8c\xa1\xc2\xa0", "\xf5\xff"},
    {"text in German, Japanese and Chinese",
     "Gr\xc3\xbc\xc3\x9f"
     "e \xe6\x97\xa5",
     "Gr\xc3\xbc\xc3\x9f"
     "e \xe6\x97\xa5",
     "Gr\xc3\xbc\xc3?e \xe6?\xa5"},
};

// The text goes in two calls cut at split. FinishInert then writes whatever the state still holds,
// such as a lead byte left at the very end ("x\xc2"). The state starts zeroed, with only the
// encoding set.
std::string Render(bool utf8, const std::string& text, size_t split) {
    InertText state = {};
    state.utf8 = utf8;
    // InertCapacity bounds the output for the whole text, across both calls and the finish. The
    // string is trimmed afterwards to the bytes actually written.
    std::string out(InertCapacity(text.size()) + 1, '\0');
    size_t used = RenderInert(&state, text.data(), split, &out[0]);
    // The second call writes right after the first call's output and must finish any character cut
    // at split.
    used += RenderInert(&state, text.data() + split, text.size() - split, &out[used]);
    used += FinishInert(&state, &out[used]);
    out.resize(used);
    return out;
}

TEST(InertText, ShowsEveryControlButTheHarmlessOnes) {
    for (const InertCase& c : kInertCases) {
        // Every split point, in both encodings: the output must not depend on where the input was
        // cut.
        for (size_t split = 0; split <= c.text.size(); ++split) {
            EXPECT_EQ(c.other, Render(false, c.text, split)) << c.name << ", split " << split;
            EXPECT_EQ(c.utf8, Render(true, c.text, split)) << c.name << ", split " << split;
        }
    }
}

// Code page 437's characters for 0x80 to 0xFF, as Unicode code points.
const char32_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, //
};

// Encodes a code point below 0x10000 in UTF-8, which covers every entry of the table. Shifts bind
// tighter than & and |, so 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string Utf8(char32_t code) {
    if (code < 0x80)
        return std::string(1, static_cast<char>(code));
    if (code < 0x800)
        return {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};
    // For 0x2591: 0xE0 | 0x2 = 0xE2, then 0x80 | (0x96 & 0x3F) = 0x96, then 0x80 | 0x11 = 0x91.
    return {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

// Every byte that no well-formed character holds shows as code page 437's character for it,
// written in UTF-8, as a Windows console shows it.
TEST(InertText, ShowsEachByteOutsideACharacterAsItsCodePage437Glyph) {
    // Each byte from 0x80 to 0xFF stands alone between two ASCII letters, so no well-formed
    // character can hold it. The text goes in one call, split at its end.
    for (int byte = 0x80; byte <= 0xff; ++byte) {
        std::string text = "a" + std::string(1, static_cast<char>(byte)) + "z";
        // The table is indexed from 0: byte 0x80 reads entry 0.
        EXPECT_EQ("a" + Utf8(kCodePage437High[byte - 0x80]) + "z", Render(true, text, text.size()))
            << std::hex << byte;
    }
}

// The values of LC_ALL, LC_CTYPE and LANG, with null for unset, and whether the terminal is taken
// to speak UTF-8.
struct LocaleCase {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
};

// The first of LC_ALL, LC_CTYPE and LANG that is set and non-empty decides. "POSIX" in LC_ALL
// outweighs a UTF-8 LANG, and an empty LC_ALL passes the choice on. Both the "UTF-8" and "utf8"
// spellings count, while a name with no encoding, or with another encoding, does not.
const LocaleCase kLocaleCases[] = {
    {nullptr, nullptr, nullptr, true}, // no locale: terminals speak UTF-8 by default
    {"", nullptr, "", true},
    {nullptr, nullptr, "C", false}, // chosen: ASCII, as for the C library
    {"POSIX", nullptr, "en_US.UTF-8", false},
    {nullptr, nullptr, "en_US.UTF-8", true},
    {nullptr, "de_DE.utf8", nullptr, true},
    {"", "", "C.UTF-8", true},
    {"en_US.ISO-8859-1", nullptr, "en_US.UTF-8", false},
    {nullptr, nullptr, "de_DE", false},
    {nullptr, "ja_JP.eucJP", "en_US.UTF-8", false},
};

TEST(InertText, TakesTheTerminalsEncodingFromTheFirstLocaleSettingThatIsSet) {
    for (const LocaleCase& c : kLocaleCases)
        EXPECT_EQ(c.utf8, LocaleSpeaksUtf8(c.lcAll, c.lcCtype, c.lang))
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
            << (c.lang ? c.lang : "-");
}

// ---- Window titles ------------------------------------------------------------------------

// The same columns as the inert text's: a title, and as it is sent to either terminal.
const InertCase kTitleCases[] = {
    {"printable text stays", "Unknown ~", "Unknown ~", "Unknown ~"},
    {"C0 controls and DEL go",
     "a\x1b]b\ac\x7f\x18"
     "d",
     "a]bcd", "a]bcd"},
    {"a single-byte ST and CSI go where they are controls",
     "a\x9c"
     "b\x9b"
     "c",
     "a\x9c"
     "b\x9b"
     "c",
     "abc"},
    {"a UTF-8 encoded C1 goes on a UTF-8 terminal",
     "a\xc2\x9c"
     "b",
     "ab",
     "a\xc2"
     "b"},
    {"UTF-8 text stays", "\xe2\x82\xac\xc3\xa9", "\xe2\x82\xac\xc3\xa9", "\xe2\xac\xc3\xa9"},
};

// Unlike inert text, a title drops controls instead of showing them. On UTF-8, a single byte 0x9C
// or 0x9B stays, while an encoded C1 goes whole. On another encoding, a byte from 0x80 to 0x9F
// goes and its lead byte stays, which is why "\xe2\x82\xac" becomes "\xe2\xac".
TEST(WindowTitle, KeepsOnlyWhatCannotActOnTheTerminal) {
    for (const InertCase& c : kTitleCases) {
        char clean[256];
        // CleanTitle takes a NUL-terminated title, the terminal's encoding and a length limit, and
        // returns the length kept. The limit of 255 leaves a byte of the 256-byte buffer unused.
        std::size_t length = CleanTitle(c.text.c_str(), true, clean, 255);
        EXPECT_EQ(c.utf8, std::string(clean, length)) << c.name;
        length = CleanTitle(c.text.c_str(), false, clean, 255);
        EXPECT_EQ(c.other, std::string(clean, length)) << c.name;
    }
    // With a limit of 3 the title is cut to three bytes. Reading clean as a C string then needs a
    // NUL at clean[3], so the buffer is one byte longer than the limit.
    char clean[4];
    EXPECT_EQ(3u, CleanTitle("abcdef", true, clean, 3));
    EXPECT_EQ(std::string("abc"), clean);
}

} // namespace
