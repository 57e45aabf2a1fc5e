// Table tests of the POSIX console layer's pure translations: console attribute -> SGR
// rendition, VT keyboard bytes -> key codes, text-mode output (LF -> CR LF), and the wait for a
// terminal's answer to a cursor query.
#include "platform/posix/text_mode.h"
#include "platform/posix/vt_host/key_decoder.h"
#include "platform/posix/vt_host/report_wait.h"
#include "platform/posix/vt_host/sgr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- Attribute -> SGR ---------------------------------------------------------------------

struct SgrCase {
    unsigned attribute;
    const char* sgr;
};

const SgrCase kSgrCases[] = {
    {0x07, "\x1b[0m"},        // the normal attribute: the terminal's own colours
    {0x00, "\x1b[0;30m"},     // black on the normal background
    {0x01, "\x1b[0;34m"},     // Windows blue is ANSI 4
    {0x02, "\x1b[0;32m"},     // green stays
    {0x04, "\x1b[0;31m"},     // Windows red is ANSI 1
    {0x03, "\x1b[0;36m"},     // blue + green = cyan
    {0x06, "\x1b[0;33m"},     // red + green = yellow
    {0x08, "\x1b[0;90m"},     // intensity alone: bright black
    {0x0B, "\x1b[0;96m"},     // the highlighter's keywords
    {0x0E, "\x1b[0;93m"},     // the highlighter's strings
    {0x0F, "\x1b[0;97m"},     // bright white on the normal background
    {0x10, "\x1b[0;30;44m"},  // black on blue
    {0x1F, "\x1b[0;97;44m"},  // the banner bar
    {0x17, "\x1b[0;44m"},     // normal foreground on blue
    {0x70, "\x1b[0;30;47m"},  // the pager's end marker
    {0x7F, "\x1b[0;97;47m"},  // the header bar on grey
    {0x87, "\x1b[0;100m"},    // bright black background
    {0x4C, "\x1b[0;91;41m"},  // bright red on red
    {0xC1, "\x1b[0;34;101m"}, // blue on bright red
    {0xFF, "\x1b[0;97;107m"}, // the longest
    {0x0107, "\x1b[0m"},      // bits above the background are not colours
    {0xF01F, "\x1b[0;97;44m"},
};

TEST(AttributeSgr, GivesTheRenditionOfEachListedAttribute) {
    for (const SgrCase& c : kSgrCases)
        EXPECT_EQ(std::string(c.sgr), AttributeSgr(static_cast<std::uint16_t>(c.attribute)).text)
            << "attribute 0x" << std::hex << c.attribute;
}

// The Windows colour that an ANSI colour index shows: ANSI red=1, green=2, blue=4.
const unsigned kWindowsColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Reads a rendition back into the attribute it shows; -1 when it is not one reset-first SGR
// sequence of colour parameters, each colour given at most once.
int ShownAttribute(const std::string& sgr) {
    if (sgr.compare(0, 3, "\x1b[0") != 0 || sgr.back() != 'm')
        return -1;
    int foreground = 7;
    int background = 0;
    bool foregroundSeen = false;
    bool backgroundSeen = false;
    std::string parameters = sgr.substr(3, sgr.size() - 4);
    for (size_t at = 0; at < parameters.size();) {
        if (parameters[at] != ';')
            return -1;
        size_t end = parameters.find(';', at + 1);
        int n = std::atoi(parameters.substr(at + 1, end - at - 1).c_str());
        at = end == std::string::npos ? parameters.size() : end;
        bool bright = n >= 90;
        int base = bright ? n - 60 : n;
        if (base >= 30 && base <= 37 && !foregroundSeen) {
            foreground = kWindowsColourOfAnsi[base - 30] | (bright ? 8 : 0);
            foregroundSeen = true;
        } else if (base >= 40 && base <= 47 && !backgroundSeen) {
            background = kWindowsColourOfAnsi[base - 40] | (bright ? 8 : 0);
            backgroundSeen = true;
        } else {
            return -1;
        }
    }
    return foreground | background << 4;
}

TEST(AttributeSgr, EveryAttributeShowsItselfInOneResetFirstSequence) {
    for (unsigned attribute = 0; attribute < 256; ++attribute) {
        std::string sgr = AttributeSgr(static_cast<std::uint16_t>(attribute)).text;
        EXPECT_EQ(static_cast<int>(attribute), ShownAttribute(sgr))
            << "attribute " << attribute << " gave " << sgr.substr(1);
        EXPECT_EQ(std::string::npos, sgr.find('\x1b', 1)) << "attribute " << attribute;
    }
}

