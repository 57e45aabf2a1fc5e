#include "platform/posix/vt_host/key_decoder.h"

namespace {

const unsigned char kEsc = 0x1b;

DecodedInput Nothing() {
    return DecodedInput{0, {0, 0}, 0, 0};
}

DecodedInput Key(int code) {
    return DecodedInput{1, {code, 0}, 0, 0};
}

DecodedInput TwoCodes(int prefix, int second) {
    return DecodedInput{2, {prefix, second}, 0, 0};
}

void StartSequence(KeyDecoder* decoder, KeyDecoderState state) {
    decoder->state = state;
    decoder->csi = NewCsiParameters();
}

// A byte that carries a character. Backspace arrives as DEL, NUL as Ctrl+@ and Enter as LF (the
// terminal maps its CR), which a Windows key read gives as 8, as 0 then 3 and as 13.
DecodedInput CharacterKey(unsigned char byte) {
    if (byte == '\n')
        return Key(kKeyEnter);
    if (byte == 0x7f)
        return Key(kKeyBackspace);
    if (byte == 0)
        return TwoCodes(kKeyFunctionPrefix, kKeyCtrlAt);
    return Key(byte);
}

DecodedInput GroundByte(KeyDecoder* decoder, unsigned char byte) {
    if (byte == kEsc) {
        StartSequence(decoder, KeyDecoderState::kEscape);
        return Nothing();
    }
    return CharacterKey(byte);
}

// The keys, one row each, as they arrive: the letter that ends ESC [ x or ESC O x (the cursor
// keys, Home, End, F1-F4; modifier parameters such as Ctrl+Up's ESC[1;5A do not change the
// key), the numbers n of ESC [ n ~, and the letter of the Linux console's ESC [ [ x.
struct KeyRow {
    int prefix;
    int second;
    char letter;         // 0: none
    int tildeNumbers[2]; // 0: none
    char linuxLetter;    // 0: none
};

const KeyRow kKeyRows[] = {
    {kKeyCursorPrefix, kKeyUp, 'A', {}, 0},
    {kKeyCursorPrefix, kKeyDown, 'B', {}, 0},
    {kKeyCursorPrefix, kKeyRight, 'C', {}, 0},
    {kKeyCursorPrefix, kKeyLeft, 'D', {}, 0},
    {kKeyCursorPrefix, kKeyHome, 'H', {1, 7}, 0},
    {kKeyCursorPrefix, kKeyEnd, 'F', {4, 8}, 0},
    {kKeyCursorPrefix, kKeyPageUp, 0, {5}, 0},
    {kKeyCursorPrefix, kKeyPageDown, 0, {6}, 0},
    {kKeyCursorPrefix, kKeyInsert, 0, {2}, 0},
    {kKeyCursorPrefix, kKeyDelete, 0, {3}, 0},
    {kKeyFunctionPrefix, kKeyF1, 'P', {11}, 'A'},
    {kKeyFunctionPrefix, kKeyF1 + 1, 'Q', {12}, 'B'},
    {kKeyFunctionPrefix, kKeyF1 + 2, 'R', {13}, 'C'},
    {kKeyFunctionPrefix, kKeyF1 + 3, 'S', {14}, 'D'},
    {kKeyFunctionPrefix, kKeyF1 + 4, 0, {15}, 'E'},
    {kKeyFunctionPrefix, kKeyF1 + 5, 0, {17}, 0},
    {kKeyFunctionPrefix, kKeyF1 + 6, 0, {18}, 0},
    {kKeyFunctionPrefix, kKeyF1 + 7, 0, {19}, 0},
    {kKeyFunctionPrefix, kKeyF1 + 8, 0, {20}, 0},
    {kKeyFunctionPrefix, kKeyF10, 0, {21}, 0},
    {kKeyCursorPrefix, kKeyF11, 0, {23}, 0},
    {kKeyCursorPrefix, kKeyF12, 0, {24}, 0},
};

DecodedInput KeyOf(bool (*matches)(const KeyRow&, int), int value) {
    for (const KeyRow& row : kKeyRows)
        if (matches(row, value))
            return TwoCodes(row.prefix, row.second);
    return Nothing();
}

DecodedInput LetterKey(unsigned char final) {
    return KeyOf([](const KeyRow& row, int letter) { return row.letter == letter; }, final);
}

DecodedInput TildeKey(int number) {
    return KeyOf(
        [](const KeyRow& row, int n) {
            return n > 0 && (row.tildeNumbers[0] == n || row.tildeNumbers[1] == n);
        },
        number);
}

DecodedInput LinuxKey(unsigned char letter) {
    return KeyOf([](const KeyRow& row, int x) { return row.linuxLetter == x; }, letter);
}

// ESC [ row ; column R answers ESC[6n. Only while a report is awaited is it taken as one;
// otherwise ESC[1;nR is F3 with a modifier.
bool IsCursorReport(const KeyDecoder& decoder, unsigned char final) {
    return final == 'R' && decoder.reportsExpected > 0 && decoder.csi.values[0] >= 1 &&
           decoder.csi.values[1] >= 1;
}

DecodedInput CsiFinal(KeyDecoder* decoder, unsigned char final) {
    decoder->state = KeyDecoderState::kGround;
    if (decoder->csi.foreign)
        return Nothing();
    if (IsCursorReport(*decoder, final)) {
        --decoder->reportsExpected;
        return DecodedInput{0, {0, 0}, decoder->csi.values[0], decoder->csi.values[1]};
    }
    // A report nobody awaits (a late or repeated answer to ESC[6n) is no key: a modified F3 has
    // a modifier of 2 or more, so ESC[1;1R, the report after every clear, is never one.
    int modifier = decoder->csi.values[1];
    if (final == 'R' && modifier >= 0 && modifier < 2)
        return Nothing();
    if (final == '~')
        return TildeKey(decoder->csi.values[0]);
    int first = CsiParameter(decoder->csi, 0, 1);
    return first == 1 ? LetterKey(final) : Nothing(); // plain, or with a modifier
}

// A byte that cannot continue a sequence (a control byte, ESC, or a byte above 0x7E) ends it:
// what came so far is dropped and the byte starts afresh.
DecodedInput AbandonSequence(KeyDecoder* decoder, unsigned char byte) {
    decoder->state = KeyDecoderState::kGround;
    return GroundByte(decoder, byte);
}

DecodedInput EscapeByte(KeyDecoder* decoder, unsigned char byte) {
    if (byte == '[') {
        StartSequence(decoder, KeyDecoderState::kCsi);
        return Nothing();
    }
    if (byte == 'O') {
        StartSequence(decoder, KeyDecoderState::kSs3);
        return Nothing();
    }
    if (byte == kEsc)
        return Key(kKeyEsc); // Esc pressed twice: the first one stands alone, the second waits
    // The pending Esc is a key of its own and goes first: Alt+x gives 27 and 'x', Alt+Ctrl+@
    // gives 27, 0 and 3.
    decoder->state = KeyDecoderState::kGround;
    DecodedInput key = CharacterKey(byte);
    return DecodedInput{key.keyCount + 1, {kKeyEsc, key.keys[0], key.keys[1]}, 0, 0};
}

DecodedInput CsiByte(KeyDecoder* decoder, unsigned char byte) {
    const CsiParameters& csi = decoder->csi;
    bool first = csi.values[0] == kCsiParameterAbsent && csi.index == 0 && !csi.foreign;
    if (byte == '[' && first) {
        decoder->state = KeyDecoderState::kCsiBracket;
        return Nothing();
    }
    if (IsCsiFinalByte(byte))
        return CsiFinal(decoder, byte);
    if (TakeCsiParameterByte(&decoder->csi, byte))
        return Nothing();
    return AbandonSequence(decoder, byte);
}

DecodedInput CsiBracketByte(KeyDecoder* decoder, unsigned char byte) {
    if (!IsCsiFinalByte(byte))
        return AbandonSequence(decoder, byte);
    decoder->state = KeyDecoderState::kGround;
    return LinuxKey(byte);
}

DecodedInput Ss3Byte(KeyDecoder* decoder, unsigned char byte) {
    if ((byte >= '0' && byte <= '9') || byte == ';')
        return Nothing(); // the modifier of ESC O 5 A or ESC O 1;5 P
    if (!IsCsiFinalByte(byte))
        return AbandonSequence(decoder, byte);
    decoder->state = KeyDecoderState::kGround;
    return LetterKey(byte);
}

} // namespace

DecodedInput DecodeKeyByte(KeyDecoder* decoder, unsigned char byte) {
    switch (decoder->state) {
    case KeyDecoderState::kGround:
        return GroundByte(decoder, byte);
    case KeyDecoderState::kEscape:
        return EscapeByte(decoder, byte);
    case KeyDecoderState::kCsi:
        return CsiByte(decoder, byte);
    case KeyDecoderState::kCsiBracket:
        return CsiBracketByte(decoder, byte);
    case KeyDecoderState::kSs3:
        return Ss3Byte(decoder, byte);
    }
    return GroundByte(decoder, byte); // not reached: every state has its case
}

DecodedInput DecodeKeyPause(KeyDecoder* decoder) {
    bool loneEscape = decoder->state == KeyDecoderState::kEscape;
    decoder->state = KeyDecoderState::kGround;
    return loneEscape ? Key(kKeyEsc) : Nothing();
}

void ExpectCursorReport(KeyDecoder* decoder) {
    ++decoder->reportsExpected;
}

bool KeyDecoderMidSequence(const KeyDecoder& decoder) {
    return decoder.state != KeyDecoderState::kGround;
}
