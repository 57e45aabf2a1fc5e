#include "platform/posix/vt_host/sgr.h"

#include "platform/palette.h"

#include <cstdio>

namespace {

// The terminal's own colours stand for the console's normal attribute.
const unsigned kNormalForeground = kNormalAttribute & 0x0F;
const unsigned kNormalBackground = (kNormalAttribute >> 4) & 0x0F;
const unsigned kIntensity = 8;

// Windows blue=1 / red=4 become ANSI red=1 / blue=4; green stays.
unsigned AnsiColour(unsigned windowsColour) {
    return (windowsColour & 2) | ((windowsColour & 1) << 2) | ((windowsColour & 4) >> 2);
}

// The SGR number for a 4-bit Windows colour on the given base (30 foreground, 40 background);
// the intensity bit moves it to the bright range, 60 higher.
unsigned SgrColour(unsigned colour, unsigned base) {
    unsigned bright = (colour & kIntensity) != 0 ? 60 : 0;
    return base + bright + AnsiColour(colour & 7);
}

} // namespace

SgrText AttributeSgr(std::uint16_t attribute) {
    unsigned foreground = attribute & 0x0F;
    unsigned background = (attribute >> 4) & 0x0F;
    SgrText sgr = {};
    int used = std::snprintf(sgr.text, sizeof sgr.text, "\x1b[0");
    if (foreground != kNormalForeground)
        used += std::snprintf(sgr.text + used, sizeof sgr.text - used, ";%u",
                              SgrColour(foreground, 30));
    if (background != kNormalBackground)
        used += std::snprintf(sgr.text + used, sizeof sgr.text - used, ";%u",
                              SgrColour(background, 40));
    std::snprintf(sgr.text + used, sizeof sgr.text - used, "m");
    return sgr;
}