// ---- VT bytes -> key codes ------------------------------------------------------------------

struct Decoded {
    std::vector<int> keys;
    std::vector<std::pair<int, int>> reports;
};

void Take(const DecodedInput& input, Decoded* out) {
    for (int i = 0; i < input.keyCount; ++i)
        out->keys.push_back(input.keys[i]);
    if (input.reportRow > 0)
        out->reports.push_back({input.reportRow, input.reportColumn});
}

// Feeds bytes in one go, then lets the input pause as it does when no more keys come.
Decoded DecodeThenPause(const std::string& bytes, KeyDecoder* decoder) {
    Decoded out;
    for (unsigned char byte : bytes)
        Take(DecodeKeyByte(decoder, byte), &out);
    Take(DecodeKeyPause(decoder), &out);
    return out;
}

Decoded DecodeThenPause(const std::string& bytes) {
    KeyDecoder decoder = {};
    return DecodeThenPause(bytes, &decoder);
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
};

const std::vector<KeyCase> kKeyTable = {
    {"Up", "\x1b[A", {224, 72}},
    {"Down", "\x1b[B", {224, 80}},
    {"Right", "\x1b[C", {224, 77}},
    {"Left", "\x1b[D", {224, 75}},
    {"Up SS3", "\x1bOA", {224, 72}},
    {"Down SS3", "\x1bOB", {224, 80}},
    {"Right SS3", "\x1bOC", {224, 77}},
    {"Left SS3", "\x1bOD", {224, 75}},
    {"Home", "\x1b[H", {224, 71}},
    {"Home SS3", "\x1bOH", {224, 71}},
    {"Home 1~", "\x1b[1~", {224, 71}},
    {"Home 7~", "\x1b[7~", {224, 71}},
    {"End", "\x1b[F", {224, 79}},
    {"End SS3", "\x1bOF", {224, 79}},
    {"End 4~", "\x1b[4~", {224, 79}},
    {"End 8~", "\x1b[8~", {224, 79}},
    {"PgUp", "\x1b[5~", {224, 73}},
    {"PgDn", "\x1b[6~", {224, 81}},
    {"Insert", "\x1b[2~", {224, 82}},
    {"Delete", "\x1b[3~", {224, 83}},
    {"F1 SS3", "\x1bOP", {0, 59}},
    {"F2 SS3", "\x1bOQ", {0, 60}},
    {"F3 SS3", "\x1bOR", {0, 61}},
    {"F4 SS3", "\x1bOS", {0, 62}},
    {"F1 11~", "\x1b[11~", {0, 59}},
    {"F2 12~", "\x1b[12~", {0, 60}},
    {"F3 13~", "\x1b[13~", {0, 61}},
    {"F4 14~", "\x1b[14~", {0, 62}},
    {"F1 Linux", "\x1b[[A", {0, 59}},
    {"F2 Linux", "\x1b[[B", {0, 60}},
    {"F3 Linux", "\x1b[[C", {0, 61}},
    {"F4 Linux", "\x1b[[D", {0, 62}},
    {"F5", "\x1b[15~", {0, 63}},
    {"F5 Linux", "\x1b[[E", {0, 63}},
    {"F6", "\x1b[17~", {0, 64}},
    {"F7", "\x1b[18~", {0, 65}},
    {"F8", "\x1b[19~", {0, 66}},
    {"F9", "\x1b[20~", {0, 67}},
    {"F10", "\x1b[21~", {0, 68}},
    {"F11", "\x1b[23~", {224, 133}},
    {"F12", "\x1b[24~", {224, 134}},
    {"Esc", "\x1b", {27}},
    // Modifiers do not change the key.
    {"Ctrl+Up", "\x1b[1;5A", {224, 72}},
    {"Shift+End", "\x1b[1;2F", {224, 79}},
    {"Ctrl+PgDn", "\x1b[6;5~", {224, 81}},
    {"Shift+F1", "\x1b[1;2P", {0, 59}},
    {"Ctrl+F3 without a pending query", "\x1b[1;5R", {0, 61}},
    {"Shift+F5", "\x1b[15;2~", {0, 63}},
    {"Ctrl+Up SS3", "\x1bO5A", {224, 72}},
    {"Ctrl+F1 SS3", "\x1bO1;5P", {0, 59}},
    // Keys that carry a character; Backspace and Ctrl+@ as a Windows key read gives them.
    {"letter", "q", {'q'}},
    {"Enter", "\r", {13}},
    {"Enter through the terminal's CR to LF mapping", "\n", {13}},
    {"Tab", "\t", {9}},
    {"Backspace", "\x7f", {8}},
    {"Ctrl+@", std::string(1, '\0'), {0, 3}},
    {"8-bit character", "\xe9", {0xe9}},
    // Unknown or foreign sequences are swallowed whole; the key after them comes through.
    {"unknown tilde number", "\x1b[99~q", {'q'}},
    {"private answer", "\x1b[?1;2cq", {'q'}},
    {"bracketed paste marker", "\x1b[200~q", {'q'}},
    {"intermediate byte", "\x1b[1 qq", {'q'}},
    {"Shift+Tab", "\x1b[Zq", {'q'}},
    {"unknown SS3", "\x1bOxq", {'q'}},
    {"unknown Linux", "\x1b[[Zq", {'q'}},
    {"numbered arrow", "\x1b[3Aq", {'q'}},
    {"cursor report nobody awaits", "\x1b[1;1Rq", {'q'}},
    {"cursor report nobody asked for", "\x1b[12;40Rq", {'q'}},
    // 2^32 + 6: a number that wrapped would be PgDn.
    {"overlong tilde number", "\x1b[4294967302~q", {'q'}},
    {"endless parameters",
     "\x1b[" + std::string(5000, '9') + ";" + std::string(5000, '1') + "~q",
     {'q'}},
    // Sequences back to back and Esc among them.
    {"two keys", "\x1b[A\x1b[6~", {224, 72, 224, 81}},
    {"Esc twice", "\x1b\x1b", {27, 27}},
    {"Esc then Up", "\x1b\x1b[A", {27, 224, 72}},
    {"Alt+x", "\x1bx", {27, 'x'}},
    {"Alt+Ctrl+@", std::string("\x1b\0", 2), {27, 0, 3}},
    // A sequence cut off by a byte that cannot continue it is dropped; the byte counts.
    {"cut by Enter", "\x1b[1\r", {13}},
    {"cut by ESC", "\x1b[5\x1b[6~", {224, 81}},
    {"SS3 cut by Enter", "\x1bO\r", {13}},
    // A sequence that stops short before the pause is dropped whole.
    {"CSI alone", "\x1b[", {}},
    {"SS3 alone", "\x1bO", {}},
    {"modifier cut short", "\x1b[1;5", {}},
    {"Linux prefix alone", "\x1b[[", {}},
};

