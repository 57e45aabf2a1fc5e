/*
 * Bounded copying, searching, appending, trimming and heap growth for NUL-terminated strings;
 * AppendText writes through CopyText, and StartsWithOperator and TrimTrailing test set membership
 * with CharPosition.
 */
#include "console/text.h"

#include <cstdlib>
#include <cstring>

char* CopyText(char* destination, const char* source, std::int32_t count) {
    if (destination == nullptr)
        return nullptr;
    if (source == nullptr)
        return destination;
    std::int32_t copied = 0;
    while (copied < count && source[copied] != '\0') {
        destination[copied] = source[copied];
        ++copied;
    }
    // The terminator is written even when count is 0 or less, so destination needs room for count
    // plus one characters.
    destination[copied] = '\0';
    return destination;
}

std::int32_t CharPosition(const char* text, char c) {
    if (text == nullptr)
        return 0;
    for (std::int32_t i = 0; text[i] != '\0'; ++i) {
        if (text[i] == c)
            return i + 1;
    }
    return 0;
}

void AppendText(char* destination, const char* source, std::int32_t count) {
    if (destination == nullptr || source == nullptr)
        return;
    // destination must already be terminated and have room for count more characters and a NUL.
    CopyText(destination + std::strlen(destination), source, count);
}

std::int16_t StartsWithOperator(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return 0;
    return CharPosition("+-/*%!~&|^<>?=", text[0]) > 0 ? 1 : 0;
}

char* GrowText(char** text, const char* add, std::int32_t limit) {
    if (add == nullptr)
        return *text;
    // A limit of 0 or less takes all of add; "hello" with limit 3 gives n 3.
    std::size_t n = limit > 0 ? strnlen(add, static_cast<std::size_t>(limit)) : std::strlen(add);
    std::size_t length = *text == nullptr ? 0 : std::strlen(*text);
    char* block = static_cast<char*>(std::realloc(*text, length + n + 1));
    if (block == nullptr) {
        std::free(*text);
        *text = nullptr;
        return nullptr;
    }
    std::memcpy(block + length, add, n);
    block[length + n] = '\0';
    *text = block;
    return block;
}

char* TrimTrailing(char* text, const char* set) {
    if (text == nullptr || text[0] == '\0' || set == nullptr || set[0] == '\0')
        return text;
    std::size_t end = std::strlen(text);
    // Every character of text that is in set can go: "ab \n" with set " \n" leaves "ab".
    while (end > 0 && CharPosition(set, text[end - 1]) > 0)
        --end;
    text[end] = '\0';
    return text;
}

void FreeTextList(char*** list, std::int32_t count) {
    if (*list == nullptr)
        return;
    for (std::int32_t i = 0; i < count; ++i)
        std::free((*list)[i]);
    std::free(*list);
    *list = nullptr;
}
