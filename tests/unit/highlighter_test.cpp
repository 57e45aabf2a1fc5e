/*
 * Tests HighlightLine through the fake console. Each line is highlighted on an emptied run list,
 * and its runs of attribute and text are compared, as one readable string, with the expected runs,
 * while highlightState carries an open string or comment on to the next line. Other tests check
 * that a reset touches nothing, that a keyword list with a count of 0 or less is never read, and,
 * over random lines, that every input byte is written once and the line ends in attribute 7.
 */
#include "console/highlighter.h"

#include "console/console_state.h"

#include "fake_platform.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Runs = std::vector<std::pair<WORD, std::string>>;

// The line's closing "\r\n" passes the text-mode stream, which writes its LF as CR LF.
const std::string kEnd = "\r\r\n";
// The two bytes the table expects in attribute 15 before the line end when markLineEnd is set,
// even on an empty line.
const char kMarker[] = "\x11\xD9";

// One input line, the runs it must produce, and the markLineEnd flag passed for it.
struct Line {
    const char* text;
    Runs runs;
    int markLineEnd;
};

// A table entry: the keyword list and the attributes go to every line, and the state is checked
// once, after the last line.
struct Case {
    const char* name;
    std::vector<const char*> keywords;
    std::vector<Line> lines; // in order, with the state carried from one to the next
    int inString;            // the state after the last line
    int inComment;
    WORD keywordAttribute;
    WORD backgroundAttribute;
    WORD stringAttribute;
};

// The pager's arguments unless a case says otherwise.
Case Lines(const char* name, std::vector<Line> lines, int inString = 0, int inComment = 0,
           std::vector<const char*> keywords = {}) {
    // Keyword attribute 11, no background and string attribute 14, which most entries expect.
    return {name, std::move(keywords), std::move(lines), inString, inComment, 11, 0, 14};
}

Line L(const char* text, Runs runs, int markLineEnd = 0) {
    return {text, std::move(runs), markLineEnd};
}

// Printable ASCII stays as it is; any other byte and the backslash become \xNN. So "\r" reads
// \x0D, and a backslash in the text reads \x5C and cannot be mistaken for an escape made here.
std::string Visible(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        }
    }
    return shown;
}

// Joins the runs as attr:'text' pairs into one string, so a mismatch shows both run lists whole in
// the failure message.
std::string Describe(const Runs& runs) {
    std::string text;
    for (const auto& run : runs)
        text += std::to_string(run.first) + ":'" + Visible(run.second) + "' ";
    return text;
}

// Mode 0 highlights; the reset test below passes 1 to clear the state instead.
void Highlight(const Case& c, const Line& line) {
    HighlightLine(0, c.keywords.data(), static_cast<int>(c.keywords.size()), line.text,
                  line.markLineEnd, c.keywordAttribute, c.backgroundAttribute, c.stringAttribute);
}

} // namespace

