#include "console/highlighter.h"

HighlightState highlightState;

int HighlightLine(int resetState, const char* const*, int, const char*, int, WORD, WORD, WORD) {
    if (resetState)
        highlightState = HighlightState();
    return 0;
}
