// Text from outside (a service's greeting under /E) shown on a terminal as a Windows console
// shows it: bytes that would act on the terminal appear as the glyphs the console draws for
// them instead. Only CR, LF, TAB, BS and BEL keep their action. Every other C0 control, DEL, and
// the C1 controls, both as single bytes and as UTF-8-encoded U+0080-U+009F, become the console's
// code page 437 glyph written in UTF-8 (ESC shows as an arrow), or '?' on a terminal that does
// not speak UTF-8. All other bytes pass unchanged, so UTF-8 text stays readable. A sequence split
// across calls is read as if it came whole.
#pragma once

#include <cstddef>

struct InertText {
    bool utf8;             // the terminal's encoding is UTF-8
    int continuationsLeft; // inside a UTF-8 character: its continuation bytes still to come
    bool leadHeld;         // a 0xC2 held back: with the next byte it may encode a C1 control
};

// Room that RenderInert needs in out for size bytes of text.
constexpr std::size_t InertCapacity(std::size_t size) {
    return 3 * size + 1;
}

// Renders size bytes into out and returns the count written.
std::size_t RenderInert(InertText* state, const char* text, std::size_t size, char* out);

// Lets go of a held byte at the end of the text (it starts no control on its own); returns the
// count written into out (room for one byte).
std::size_t FinishInert(InertText* state, char* out);

// A window title as it may stand inside OSC 2 ... BEL: its printable characters only, at most
// limit bytes, written into clean (room for limit + 1) with a terminating NUL. A control would
// end the sequence early or act on the terminal: C0 and DEL, and the C1 controls, as single
// bytes on a terminal of another encoding (0x9C ends the string there) and UTF-8 encoded on a
// UTF-8 one. Returns the length.
std::size_t CleanTitle(const char* title, bool utf8, char* clean, std::size_t limit);

// Whether the locale settings in the environment choose UTF-8.
bool EnvironmentSpeaksUtf8();