TEST(KeyDecoder, GivesTheKeyCodesOfEachSequence) {
    for (const KeyCase& c : kKeyTable) {
        Decoded out = DecodeThenPause(c.bytes);
        EXPECT_EQ(c.keys, out.keys) << c.name;
        EXPECT_TRUE(out.reports.empty()) << c.name;
    }
}

// Terminals (and the network between) may deliver a sequence in pieces: nothing is delivered
// until it is complete, wherever it was cut.
TEST(KeyDecoder, WaitsForTheRestOfASplitSequence) {
    const std::string sequences[] = {"\x1b[6~", "\x1bOP", "\x1b[1;5A", "\x1b[[E", "\x1b[24~"};
    for (const std::string& sequence : sequences) {
        std::vector<int> whole = DecodeThenPause(sequence).keys;
        for (size_t cut = 1; cut < sequence.size(); ++cut) {
            KeyDecoder decoder = {};
            Decoded out;
            for (unsigned char byte : sequence.substr(0, cut))
                Take(DecodeKeyByte(&decoder, byte), &out);
            EXPECT_TRUE(out.keys.empty()) << sequence.substr(1) << " cut at " << cut;
            EXPECT_TRUE(KeyDecoderMidSequence(decoder)) << sequence.substr(1) << " cut at " << cut;
            for (unsigned char byte : sequence.substr(cut))
                Take(DecodeKeyByte(&decoder, byte), &out);
            EXPECT_EQ(whole, out.keys) << sequence.substr(1) << " cut at " << cut;
            EXPECT_FALSE(KeyDecoderMidSequence(decoder));
        }
    }
}

