// Console attribute -> the one SGR sequence that sets it on a VT terminal.
#pragma once

#include <cstdint>

// Long enough for the longest sequence, ESC[0;97;107m, and its terminator.
struct SgrText {
    char text[16];
};

// Starts from a reset (ESC[0), so no earlier colour leaks into the new one. Windows numbers the
// colour bits blue=1, green=2, red=4 and ANSI red=1, green=2, blue=4, so bits 0 and 2 swap; the
// intensity bit selects the bright ranges 90-97 and 100-107. The normal foreground (grey, 7) and
// the normal background (black, 0) are left to the terminal's own defaults, so the normal
// attribute 7 is a plain reset and the tool looks right on light and dark terminals alike.
// Only the low 8 bits (foreground and background) are looked at.
SgrText AttributeSgr(std::uint16_t attribute);
