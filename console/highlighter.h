// Prints one line with syntax colouring: comments, strings, $variables, numbers, brackets,
// operators and keywords. An open string or block comment carries over to the next line.
#pragma once

#include "platform/platform.h"

struct HighlightState {
    int inString;
    int inComment;
};

// One record for the text being shown, all zero at start.
extern HighlightState highlightState;

// With resetState non-zero clears highlightState and returns, writing nothing. Otherwise prints
// lineText, the end-of-line marker when markLineEnd is non-zero, and "\r\n". Always returns 0.
int HighlightLine(int resetState, const char* const* keywords, int keywordCount,
                  const char* lineText, int markLineEnd, WORD keywordAttribute,
                  WORD backgroundAttribute, WORD stringAttribute);
