// One line is scanned once, left to right, and written while it is scanned. At each position the
// first rule that applies handles what stands there; the order of the rules settles every
// overlap (a '#' inside a word still opens a comment, a digit after a letter is plain text).
// Each coloured piece is followed at once by the normal attribute, so plain text never needs a
// colour change of its own.
#include "console/highlighter.h"

#include "console/console_state.h"
#include "console/text.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

HighlightState highlightState;

namespace {

const WORD kCommentAttribute = kGreen;
const WORD kNumberAttribute = kDarkYellow;
const WORD kBracketAttribute = kBrightWhite;
const WORD kVariableAttribute = kBrightGreen;
const WORD kOperatorColour = kBrightCyan;
const WORD kHashKeywordColour = kBrightMagenta;
const WORD kMarkerAttribute = kBrightWhite;

const char kNumberStart[] = "01234567890.";
const char kNumberBody[] = "0123456789abcdefABCDEF.xob";
const char kBrackets[] = "[]{}();";
const char kOperators[] = "+-*/%^~!<>=?";
// Drawn by code page 437 as a left-pointing triangle and a lower-right corner: a return arrow.
const char kLineEndMarker[] = "\x11\xD9";

// The working values of one call; nothing here outlives the line.
struct LineScan {
    const char* line;
    std::size_t position;
    char previous; // the last plain, bracket or operator character; 0 at the start of the line
    bool afterVariable;
    const char* const* keywords;
    int keywordCount;
    WORD keywordAttribute;
    WORD backgroundAttribute;
    WORD stringAttribute;
};

bool InSet(const char* set, char c) {
    return CharPosition(set, c) > 0;
}

// Bytes from 128 on are neither letters nor digits, whatever the locale says.
bool IsLetterOrDigit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A number or a keyword cannot start right after one of these: 'x1' and 'xif' are plain words.
bool IsWordCharacter(char c) {
    return IsLetterOrDigit(c) || c == '_';
}

bool IsVariableCharacter(char c) {
    return IsLetterOrDigit(c) || InSet("$:_.{}", c);
}

bool IsVariableTail(char c) {
    return IsLetterOrDigit(c) || InSet(":_.", c);
}

bool IsKeywordBoundary(char c) {
    return IsLetterOrDigit(c) || c == '_' || c == '.';
}

char Current(const LineScan& scan) {
    return scan.line[scan.position];
}

char Next(const LineScan& scan) {
    return scan.line[scan.position + 1];
}

bool AtCommentEnd(const LineScan& scan) {
    return std::strncmp(scan.line + scan.position, "*/", 2) == 0;
}

void WriteCurrent(LineScan& scan) {
    std::putchar(Current(scan));
    ++scan.position;
}

void CloseComment(LineScan& scan) {
    std::fputs("*/", stdout);
    NormalText();
    highlightState.inComment = 0;
    scan.position += 2;
}

// Whatever no other rule takes. Inside a string the line breaks are shown as escapes, so a string
// never breaks the row. A backslash escapes the next quote, but a pair of backslashes escapes
// nothing.
void PlainCharacter(LineScan& scan) {
    char c = Current(scan);
    if (highlightState.inString && c == '\r')
        std::fputs("\\r", stdout);
    else if (highlightState.inString && c == '\n')
        std::fputs("\\n", stdout);
    else
        std::putchar(c);
    if (c == '\\')
        scan.previous = scan.previous == '\\' ? '\0' : '\\';
    else
        scan.previous = c;
    ++scan.position;
}

// Tried before the block comment so that a '#' in a comment carried over from an earlier
// line hides a "*/" behind it.
bool LineComment(LineScan& scan) {
    if (highlightState.inString || Current(scan) != '#')
        return false;
    SetTextAttribute(kCommentAttribute);
    while (Current(scan) != '\0' && Current(scan) != '\r')
        WriteCurrent(scan);
    NormalText();
    if (Current(scan) == '\r')
        ++scan.position;
    return true;
}

// A block comment opened on an earlier line: its colour is set again at each character.
bool ContinuedBlockComment(LineScan& scan) {
    if (!highlightState.inComment)
        return false;
    SetTextAttribute(kCommentAttribute);
    if (AtCommentEnd(scan))
        CloseComment(scan);
    else
        WriteCurrent(scan);
    return true;
}

// The search for "*/" starts at the '/' itself, so "/*/" is a whole comment.
bool OpenedBlockComment(LineScan& scan) {
    if (highlightState.inString || Current(scan) != '/' || Next(scan) != '*')
        return false;
    SetTextAttribute(kCommentAttribute);
    highlightState.inComment = 1;
    while (!AtCommentEnd(scan) && Current(scan) != '\0')
        WriteCurrent(scan);
    if (AtCommentEnd(scan))
        CloseComment(scan);
    return true;
}

// The variable itself stops only outside the tail class, so a tail character is met here only
// after a comment that followed the variable at once.
bool VariableTail(LineScan& scan) {
    if (!scan.afterVariable)
        return false;
    if (IsVariableTail(Current(scan))) {
        PlainCharacter(scan);
        return true;
    }
    scan.afterVariable = false;
    NormalText();
    scan.previous = '\0';
    return true;
}

bool Number(LineScan& scan) {
    if (highlightState.inString || scan.afterVariable || IsWordCharacter(scan.previous) ||
        !InSet(kNumberStart, Current(scan)))
        return false;
    SetTextAttribute(kNumberAttribute);
    WriteCurrent(scan);
    while (InSet(kNumberBody, Current(scan)))
        WriteCurrent(scan);
    NormalText();
    return true;
}

bool SingleCharacter(LineScan& scan, const char* set, WORD attribute) {
    if (highlightState.inString || scan.afterVariable || !InSet(set, Current(scan)))
        return false;
    SetTextAttribute(attribute);
    scan.previous = Current(scan);
    WriteCurrent(scan);
    NormalText();
    return true;
}

bool Bracket(LineScan& scan) {
    return SingleCharacter(scan, kBrackets, kBracketAttribute);
}

bool Operator(LineScan& scan) {
    return SingleCharacter(scan, kOperators,
                           static_cast<WORD>(scan.backgroundAttribute | kOperatorColour));
}

// Inside braces everything but a line break belongs to the variable: "${a b}".
bool Variable(LineScan& scan) {
    if (highlightState.inString || scan.afterVariable || Current(scan) != '$')
        return false;
    scan.afterVariable = true;
    SetTextAttribute(kVariableAttribute);
    int depth = 0;
    for (;;) {
        char c = Current(scan);
        if (!IsVariableCharacter(c) && depth == 0)
            break;
        if (c == '}') {
            if (depth == 0)
                break;
            --depth;
        }
        if (c == '{')
            ++depth;
        if (depth > 0 && (c == '\r' || c == '\n'))
            break;
        if (c == '\0')
            break;
        WriteCurrent(scan);
    }
    NormalText();
    return true;
}

// Neither quote changes the previous character, so after a string its last character
// still counts for the number and keyword tests.
bool Quote(LineScan& scan) {
    if (scan.afterVariable || Current(scan) != '"')
        return false;
    if (!highlightState.inString) {
        highlightState.inString = 1;
        SetTextAttribute(scan.stringAttribute);
        WriteCurrent(scan);
        return true;
    }
    if (scan.previous == '\\') {
        PlainCharacter(scan);
        return true;
    }
    highlightState.inString = 0;
    SetTextAttribute(scan.stringAttribute);
    WriteCurrent(scan);
    NormalText();
    return true;
}

// Length of the entry's text that matches at the position, 0 when it does not match. A '#'
// alone would match without consuming anything and stall the scan, so it is skipped like an
// empty entry.
std::size_t MatchKeyword(const LineScan& scan, const char* entry) {
    if (entry == nullptr || entry[0] == '\0')
        return 0;
    bool hash = entry[0] == '#';
    const char* compared = hash ? entry + 1 : entry;
    std::size_t length = std::strlen(compared);
    if (length == 0 || std::strncmp(scan.line + scan.position, compared, length) != 0)
        return 0;
    // An operator keyword such as "&&" may be followed by anything.
    bool boundaryTest = hash || !StartsWithOperator(entry);
    if (boundaryTest && IsKeywordBoundary(scan.line[scan.position + length]))
        return 0;
    return length;
}

// The first entry that matches wins; there is no search for the longest one.
bool Keyword(LineScan& scan) {
    if (highlightState.inString || scan.afterVariable || IsWordCharacter(scan.previous))
        return false;
    for (int i = 0; i < scan.keywordCount; ++i) {
        std::size_t length = MatchKeyword(scan, scan.keywords[i]);
        if (length == 0)
            continue;
        bool hash = scan.keywords[i][0] == '#';
        SetTextAttribute(static_cast<WORD>(hash
                                               ? scan.backgroundAttribute | kHashKeywordColour
                                               : scan.keywordAttribute | scan.backgroundAttribute));
        std::fwrite(scan.line + scan.position, 1, length, stdout);
        NormalText();
        scan.position += length;
        return true;
    }
    return false;
}

bool ApplyRule(LineScan& scan) {
    return LineComment(scan) || ContinuedBlockComment(scan) || OpenedBlockComment(scan) ||
           VariableTail(scan) || Number(scan) || Bracket(scan) || Variable(scan) || Quote(scan) ||
           Operator(scan) || Keyword(scan);
}

void EndLine(int markLineEnd) {
    if (markLineEnd) {
        SetTextAttribute(kMarkerAttribute);
        std::fputs(kLineEndMarker, stdout);
    }
    NormalText();
    std::fputs("\r\n", stdout);
}

} // namespace

int HighlightLine(int resetState, const char* const* keywords, int keywordCount,
                  const char* lineText, int markLineEnd, WORD keywordAttribute,
                  WORD backgroundAttribute, WORD stringAttribute) {
    if (resetState) {
        highlightState = HighlightState();
        return 0;
    }
    if (lineText != nullptr && lineText[0] != '\0') {
        LineScan scan = {lineText,
                         0,
                         '\0',
                         false,
                         keywords,
                         keywords != nullptr && keywordCount > 0 ? keywordCount : 0,
                         keywordAttribute,
                         backgroundAttribute,
                         stringAttribute};
        // A string carried over from the line before keeps its colour from the first character.
        if (highlightState.inString)
            SetTextAttribute(stringAttribute);
        while (Current(scan) != '\0') {
            if (!ApplyRule(scan))
                PlainCharacter(scan);
        }
    }
    EndLine(markLineEnd);
    return 0;
}