TEST(KeyDecoder, TellsALoneEscFromASequenceOnlyByThePause) {
    KeyDecoder decoder = {};
    EXPECT_EQ(0, DecodeKeyByte(&decoder, 0x1b).keyCount);
    EXPECT_TRUE(KeyDecoderMidSequence(decoder));
    DecodedInput pause = DecodeKeyPause(&decoder);
    ASSERT_EQ(1, pause.keyCount);
    EXPECT_EQ(27, pause.keys[0]);
    EXPECT_FALSE(KeyDecoderMidSequence(decoder));
    EXPECT_EQ(0, DecodeKeyPause(&decoder).keyCount); // a pause between keys gives nothing
}

struct ReportCase {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
    std::vector<std::pair<int, int>> reports;
};

// While a cursor report is awaited, ESC[row;columnR is the report and not a key; keys that
// arrive around it stay keys.
TEST(KeyDecoder, TakesTheAwaitedCursorReportOutOfTheKeys) {
    const ReportCase cases[] = {
        {"report alone", "\x1b[12;40R", {}, {{12, 40}}},
        {"report at the top left", "\x1b[1;1R", {}, {{1, 1}}},
        {"keys around it", "a\x1b[6~\x1b[25;80Rb", {'a', 224, 81, 'b'}, {{25, 80}}},
        {"Esc just before it", "\x1b\x1b[3;7R", {27}, {{3, 7}}},
        {"only the first report is awaited", "\x1b[2;2R\x1b[1;5R", {0, 61}, {{2, 2}}},
        {"a report without a column is no report", "\x1b[12Rq", {'q'}, {}},
    };
    for (const ReportCase& c : cases) {
        KeyDecoder decoder = {};
        ExpectCursorReport(&decoder);
        Decoded out = DecodeThenPause(c.bytes, &decoder);
        EXPECT_EQ(c.keys, out.keys) << c.name;
        EXPECT_EQ(c.reports, out.reports) << c.name;
        EXPECT_EQ(c.reports.empty() ? 1 : 0, decoder.reportsExpected) << c.name;
    }
}

// ---- Text mode ------------------------------------------------------------------------------

std::string TextModeOf(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Every way the translation can go on this processor: 8-byte words everywhere, SSE2 and AVX2
// where the build and the processor have them.
std::vector<TextModeWay> WaysThatRun() {
    std::vector<TextModeWay> ways;
    for (int way = 0; way < kTextModeWays; ++way) {
        if (TextModeWayRuns(static_cast<TextModeWay>(way)))
            ways.push_back(static_cast<TextModeWay>(way));
    }
    return ways;
}

const char* const kWayNames[] = {"8-byte words", "SSE2", "AVX2"};

// The translation of size bytes at data by way, into an output buffer of exactly the 2 * size
// the contract asks for, so that a write past it is an AddressSanitizer report in the sanitizer
// build.
std::string TranslatedBy(TextModeWay way, const char* data, size_t size) {
    std::vector<char> out(2 * size);
    return std::string(out.data(), ToTextModeBy(way, data, size, out.data()));
}

// Filler for the texts: every byte value but zero and the line feed, so that a text holds line
// feeds exactly where a case puts them.
char Filler(size_t index) {
    char c = static_cast<char>(index * 7 % 251 + 1);
    return c == '\n' ? 'x' : c;
}

// The translation works in blocks of up to 64 bytes with a scalar tail, so the cases put line
// feeds at, around and between block boundaries, in texts that end inside and at the end of a
// block, by every way; and the way ToTextMode takes gives the same.
TEST(TextMode, WritesEachLineFeedAsCrLfAndEveryOtherByteAsItIs) {
    const size_t sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 81, 127, 128, 129, 200, 1000};
    struct Pattern {
        const char* name;
        bool (*lineFeedAt)(size_t index, size_t size);
    };
    const Pattern patterns[] = {
        {"no line feed", [](size_t, size_t) { return false; }},
        {"all line feeds", [](size_t, size_t) { return true; }},
        {"every other byte", [](size_t i, size_t) { return i % 2 == 1; }},
        {"lines of 65", [](size_t i, size_t) { return i % 65 == 64; }},
        {"at block edges", [](size_t i, size_t) { return i % 64 == 0 || i % 64 == 63; }},
        {"first and last", [](size_t i, size_t size) { return i == 0 || i + 1 == size; }},
        {"vector edges", [](size_t i, size_t) { return i % 16 == 15 || i % 17 == 0; }},
    };
    for (const Pattern& pattern : patterns) {
        for (size_t size : sizes) {
            std::string text(size, '\0');
            for (size_t i = 0; i < size; ++i)
                text[i] = pattern.lineFeedAt(i, size) ? '\n' : Filler(i);
            std::vector<char> out(2 * size);
            size_t length = ToTextMode(text.data(), size, out.data());
            EXPECT_EQ(TextModeOf(text), std::string(out.data(), length))
                << pattern.name << ", " << size << " bytes";
            for (TextModeWay way : WaysThatRun())
                EXPECT_EQ(TextModeOf(text), TranslatedBy(way, text.data(), size))
                    << pattern.name << ", " << size << " bytes, " << kWayNames[way];
        }
    }
}