TEST(HighlightLine, ColoursEachElementAndCarriesStringsAndCommentsAcrossLines) {
    // Worked example, "CR and LF escaped inside a string only": the string's CR and LF come out as
    // the pairs \r and \n in colour 14. The raw CR LF after it reaches the stream as CR then LF,
    // and the text-mode stream turns the LF into CR LF, giving " \r\r\n". In the last entry, with
    // background 16, the expected 27 and 29 are the keyword colours 11 and 13 with 16 added, while
    // strings and numbers keep their own colours.
    const Case cases[] = {
        Lines(
            "escaped quote, then a comment left open",
            {L("x = \"a\\\"b\" /* c", {{7, "x "},
                                       {11, "="},
                                       {7, " "},
                                       {14, "\"a\\\"b\""},
                                       {7, " "},
                                       {2, "/* c"},
                                       {7, kEnd}}),
             L("d */ y = 1", {{2, "d */"}, {7, " y "}, {11, "="}, {7, " "}, {6, "1"}, {7, kEnd}})}),
        Lines("keywords: ordinary, hash, operator-start",
              {L("if (a && b_c) define.x define", {{11, "if"},
                                                   {7, " "},
                                                   {15, "("},
                                                   {7, "a "},
                                                   {11, "&&"},
                                                   {7, " b_c"},
                                                   {15, ")"},
                                                   {7, " define.x "},
                                                   {13, "define"},
                                                   {7, kEnd}})},
              0, 0, {"if", "#define", "&&"}),
        Lines("no keyword right after a word character",
              {L("xif if_ if", {{7, "xif if_ "}, {11, "if"}, {7, kEnd}})}, 0, 0, {"if"}),
        Lines("a string left open colours the next line; its first quote closes it",
              {L("\"a\\", {{14, "\"a\\"}, {7, kEnd}}), L("\" x", {{14, "\""}, {7, " x" + kEnd}})}),
        Lines("a string carried over keeps its colour up to its closing quote",
              {L("\"a", {{14, "\"a"}, {7, kEnd}}), L("b\" c", {{14, "b\""}, {7, " c" + kEnd}})}),
        Lines("backslash quote does not close a string",
              {L("\"a\\\"b", {{14, "\"a\\\"b"}, {7, kEnd}})}, 1),
        Lines("two backslashes escape nothing",
              {L("\"a\\\\\" b", {{14, "\"a\\\\\""}, {7, " b" + kEnd}})}),
        Lines("CR and LF escaped inside a string only",
              {L("\"a\r\nb\" \r\n", {{14, "\"a\\r\\nb\""}, {7, " \r\r\n" + kEnd}})}),
        Lines("the CR that ends a line comment is dropped",
              {L("# x\r\ny", {{2, "# x"}, {7, "\r\ny" + kEnd}})}),
        Lines("'#' opens a comment inside a word",
              {L("a#b \"#\" c", {{7, "a"}, {2, "#b \"#\" c"}, {7, kEnd}})}),
        Lines("variables, braces and a stray brace",
              {L("${a b}c $x}", {{10, "${a b}c"}, {7, " "}, {10, "$x"}, {15, "}"}, {7, kEnd}})}),
        Lines("a line break ends a variable inside braces",
              {L("${a\nb}", {{10, "${a"}, {7, "\r\nb"}, {15, "}"}, {7, kEnd}})}),
        Lines("the character that ends a variable starts afresh",
              {L("x$a&&", {{7, "x"}, {10, "$a"}, {11, "&&"}, {7, kEnd}})}, 0, 0, {"&&"}),
        Lines(
            "variable tail after a comment",
            {L("$a/*x*/b.c + 2",
               {{10, "$a"}, {2, "/*x*/"}, {7, "b.c "}, {11, "+"}, {7, " "}, {6, "2"}, {7, kEnd}})}),
        Lines("numbers and a keyword after a number",
              {L("/*/ 0x1F 12if _1 a.5", {{2, "/*/"},
                                          {7, " "},
                                          {6, "0x1F"},
                                          {7, " "},
                                          {6, "12"},
                                          {11, "if"},
                                          {7, " _1 a."},
                                          {6, "5"},
                                          {7, kEnd}})},
              0, 0, {"if"}),
        Lines("a hex number goes on through the letters after 0x",
              {L("0xAB 0xfe.", {{6, "0xAB"}, {7, " "}, {6, "0xfe."}, {7, kEnd}})}),
        Lines("a '#' in a carried comment hides its end",
              {L("/* a", {{2, "/* a"}, {7, kEnd}}), L("b # c */ d", {{2, "b # c */ d"}, {7, kEnd}}),
               L("e */ f", {{2, "e */"}, {7, " f" + kEnd}})}),
        Lines("a quote after a backslash outside a string opens it and is then escaped",
              {L("\\\"\"x", {{7, "\\"}, {14, "\"\"x"}, {7, kEnd}})}, 1),
        Lines("empty and null lines leave an open comment open",
              {L("/* a", {{2, "/* a"}, {7, kEnd}}), L("", {{15, kMarker}, {7, kEnd}}, 1),
               L(nullptr, {{7, kEnd}}), L("b */", {{2, "b */"}, {7, kEnd}})}),
        Lines("end-of-line marker", {L("a", {{7, "a"}, {15, kMarker}, {7, kEnd}}, 1)}),
        Lines("an operator-start keyword needs no boundary after it",
              {L("&&b", {{11, "&&"}, {7, "b" + kEnd}})}, 0, 0, {"&&"}),
        Lines("a hash keyword always needs one, whatever it starts with",
              {L("&&b &&", {{7, "&&b "}, {13, "&&"}, {7, kEnd}})}, 0, 0, {"#&&"}),
        Lines("the first entry that matches wins, not the longest",
              {L("&& x", {{11, "&&"}, {7, " x" + kEnd}})}, 0, 0, {"&", "#&&"}),
        Lines("null, empty and lone '#' entries are skipped",
              {L(" if x", {{7, " "}, {11, "if"}, {7, " x" + kEnd}})}, 0, 0,
              {nullptr, "", "#", "if"}),
        {"the background reaches operators and keywords only",
         {"if", "#define"},
         {L("if + \"s\" define 1", {{27, "if"},
                                    {7, " "},
                                    {27, "+"},
                                    {7, " "},
                                    {14, "\"s\""},
                                    {7, " "},
                                    {29, "define"},
                                    {7, " "},
                                    {6, "1"},
                                    {7, kEnd}})},
         0,
         0,
         11,
         16,
         14},
    };
    // ResetFake clears highlightState for each case; only fake.runs is cleared for each line, so
    // each line's runs are compared alone while the string and comment state flows on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFake();
        for (const Line& line : c.lines) {
            fake.runs.clear();
            Highlight(c, line);
            EXPECT_EQ(Describe(fake.runs), Describe(line.runs))
                << Visible(line.text ? line.text : "");
        }
        EXPECT_EQ(highlightState.inString, c.inString);
        EXPECT_EQ(highlightState.inComment, c.inComment);
        // Every case must leave the attribute back at the fake's default 7.
        EXPECT_EQ(fake.attribute, 7);
    }
}

