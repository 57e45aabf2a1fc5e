// Shows a list of lines straight through or page by page, with a header bar, a page prompt
// driven by PgUp, PgDn, Home, End, Up, Down and Esc, and an end screen.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Returns 27 when the user closed the pager with Esc, 0 for a null list or after a listing with
// paged off. The fourth and fifth parameters are accepted and ignored.
std::int32_t PageText(const char* const* lines, std::int32_t lineCount, WORD headerAttribute,
                      int unusedFourth, int unusedFifth, std::int16_t markLineEnd,
                      std::int16_t paged, std::int16_t headerLine, const char* const* keywords,
                      std::int32_t keywordCount);
