// The text routines against a plain model, on buffers sized exactly as each routine's contract
// says the caller must size them: one byte written or read past a buffer is an AddressSanitizer
// report. A source that a count bounds is handed over without a terminator whenever the count
// stops the routine first, since the routine must not look beyond the count.
#include "console/text.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "text invariant broken: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds)
        Fail(what);
}

// The text as the routines see it: up to its first NUL.
std::string AsText(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

// A heap copy of size bytes of text, without a terminator of its own.
// The sanitizer's allocator gives a distinct, inaccessible block for size 0.
char* HeapBytes(const std::string& text, std::size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    Check(block != nullptr, "no memory");
    if (size > 0)
        std::memcpy(block, text.data(), size);
    return block;
}

char* HeapText(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

// The source of a bounded copy or append: cut to count bytes, unterminated, when the count ends
// the copy before the text does.
char* BoundedSource(const std::string& bytes, std::int32_t count) {
    std::string text = AsText(bytes);
    if (count <= 0)
        return HeapBytes(text, 0);
    if (static_cast<std::size_t>(count) <= text.size())
        return HeapBytes(text, static_cast<std::size_t>(count));
    return HeapText(bytes);
}

std::size_t Taken(const std::string& bytes, std::int32_t count) {
    return count <= 0 ? 0 : std::min(AsText(bytes).size(), static_cast<std::size_t>(count));
}

const char kGarbage = '\x5a';

void FuzzCopyText(FuzzedDataProvider& input) {
    std::string source = input.ConsumeRandomLengthString(64);
    std::int32_t count = input.ConsumeIntegralInRange<std::int32_t>(-3, 80);
    int nulls = input.ConsumeIntegralInRange(0, 2);
    if (nulls == 1) {
        Check(CopyText(nullptr, source.c_str(), count) == nullptr, "CopyText to null");
        return;
    }
    std::size_t n = Taken(source, count);
    char* destination = static_cast<char*>(std::malloc(n + 1));
    std::memset(destination, kGarbage, n + 1);
    if (nulls == 2) {
        Check(CopyText(destination, nullptr, count) == destination, "CopyText result");
        Check(std::count(destination, destination + n + 1, kGarbage) ==
                  static_cast<std::ptrdiff_t>(n + 1),
              "CopyText from null wrote");
    } else {
        char* from = BoundedSource(source, count);
        Check(CopyText(destination, from, count) == destination, "CopyText result");
        Check(std::string(destination) == AsText(source).substr(0, n), "CopyText text");
        std::free(from);
    }
    std::free(destination);
}

void FuzzAppendText(FuzzedDataProvider& input) {
    std::string start = AsText(input.ConsumeRandomLengthString(32));
    std::string source = input.ConsumeRandomLengthString(64);
    std::int32_t count = input.ConsumeIntegralInRange<std::int32_t>(-3, 80);
    bool nullSource = input.ConsumeBool();
    std::size_t n = nullSource ? 0 : Taken(source, count);
    char* destination = static_cast<char*>(std::malloc(start.size() + n + 1));
    std::memcpy(destination, start.c_str(), start.size() + 1);
    char* from = nullSource ? nullptr : BoundedSource(source, count);
    AppendText(destination, from, count);
    Check(std::string(destination) == start + AsText(source).substr(0, n), "AppendText text");
    AppendText(nullptr, from, count); // nothing to append to: nothing happens
    std::free(from);
    std::free(destination);
}

void FuzzCharPosition(FuzzedDataProvider& input) {
    std::string bytes = input.ConsumeRandomLengthString(64);
    char c = input.ConsumeIntegral<char>();
    char* text = HeapText(bytes);
    std::string seen = AsText(bytes);
    std::size_t at = c == '\0' ? std::string::npos : seen.find(c);
    std::int32_t expected = at == std::string::npos ? 0 : static_cast<std::int32_t>(at + 1);
    Check(CharPosition(text, c) == expected, "CharPosition");
    Check(CharPosition(nullptr, c) == 0, "CharPosition of null");

    std::int16_t isOperator = !seen.empty() && std::strchr("+-/*%!~&|^<>?=", seen[0]) ? 1 : 0;
    Check(StartsWithOperator(text) == isOperator, "StartsWithOperator");
    Check(StartsWithOperator(nullptr) == 0, "StartsWithOperator of null");
    std::free(text);
}

void FuzzTrimTrailing(FuzzedDataProvider& input) {
    std::string bytes = input.ConsumeRandomLengthString(64);
    std::string setBytes = input.ConsumeRandomLengthString(8);
    bool nullSet = input.ConsumeBool();
    std::string expected = AsText(bytes);
    std::string set = AsText(setBytes);
    if (!nullSet) {
        while (!expected.empty() && set.find(expected.back()) != std::string::npos)
            expected.pop_back();
    }
    char* text = HeapText(bytes);
    char* setText = nullSet ? nullptr : HeapText(setBytes);
    Check(TrimTrailing(text, setText) == text, "TrimTrailing result");
    Check(std::string(text) == expected, "TrimTrailing text");
    Check(TrimTrailing(nullptr, setText) == nullptr, "TrimTrailing of null");
    std::free(setText);
    std::free(text);
}

// A growable text carried through the whole input, as the probe's receive loop would grow it.
struct Growing {
    char* text = nullptr;
    std::string model;
};

void FuzzGrowText(FuzzedDataProvider& input, Growing* growing) {
    bool nullAdd = input.ConsumeIntegralInRange(0, 7) == 0;
    std::string bytes = input.ConsumeRandomLengthString(64);
    std::int32_t limit = input.ConsumeIntegralInRange<std::int32_t>(-2, 70);
    char* before = growing->text;
    if (nullAdd) {
        Check(GrowText(&growing->text, nullptr, limit) == before, "GrowText of null");
        Check(growing->text == before, "GrowText of null moved the text");
        return;
    }
    std::string text = AsText(bytes);
    char* add = limit > 0 && static_cast<std::size_t>(limit) <= text.size()
                    ? HeapBytes(text, static_cast<std::size_t>(limit))
                    : HeapText(bytes);
    growing->model += limit > 0 ? text.substr(0, static_cast<std::size_t>(limit)) : text;
    char* result = GrowText(&growing->text, add, limit);
    std::free(add);
    Check(result == growing->text && result != nullptr, "GrowText result");
    Check(std::string(result) == growing->model, "GrowText text");
    Check(__sanitizer_get_allocated_size(result) == growing->model.size() + 1,
          "GrowText block is not an exact fit");
}

void FuzzFreeTextList(FuzzedDataProvider& input) {
    int size = input.ConsumeIntegralInRange(0, 8);
    std::int32_t count = input.ConsumeIntegralInRange<std::int32_t>(-2, size);
    char** list = nullptr;
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        FreeTextList(&list, count);
        Check(list == nullptr, "FreeTextList of a null list");
        return;
    }
    list = static_cast<char**>(std::malloc(sizeof(char*) * static_cast<std::size_t>(size)));
    std::vector<char*> entries;
    for (int i = 0; i < size; ++i) {
        char* entry = input.ConsumeBool() ? nullptr : HeapText(input.ConsumeRandomLengthString(16));
        entries.push_back(entry);
        list[i] = entry;
    }
    FreeTextList(&list, count);
    Check(list == nullptr, "FreeTextList left the list");
    // Entries past the count are still the caller's; LeakSanitizer reports any of the first
    // count that the routine did not release.
    for (int i = std::max(count, 0); i < size; ++i)
        std::free(entries[static_cast<std::size_t>(i)]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Growing growing;
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0:
            FuzzCopyText(input);
            break;
        case 1:
            FuzzAppendText(input);
            break;
        case 2:
            FuzzCharPosition(input);
            break;
        case 3:
            FuzzTrimTrailing(input);
            break;
        case 4:
            FuzzGrowText(input, &growing);
            break;
        default:
            FuzzFreeTextList(input);
            break;
        }
    }
    std::free(growing.text);
    return 0;
}