// An open string is left behind, the attribute is set to 31 and the recordings are emptied. A
// reset (mode 1) must then return 0, clear both flags, make no platform call and write nothing, so
// the attribute stays 31.
TEST(HighlightLine, ResetClearsTheStateAndTouchesNothing) {
    ResetFake();
    HighlightLine(0, nullptr, 0, "\"open", 0, 11, 0, 14);
    SetTextAttribute(31);
    fake.calls.clear();
    fake.output.clear();
    EXPECT_EQ(HighlightLine(1, nullptr, 0, "ignored", 1, 15, 0, 14), 0);
    EXPECT_EQ(highlightState.inString, 0);
    EXPECT_EQ(highlightState.inComment, 0);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.output.empty());
    EXPECT_EQ(fake.attribute, 31);
}

// The list handed with a count of 0 or less lies on a page that cannot be read: a look at it
// ends the test with a fault.
TEST(HighlightLine, AListWithCountZeroIsNotRead) {
    // A PROT_NONE page faults on any read, so the test crashes if HighlightLine looks at the list;
    // "if" must then stay uncoloured, as with no keywords.
    long pageSize = sysconf(_SC_PAGESIZE);
    void* page =
        mmap(nullptr, static_cast<size_t>(pageSize), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const char* const* unreadable = static_cast<const char* const*>(page);
    for (int count : {0, -1}) {
        ResetFake();
        HighlightLine(0, unreadable, count, "if x", 0, 11, 0, 14);
        EXPECT_EQ(Describe(fake.runs), Describe({{7, "if x" + kEnd}})) << count;
    }
    munmap(page, static_cast<size_t>(pageSize));
}

namespace {

struct Written {
    char byte;
    WORD attribute;
};

// The bytes as the line wrote them, each with its attribute, and with the CR that the text-mode
// stream puts before every LF taken out again.
std::vector<Written> WrittenBytes() {
    std::vector<Written> bytes;
    for (const auto& run : fake.runs)
        for (char c : run.second)
            bytes.push_back({c, run.first});
    std::vector<Written> untranslated;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Only a CR right before an LF is dropped, so the stream's "\r\r\n" for a raw CR LF comes
        // back as "\r\n", and a lone CR stays.
        if (bytes[i].byte == '\r' && i + 1 < bytes.size() && bytes[i + 1].byte == '\n')
            continue;
        untranslated.push_back(bytes[i]);
    }
    return untranslated;
}

const WORD kStringColour = 14; // no other element of the random lines uses it
// The attribute that the table's comment runs use.
const WORD kCommentColour = 2;

// Whether the input bytes from i on can be laid onto the written bytes from j on, each input
// byte exactly once: written unchanged (a raw CR or LF never in the string colour), a CR or LF
// written as an escape pair in the string colour, or a CR dropped right after line-comment text
// that began with a '#' and holds no CR. A small search, since a CR may fit more than one way.
bool Fits(const std::string& in, size_t i, const std::vector<Written>& out, size_t j,
          std::vector<std::vector<char>>& seen) {
    if (i == in.size())
        return j == out.size();
    // Every recursive step raises i, so the search has no cycles, and a success returns at once up
    // the whole chain. A pair met again has therefore already failed. This caps the work at
    // (in.size()+1) x (out.size()+1) pairs.
    char& visited = seen[i][j];
    if (visited)
        return false;
    visited = 1;
    char c = in[i];
    bool lineBreak = c == '\r' || c == '\n';
    // The byte is written unchanged; a raw CR or LF in the string colour cannot be right, since
    // inside a string it is escaped.
    if (j < out.size() && out[j].byte == c && !(lineBreak && out[j].attribute == kStringColour) &&
        Fits(in, i + 1, out, j + 1, seen))
        return true;
    // An escape pair: a backslash, then r or n, both in the string colour.
    if (lineBreak && j + 1 < out.size() && out[j].byte == '\\' &&
        out[j + 1].byte == (c == '\r' ? 'r' : 'n') && out[j].attribute == kStringColour &&
        out[j + 1].attribute == kStringColour && Fits(in, i + 1, out, j + 2, seen))
        return true;
    // A dropped CR: walk back over comment-coloured bytes holding no CR or '#' to find the byte
    // that opened the comment. For out "# x" in colour 2 and j = 3, k stops at 1 with out[0] ==
    // '#', so the CR may be skipped: i moves on and j stays.
    if (c == '\r' && j > 0) {
        size_t k = j;
        while (k > 0 && out[k - 1].attribute == kCommentColour && out[k - 1].byte != '\r' &&
               out[k - 1].byte != '#')
            --k;
        bool afterLineComment =
            k > 0 && out[k - 1].byte == '#' && out[k - 1].attribute == kCommentColour;
        if (afterLineComment && Fits(in, i + 1, out, j, seen))
            return true;
    }
    return false;
}

} // namespace

