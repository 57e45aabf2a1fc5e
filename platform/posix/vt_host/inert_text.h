// Text from outside (a service's greeting under /E) shown on a terminal as a Windows console
// shows it: bytes that would act on the terminal appear as the glyphs the console draws for
// them instead. Only CR, LF, TAB, BS and BEL keep their action.
//
// On a UTF-8 terminal one rule covers every byte that is not plain text: every other C0
// control, DEL, a C1 control encoded in UTF-8 (U+0080-U+009F), and each byte that is not part of
// a well-formed UTF-8 character (a stray continuation, a lead byte cut short, an overlong form, a
// surrogate, 0xC0, 0xC1, 0xF5-0xFF) shows as code page 437's glyph for it, written in UTF-8: ESC
// as an arrow, 0xE9 as a theta, as a Windows console shows Latin-1 text. Well-formed characters
// pass unchanged, so UTF-8 text stays readable. A character split across calls is held back
// until its last byte has come.
//
// On a terminal of an 8-bit encoding every byte from 0xA0 up is text; the controls (C0, DEL and
// the single bytes 0x80-0x9F) show as '?', as glyphs cannot be written there.
#pragma once

#include <cstddef>

struct InertText {
    bool utf8;             // the terminal's encoding is UTF-8
    unsigned char held[4]; // the start of a UTF-8 character whose rest has not come yet
    int heldCount;
    int heldNeeded; // the character's length
};

// Room that RenderInert needs in out for size bytes of text (and up to three held back).
constexpr std::size_t InertCapacity(std::size_t size) {
    return 3 * (size + 3);
}

// Renders size bytes into out and returns the count written.
std::size_t RenderInert(InertText* state, const char* text, std::size_t size, char* out);

// Shows the bytes still held at the end of the text, a character that never ended; returns the
// count written into out (room for InertCapacity(0)).
std::size_t FinishInert(InertText* state, char* out);

// A window title as it may stand inside OSC 2 ... BEL: its printable characters only, at most
// limit bytes, written into clean (room for limit + 1) with a terminating NUL. A control would
// end the sequence early or act on the terminal: C0 and DEL, and the C1 controls, as single
// bytes on a terminal of another encoding (0x9C ends the string there) and UTF-8 encoded on a
// UTF-8 one. Returns the length.
std::size_t CleanTitle(const char* title, bool utf8, char* clean, std::size_t limit);

// Whether the terminal is taken to speak UTF-8, from the first of LC_ALL, LC_CTYPE and LANG
// that is set and not empty, as the C library chooses: a locale that names UTF-8 does, any
// other (C and POSIX among them) does not. Without any locale setting, where the C library would
// fall back to ASCII though nothing chose it, the terminal is taken to speak UTF-8, as terminal
// emulators do by default today.
bool LocaleSpeaksUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// LocaleSpeaksUtf8 with the environment's settings.
bool EnvironmentSpeaksUtf8();
