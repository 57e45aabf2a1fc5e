#include "platform/posix/key_decoder.h"

namespace {

const unsigned char kEsc = 0x1b;
const int kParameterLimit = 10000; // keeps an absurd parameter from overflowing

DecodedInput Nothing() {
    return DecodedInput{0, {0, 0}, 0, 0};
}

DecodedInput Key(int code) {
    return DecodedInput{1, {code, 0}, 0, 0};
}

DecodedInput TwoCodes(int prefix, int second) {
    return DecodedInput{2, {prefix, second}, 0, 0};
}

DecodedInput FunctionKey(int number) {
    return number <= 10 ? TwoCodes(kKeyFunctionPrefix, kKeyF1 + number - 1)
                        : TwoCodes(kKeyCursorPrefix, number == 11 ? kKeyF11 : kKeyF12);
}

void StartSequence(KeyDecoder* decoder, int state) {
    decoder->state = state;
    decoder->parameters[0] = -1;
    decoder->parameters[1] = -1;
    decoder->parameterIndex = 0;
    decoder->foreign = false;
}

// A byte that carries a character. Backspace arrives as DEL and NUL as Ctrl+@, which a Windows
// key read gives as 8 and as 0 then 3.
DecodedInput CharacterKey(unsigned char byte) {
    if (byte == 0x7f)
        return Key(kKeyBackspace);
    if (byte == 0)
        return TwoCodes(kKeyFunctionPrefix, kKeyCtrlAt);
    return Key(byte);
}

DecodedInput GroundByte(KeyDecoder* decoder, unsigned char byte) {
    if (byte == kEsc) {
        StartSequence(decoder, kEscape);
        return Nothing();
    }
    return CharacterKey(byte);
}

// Letter finals shared by CSI and SS3: arrows, Home, End and F1-F4. Modifier parameters (the
// ESC[1;5A that Ctrl+Up sends) do not change the key.
DecodedInput LetterKey(unsigned char final) {
    switch (final) {
    case 'A':
        return TwoCodes(kKeyCursorPrefix, kKeyUp);
    case 'B':
        return TwoCodes(kKeyCursorPrefix, kKeyDown);
    case 'C':
        return TwoCodes(kKeyCursorPrefix, kKeyRight);
    case 'D':
        return TwoCodes(kKeyCursorPrefix, kKeyLeft);
    case 'H':
        return TwoCodes(kKeyCursorPrefix, kKeyHome);
    case 'F':
        return TwoCodes(kKeyCursorPrefix, kKeyEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return FunctionKey(final - 'P' + 1);
    default:
        return Nothing();
    }
}

// ESC [ n ~ : the editing block and the function keys by number.
DecodedInput TildeKey(int number) {
    switch (number) {
    case 1:
    case 7:
        return TwoCodes(kKeyCursorPrefix, kKeyHome);
    case 4:
    case 8:
        return TwoCodes(kKeyCursorPrefix, kKeyEnd);
    case 2:
        return TwoCodes(kKeyCursorPrefix, kKeyInsert);
    case 3:
        return TwoCodes(kKeyCursorPrefix, kKeyDelete);
    case 5:
        return TwoCodes(kKeyCursorPrefix, kKeyPageUp);
    case 6:
        return TwoCodes(kKeyCursorPrefix, kKeyPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return FunctionKey(number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return FunctionKey(number - 11);
    case 23:
    case 24:
        return FunctionKey(number - 12);
    default:
        return Nothing();
    }
}

// ESC [ row ; column R answers ESC[6n. Only while a report is awaited is it taken as one;
// otherwise ESC[1;nR is F3 with a modifier.
bool IsCursorReport(const KeyDecoder& decoder, unsigned char final) {
    return final == 'R' && decoder.reportsExpected > 0 && decoder.parameters[0] >= 1 &&
           decoder.parameters[1] >= 1;
}

DecodedInput CsiFinal(KeyDecoder* decoder, unsigned char final) {
    decoder->state = kGround;
    if (decoder->foreign)
        return Nothing();
    if (IsCursorReport(*decoder, final)) {
        --decoder->reportsExpected;
        return DecodedInput{0, {0, 0}, decoder->parameters[0], decoder->parameters[1]};
    }
    // A report nobody awaits (a late or repeated answer to ESC[6n) is no key: a modified F3 has
    // a modifier of 2 or more, so ESC[1;1R, the report after every clear, is never one.
    if (final == 'R' && decoder->parameters[1] >= 0 && decoder->parameters[1] < 2)
        return Nothing();
    if (final == '~')
        return TildeKey(decoder->parameters[0]);
    bool plainOrModified = decoder->parameters[0] == -1 || decoder->parameters[0] == 1;
    return plainOrModified ? LetterKey(final) : Nothing();
}

void CsiParameterByte(KeyDecoder* decoder, unsigned char byte) {
    int* parameter =
        decoder->parameterIndex < 2 ? &decoder->parameters[decoder->parameterIndex] : nullptr;
    if (byte >= '0' && byte <= '9') {
        if (parameter != nullptr && *parameter < kParameterLimit)
            *parameter = (*parameter < 0 ? 0 : *parameter * 10) + (byte - '0');
    } else if (byte == ';' || byte == ':') {
        ++decoder->parameterIndex;
    } else {
        decoder->foreign = true; // < = > ? mark private sequences
    }
}

bool IsFinalByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}

// A byte that cannot continue a sequence (a control byte, ESC, or a byte above 0x7E) ends it:
// what came so far is dropped and the byte starts afresh.
DecodedInput AbandonSequence(KeyDecoder* decoder, unsigned char byte) {
    decoder->state = kGround;
    return GroundByte(decoder, byte);
}

DecodedInput EscapeByte(KeyDecoder* decoder, unsigned char byte) {
    if (byte == '[') {
        StartSequence(decoder, kCsi);
        return Nothing();
    }
    if (byte == 'O') {
        StartSequence(decoder, kSs3);
        return Nothing();
    }
    if (byte == kEsc)
        return Key(kKeyEsc); // Esc pressed twice: the first one stands alone, the second waits
    // The pending Esc is a key of its own and goes first: Alt+x gives 27 and 'x', Alt+Ctrl+@
    // gives 27, 0 and 3.
    decoder->state = kGround;
    DecodedInput key = CharacterKey(byte);
    return DecodedInput{key.keyCount + 1, {kKeyEsc, key.keys[0], key.keys[1]}, 0, 0};
}

DecodedInput CsiByte(KeyDecoder* decoder, unsigned char byte) {
    bool first = decoder->parameters[0] == -1 && decoder->parameterIndex == 0 && !decoder->foreign;
    if (byte == '[' && first) {
        decoder->state = kCsiBracket;
        return Nothing();
    }
    if (IsFinalByte(byte))
        return CsiFinal(decoder, byte);
    if (byte >= 0x30 && byte <= 0x3f) {
        CsiParameterByte(decoder, byte);
        return Nothing();
    }
    if (byte >= 0x20 && byte <= 0x2f) {
        decoder->foreign = true; // intermediate bytes belong to no key sequence
        return Nothing();
    }
    return AbandonSequence(decoder, byte);
}

DecodedInput CsiBracketByte(KeyDecoder* decoder, unsigned char byte) {
    if (!IsFinalByte(byte))
        return AbandonSequence(decoder, byte);
    decoder->state = kGround;
    return byte >= 'A' && byte <= 'E' ? FunctionKey(byte - 'A' + 1) : Nothing();
}

DecodedInput Ss3Byte(KeyDecoder* decoder, unsigned char byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';')
        return Nothing(); // the modifier of ESC O 5 A or ESC O 1;5 P
    if (!IsFinalByte(byte))
        return AbandonSequence(decoder, byte);
    decoder->state = kGround;
    return LetterKey(byte);
}

} // namespace

DecodedInput DecodeKeyByte(KeyDecoder* decoder, unsigned char byte) {
    switch (decoder->state) {
    case kEscape:
        return EscapeByte(decoder, byte);
    case kCsi:
        return CsiByte(decoder, byte);
    case kCsiBracket:
        return CsiBracketByte(decoder, byte);
    case kSs3:
        return Ss3Byte(decoder, byte);
    default:
        return GroundByte(decoder, byte);
    }
}

DecodedInput DecodeKeyPause(KeyDecoder* decoder) {
    bool loneEscape = decoder->state == kEscape;
    decoder->state = kGround;
    return loneEscape ? Key(kKeyEsc) : Nothing();
}

void ExpectCursorReport(KeyDecoder* decoder) {
    ++decoder->reportsExpected;
}

bool KeyDecoderMidSequence(const KeyDecoder& decoder) {
    return decoder.state != kGround;
}