// Random lines from an alphabet rich in the characters the rules act on (without the letters r
// and n, so that an escape pair cannot be mistaken for text), with random keyword lists.
TEST(HighlightLine, WritesEveryByteOnceAndEndsInTheNormalAttribute) {
    const std::string alphabet = "#/*\"\\$ {}()[];+-=<>&|._:x1a0fi\r\n\xB0";
    // Mixes plain, hash, operator-start and '$' entries with null, empty and lone '#' ones, which
    // the highlighter must skip.
    const char* const pool[] = {"if", "#if", "&&", "|", "x1", "#", "", nullptr, "a.b", "_x", "$x"};
    // A fixed seed makes a failing round reproducible from its round number.
    std::mt19937 random(20180414);
    ResetFake();
    // The fake is reset only once, so the string and comment state runs on from round to round, as
    // between the lines of a file.
    for (int round = 0; round < 3000; ++round) {
        std::string line;
        size_t length = random() % 24;
        for (size_t i = 0; i < length; ++i)
            line += alphabet[random() % alphabet.size()];
        std::vector<const char*> keywords;
        for (size_t i = random() % 4; i > 0; --i)
            keywords.push_back(pool[random() % (sizeof pool / sizeof pool[0])]);
        int markLineEnd = static_cast<int>(random() % 2);
        // One round in ten resets first, so lines also start from a cleared state.
        if (random() % 10 == 0)
            HighlightLine(1, nullptr, 0, nullptr, 0, 0, 0, 0);
        // Kept to check that an empty line leaves the state as it was.
        HighlightState before = highlightState;

        fake.runs.clear();
        HighlightLine(0, keywords.data(), static_cast<int>(keywords.size()), line.c_str(),
                      markLineEnd, 11, 0, kStringColour);

        SCOPED_TRACE("line '" + Visible(line) + "' round " + std::to_string(round));
        std::vector<Written> out = WrittenBytes();
        std::vector<Written> ending;
        if (markLineEnd)
            ending = {{'\x11', 15}, {'\xD9', 15}};
        ending.push_back({'\r', 7});
        ending.push_back({'\n', 7});
        // Guards the index arithmetic below, which would wrap if the output were shorter than the
        // ending.
        ASSERT_GE(out.size(), ending.size());
        for (size_t i = 0; i < ending.size(); ++i) {
            const Written& w = out[out.size() - ending.size() + i];
            ASSERT_EQ(w.byte, ending[i].byte);
            ASSERT_EQ(w.attribute, ending[i].attribute);
        }
        out.resize(out.size() - ending.size());
        // One visited flag for each pair of input and output positions, the end positions
        // included.
        std::vector<std::vector<char>> seen(line.size() + 1, std::vector<char>(out.size() + 1));
        ASSERT_TRUE(Fits(line, 0, out, 0, seen)) << Describe(fake.runs);
        ASSERT_EQ(fake.attribute, 7);
        // A line never leaves both a string and a comment open.
        ASSERT_FALSE(highlightState.inString && highlightState.inComment);
        if (line.empty()) {
            ASSERT_EQ(highlightState.inString, before.inString);
            ASSERT_EQ(highlightState.inComment, before.inComment);
        }
    }
}
