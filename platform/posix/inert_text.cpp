/*
 * Makes outside text inert for a terminal. RenderInert passes each byte through or swaps it for a
 * glyph via PutGlyph, and in UTF-8 mode InertText carries a character split across calls. A 0xC2
 * is held back, since only the next byte shows whether it encodes a C1 control; FinishInert
 * releases one still held at the end. CleanTitle follows the same rules but drops controls instead
 * of drawing them.
 */
#include "platform/posix/inert_text.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const unsigned char kHeldLead = 0xC2; // U+0080-U+00BF: 0xC2 then 0x80-0xBF

// Code page 437's glyphs for the C0 controls and DEL (index 0x20), and for 0x80-0x9F.
const char* const kC0Glyphs[33] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                   "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                   "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", "⌂"};
const char* const kC1Glyphs[32] = {"Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è",
                                   "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö", "ò",
                                   "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ"};

// True for every C0 control except the five that keep their action, and for DEL.
bool ActsOnTerminal(unsigned char byte) {
    switch (byte) {
    case '\r':
    case '\n':
    case '\t':
    case '\b':
    case '\a':
        return false;
    default:
        return byte < 0x20 || byte == 0x7f;
    }
}

bool IsC1(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9f;
}

std::size_t PutGlyph(const InertText& state, unsigned char byte, char* out) {
    if (!state.utf8) {
        *out = '?';
        return 1;
    }
    // DEL uses index 32 of the C0 table; a byte 0x80-0x9F indexes the C1 table from 0. Without
    // UTF-8 the glyphs cannot be shown, so '?' is written instead.
    const char* glyph = IsC1(byte) ? kC1Glyphs[byte - 0x80] : kC0Glyphs[byte == 0x7f ? 32 : byte];
    std::size_t length = std::strlen(glyph);
    std::memcpy(out, glyph, length);
    return length;
}

// The continuation bytes that a UTF-8 lead byte announces; 0 for a byte that leads nothing.
int ContinuationsAfter(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF)
        return 1;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 2;
    if (byte >= 0xF0 && byte <= 0xF4)
        return 3;
    return 0;
}

std::size_t RenderUtf8Byte(InertText* state, unsigned char byte, char* out) {
    std::size_t used = 0;
    // With 0xC2 held, 0xC2 0x9B becomes one glyph. For 0xC2 0xA9 the held lead is written, then
    // the check below takes 0xA9 as its continuation: two bytes out.
    if (state->leadHeld) {
        state->leadHeld = false;
        if (IsC1(byte))
            return PutGlyph(*state, byte, out); // U+0080-U+009F: the pair is one C1 control
        out[used++] = static_cast<char>(kHeldLead);
        state->continuationsLeft = 1;
    }
    // A byte 0x80-0x9F counts as a continuation only while a lead announced one; otherwise it
    // reaches the C1 glyph below.
    if (state->continuationsLeft > 0 && byte >= 0x80 && byte <= 0xBF) {
        --state->continuationsLeft;
        out[used++] = static_cast<char>(byte);
        return used;
    }
    // Any other byte ends an unfinished character and is read afresh.
    state->continuationsLeft = 0;
    if (byte == kHeldLead) {
        state->leadHeld = true;
        return used;
    }
    if (ActsOnTerminal(byte) || IsC1(byte))
        return used + PutGlyph(*state, byte, out + used);
    state->continuationsLeft = ContinuationsAfter(byte);
    out[used++] = static_cast<char>(byte);
    return used;
}

bool NamesUtf8(const char* value) {
    return value != nullptr &&
           (strcasestr(value, "UTF-8") != nullptr || strcasestr(value, "UTF8") != nullptr);
}

} // namespace

std::size_t RenderInert(InertText* state, const char* text, std::size_t size, char* out) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (state->utf8) {
            used += RenderUtf8Byte(state, byte, out + used);
        } else if (ActsOnTerminal(byte) || IsC1(byte)) {
            used += PutGlyph(*state, byte, out + used);
        } else {
            out[used++] = static_cast<char>(byte);
        }
    }
    return used;
}

// With nothing held, nothing is written.
std::size_t FinishInert(InertText* state, char* out) {
    if (!state->leadHeld)
        return 0;
    state->leadHeld = false;
    *out = static_cast<char>(kHeldLead);
    return 1;
}

std::size_t CleanTitle(const char* title, bool utf8, char* clean, std::size_t limit) {
    std::size_t used = 0;
    for (; title != nullptr && *title != '\0' && used < limit; ++title) {
        unsigned char c = static_cast<unsigned char>(*title);
        // next is read only once c is known not to be NUL, so at worst it is the terminator.
        unsigned char next = static_cast<unsigned char>(title[1]);
        if (utf8 && c == kHeldLead && IsC1(next))
            ++title; // the pair is one C1 control
        else if (c >= 0x20 && c != 0x7f && (utf8 || !IsC1(c)))
            clean[used++] = static_cast<char>(c);
    }
    // The loop can fill all limit bytes, so clean needs room for the NUL after them.
    clean[used] = '\0';
    return used;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set decides, as for the C library.
bool EnvironmentSpeaksUtf8() {
    static const char* const kNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : kNames) {
        const char* value = std::getenv(name);
        // An empty value counts as unset. The first non-empty one alone decides, so LC_ALL=C gives
        // false whatever LANG says.
        if (value != nullptr && value[0] != '\0')
            return NamesUtf8(value);
    }
    return false;
}
