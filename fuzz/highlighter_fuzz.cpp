// The keyword highlighter on the recording fake console: a keyword list and a run of lines from
// the input, with the string and comment state carried from line to line and reset at random
// points, as the pager does. The list, its entries and every line are heap blocks of exactly
// their size, so a read past one is an AddressSanitizer report.
//
// Input: a count of keywords (-1 to 6), the three attributes, the entries, then lines. Each line
// is a control byte (bit 0: a reset call first; bit 1: mark the line end; bit 2: an empty line
// given as null) and the line's bytes.
#include "console/highlighter.h"

#include "tests/unit/fake_platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "highlighter invariant broken: %s\n", what);
        std::abort();
    }
}

char* HeapText(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    return block;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The line's bytes with everything that the highlighter may legitimately change taken out: line
// breaks, which a string shows as the escapes "\r" and "\n" and a line comment drops at its CR.
std::string WithoutLineBreaks(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\\' && c != 'r' && c != 'n')
            kept += c;
    }
    return kept;
}

// What the stream passed on, less the CR that its text mode put before every LF.
std::string Written(const std::string& output) {
    std::string written;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')
            continue;
        written += output[i];
    }
    return written;
}

struct Call {
    const char* const* keywords;
    int keywordCount;
    WORD keywordAttribute, backgroundAttribute, stringAttribute;
};

void Reset(const Call& call) {
    std::size_t calls = fake.calls.size();
    WORD attribute = fake.attribute;
    Check(HighlightLine(1, call.keywords, call.keywordCount, "x", 1, 1, 2, 3) == 0, "result");
    Check(fake.calls.size() == calls && fake.attribute == attribute,
          "the reset wrote or changed the attribute");
    Check(highlightState.inString == 0 && highlightState.inComment == 0, "the reset kept state");
}

void Line(const Call& call, const std::string& bytes, int markLineEnd, bool asNull) {
    char* text = asNull ? nullptr : HeapText(bytes);
    HighlightState before = highlightState;
    std::size_t outputBefore = fake.output.size();
    std::size_t callsBefore = fake.calls.size();

    Check(HighlightLine(0, call.keywords, call.keywordCount, text, markLineEnd,
                        call.keywordAttribute, call.backgroundAttribute, call.stringAttribute) == 0,
          "result");

    // Every line ends in the normal attribute and then "\r\n" (CR CR LF through the text-mode
    // stream), whatever state it leaves open.
    Check(fake.attribute == 7, "the line does not end in the normal attribute");
    Check(fake.calls.size() >= callsBefore + 2 &&
              fake.calls[fake.calls.size() - 2] == "attribute 7" &&
              fake.calls.back() == "stream \r\r\n",
          "the line does not end with the normal attribute and \\r\\n");
    Check(!(highlightState.inString && highlightState.inComment),
          "inside a string and a comment at once");

    std::string output = fake.output.substr(outputBefore);
    std::string marker = markLineEnd ? "\x11\xD9" : "";
    Check(EndsWith(output, marker + "\r\r\n"), "the line end");
    std::string line = asNull ? std::string() : bytes.substr(0, bytes.find('\0'));
    std::string shown = Written(output.substr(0, output.size() - marker.size() - 3));
    if (line.empty()) {
        Check(shown.empty(), "an empty line wrote text");
        Check(highlightState.inString == before.inString &&
                  highlightState.inComment == before.inComment,
              "an empty line changed the state");
    }
    // Each byte of the line is written once and in order; only line breaks change form.
    Check(WithoutLineBreaks(shown) == WithoutLineBreaks(line), "the line's text was altered");
    std::free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ResetFake();
    FuzzedDataProvider input(data, size);

    int keywordCount = input.ConsumeIntegralInRange(-1, 6);
    Call call = {};
    call.keywordCount = keywordCount;
    call.keywordAttribute = input.ConsumeIntegral<std::uint8_t>();
    call.backgroundAttribute = static_cast<WORD>(input.ConsumeIntegral<std::uint8_t>() & 0xF0);
    call.stringAttribute = input.ConsumeIntegral<std::uint8_t>();

    // A list of no entries is a block of no room at all: the highlighter may not read it.
    std::size_t entries = keywordCount > 0 ? static_cast<std::size_t>(keywordCount) : 0;
    const char** keywords = static_cast<const char**>(std::malloc(sizeof(char*) * entries));
    std::vector<char*> owned;
    for (std::size_t i = 0; i < entries; ++i) {
        std::string entry = input.ConsumeRandomLengthString(12);
        bool null = entry == "\x7f";
        owned.push_back(null ? nullptr : HeapText(entry));
        keywords[i] = owned.back();
    }
    call.keywords = keywordCount < 0 && input.ConsumeBool() ? nullptr : keywords;

    while (input.remaining_bytes() > 0) {
        std::uint8_t control = input.ConsumeIntegral<std::uint8_t>();
        if (control & 1)
            Reset(call);
        std::string line = input.ConsumeRandomLengthString(256);
        Line(call, line, (control & 2) != 0, (control & 4) != 0 && line.empty());
    }

    for (char* entry : owned)
        std::free(entry);
    std::free(keywords);
    return 0;
}