// A block whose only line feed stands in any one of its 64 places, each vector of the block
// taking its turn: a line feed that one vector's test misses is copied as it is. The text is long
// enough for whole blocks, the first of which holds the line feed.
TEST(TextMode, FindsALoneLineFeedInEveryPlaceOfABlock) {
    const size_t size = 200;
    for (size_t at = 0; at < 64; ++at) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i)
            text[i] = i == at ? '\n' : Filler(i);
        for (TextModeWay way : WaysThatRun())
            EXPECT_EQ(TextModeOf(text), TranslatedBy(way, text.data(), size))
                << "line feed at " << at << ", " << kWayNames[way];
    }
}

// Every way against the model, and so against one another, on random texts: of every length up
// to a few blocks and around the sizes the stream and the receives hand over, starting at every
// place of a vector, with line feeds from none to all. A wide way leaves the bytes after its
// last block to the narrower ones, so these seams are where a byte could be lost, doubled or
// misplaced; the widest way reads and writes furthest ahead of where it stands.
TEST(TextMode, EveryWayGivesTheModelsBytesOnRandomTexts) {
    std::mt19937 random(20261213);
    std::vector<size_t> sizes;
    for (size_t size = 0; size <= 300; ++size)
        sizes.push_back(size);
    for (size_t around : {4096, 32768})
        for (size_t size = around - 65; size <= around + 65; size += 13)
            sizes.push_back(size);
    const unsigned lineFeedsIn[] = {0, 2, 8, 65, 256}; // one in n bytes; 0: none
    for (unsigned every : lineFeedsIn) {
        for (size_t size : sizes) {
            size_t start = random() % 32;
            std::string buffer(start + size, '\0');
            for (char& c : buffer)
                c = every != 0 && random() % every == 0 ? '\n' : static_cast<char>(random() % 256);
            const char* text = buffer.data() + start;
            std::string expected = TextModeOf(std::string(text, size));
            for (TextModeWay way : WaysThatRun())
                ASSERT_EQ(expected, TranslatedBy(way, text, size))
                    << kWayNames[way] << ", " << size << " bytes from " << start
                    << ", a line feed in " << every;
        }
    }
}

// A CR already before a line feed gets another, as the Windows runtime does; no other byte,
// the zero byte among them, is touched.
TEST(TextMode, LeavesCarriageReturnsAndZeroBytesAlone) {
    const std::string text("220 ready\r\n\0\r\r\n\x0a\xff\x8a\x0d", 19);
    std::vector<char> out(2 * text.size());
    size_t length = ToTextMode(text.data(), text.size(), out.data());
    EXPECT_EQ(std::string("220 ready\r\r\n\0\r\r\r\n\r\n\xff\x8a\x0d", 22),
              std::string(out.data(), length));
}

// ---- The wait for an answer ----------------------------------------------------------------

struct AllowanceCase {
    long longestRoundTripMs;
    long allowanceMs;
};

const AllowanceCase kAllowanceCases[] = {
    {0, kAnswerFloorMs},                        // no answer yet
    {-1, kAnswerFloorMs},  {1, kAnswerFloorMs}, // this machine
    {230, kAnswerFloorMs},                      // 100 ms each way, and the relay
    {500, kAnswerFloorMs},                      // 250 ms each way: three round trips are the floor
    {600, 1800},                                // beyond it, three round trips
    {1000, 3000},          {1666, 4998},
    {1700, kAnswerCapMs}, // and never more than the cap
    {3000, kAnswerCapMs},  {1000000000, kAnswerCapMs},
};

TEST(AnswerAllowance, GrowsWithTheLongestRoundTripBetweenFloorAndCap) {
    for (const AllowanceCase& c : kAllowanceCases)
        EXPECT_EQ(c.allowanceMs, AnswerAllowanceMs(c.longestRoundTripMs))
            << "round trip " << c.longestRoundTripMs << " ms";
}

} // namespace
