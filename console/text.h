// Text routines on NUL-terminated 8-bit strings, part of the console library. Every text
// argument may be null, and the routine then does nothing harmful. GrowText and FreeTextList take
// the address of the caller's holder (a char* or char** that may itself hold null); that address
// must not be null.
//
// AppendText, GrowText and FreeTextList have no caller in the tool: the probe gathered /E's text
// with GrowText until it came to print each chunk as it arrives. They stay, tested, as part of
// the library.
#pragma once

#include <cstdint>

// Copies at most count characters of source and a terminator; returns destination. A null
// source leaves destination untouched.
char* CopyText(char* destination, const char* source, std::int32_t count);

// 1-based position of the first c in text, 0 when there is none (NUL is never found).
std::int32_t CharPosition(const char* text, char c);

// Appends at most count characters of source to the text in destination.
void AppendText(char* destination, const char* source, std::int32_t count);

// 1 when the first character of text is one of "+-/*%!~&|^<>?=", else 0.
std::int16_t StartsWithOperator(const char* text);

// Adds add (up to its first NUL, at most limit characters when limit > 0) to the heap text *text,
// resized to fit exactly. Returns the new *text; null, with the gathered text lost, when the heap
// is exhausted.
char* GrowText(char** text, const char* add, std::int32_t limit);

// Cuts every trailing character of text that occurs in set; returns text.
char* TrimTrailing(char* text, const char* set);

// Releases count heap texts of the list *list and the list itself, and nulls *list.
void FreeTextList(char*** list, std::int32_t count);
