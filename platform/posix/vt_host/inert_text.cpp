#include "platform/posix/vt_host/inert_text.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Code page 437's glyphs for the C0 controls and DEL (index 0x20), and for 0x80-0xFF.
const char* const kLowGlyphs[33] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                    "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                    "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", "⌂"};
const char* const kHighGlyphs[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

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

const unsigned char kC1Lead = 0xC2; // U+0080-U+00BF: 0xC2 then 0x80-0xBF

bool IsC1(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9f;
}

// The glyph for a control (C0, DEL) or for a byte or code point from 0x80 to 0xFF.
std::size_t PutGlyph(unsigned char code, char* out) {
    const char* glyph =
        code >= 0x80 ? kHighGlyphs[code - 0x80] : kLowGlyphs[code == 0x7f ? 32 : code];
    std::size_t length = std::strlen(glyph);
    std::memcpy(out, glyph, length);
    return length;
}

// The length of the UTF-8 character that byte starts; 0 for a byte that starts none.
int CharacterLength(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF)
        return 2;
    if (byte >= 0xE0 && byte <= 0xEF)
        return 3;
    if (byte >= 0xF0 && byte <= 0xF4)
        return 4;
    return 0;
}

// Whether byte may follow the held bytes: a continuation byte, in the narrower range that some
// lead bytes allow next so as to exclude overlong forms, surrogates and code points past U+10FFFF.
bool Continues(const InertText& state, unsigned char byte) {
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (state.heldCount == 1) {
        switch (state.held[0]) {
        case 0xE0:
            low = 0xA0;
            break;
        case 0xED:
            high = 0x9F;
            break;
        case 0xF0:
            low = 0x90;
            break;
        case 0xF4:
            high = 0x8F;
            break;
        default:
            break;
        }
    }
    return byte >= low && byte <= high;
}

// Each held byte is no part of a character: each shows as its glyph.
std::size_t ShowHeldAsBytes(InertText* state, char* out) {
    std::size_t used = 0;
    for (int i = 0; i < state->heldCount; ++i)
        used += PutGlyph(state->held[i], out + used);
    state->heldCount = 0;
    return used;
}

// A whole character: U+0080-U+009F are C1 controls and show as their glyphs, the rest passes.
std::size_t ShowCharacter(InertText* state, char* out) {
    std::size_t length = static_cast<std::size_t>(state->heldCount);
    state->heldCount = 0;
    if (length == 2 && state->held[0] == kC1Lead && IsC1(state->held[1]))
        return PutGlyph(state->held[1], out);
    std::memcpy(out, state->held, length);
    return length;
}

std::size_t RenderUtf8Byte(InertText* state, unsigned char byte, char* out) {
    std::size_t used = 0;
    if (state->heldCount > 0) {
        if (Continues(*state, byte)) {
            state->held[state->heldCount++] = byte;
            return state->heldCount == state->heldNeeded ? ShowCharacter(state, out) : 0;
        }
        used = ShowHeldAsBytes(state, out);
    }
    if (byte < 0x80) {
        if (ActsOnTerminal(byte))
            return used + PutGlyph(byte, out + used);
        out[used] = static_cast<char>(byte);
        return used + 1;
    }
    int length = CharacterLength(byte);
    if (length == 0)
        return used + PutGlyph(byte, out + used);
    state->held[0] = byte;
    state->heldCount = 1;
    state->heldNeeded = length;
    return used;
}

std::size_t RenderEightBitByte(unsigned char byte, char* out) {
    *out = ActsOnTerminal(byte) || IsC1(byte) ? '?' : static_cast<char>(byte);
    return 1;
}

bool NamesUtf8(const char* value) {
    return strcasestr(value, "UTF-8") != nullptr || strcasestr(value, "UTF8") != nullptr;
}

} // namespace

std::size_t RenderInert(InertText* state, const char* text, std::size_t size, char* out) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        used += state->utf8 ? RenderUtf8Byte(state, byte, out + used)
                            : RenderEightBitByte(byte, out + used);
    }
    return used;
}

std::size_t FinishInert(InertText* state, char* out) {
    return ShowHeldAsBytes(state, out);
}

std::size_t CleanTitle(const char* title, bool utf8, char* clean, std::size_t limit) {
    std::size_t used = 0;
    for (; title != nullptr && *title != '\0' && used < limit; ++title) {
        unsigned char c = static_cast<unsigned char>(*title);
        unsigned char next = static_cast<unsigned char>(title[1]);
        if (utf8 && c == kC1Lead && IsC1(next))
            ++title; // the pair is one C1 control
        else if (c >= 0x20 && c != 0x7f && (utf8 || !IsC1(c)))
            clean[used++] = static_cast<char>(c);
    }
    clean[used] = '\0';
    return used;
}

bool LocaleSpeaksUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* const settings[] = {lcAll, lcCtype, lang};
    for (const char* value : settings) {
        if (value != nullptr && value[0] != '\0')
            return NamesUtf8(value);
    }
    return true;
}

bool EnvironmentSpeaksUtf8() {
    return LocaleSpeaksUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}
