// The VT key decoder on a byte stream with arbitrary timing. Each step of the input is a pair: a
// timing byte (bit 7: the input paused long enough before this byte for a pending sequence to be
// settled; bit 6: the caller asks for a cursor report first, as the keyboard layer does when none
// is outstanding) and the byte the terminal sent.
//
// Checked at every step: what comes out is well formed (a prefix 0 or 224 is followed by one of
// its second codes, a character key is one code); no key is lost (a byte that cannot continue a
// sequence still arrives as its own key, after the Esc that was pending); a cursor report comes
// only when one was asked for; and after a pause nothing is pending. A second decoder sees only
// the pauses that fall inside a sequence, as the keyboard layer gives them, and must agree at
// every step: a pause between keys changes nothing.
#include "platform/posix/vt_host/key_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "key decoder invariant broken: %s\n", what);
        std::abort();
    }
}

const unsigned char kEsc = 0x1b;

std::vector<int> Keys(const DecodedInput& input) {
    Check(input.keyCount >= 0 &&
              input.keyCount <= static_cast<int>(sizeof input.keys / sizeof input.keys[0]),
          "key count");
    return std::vector<int>(input.keys, input.keys + input.keyCount);
}

bool IsSecondCode(int prefix, int code) {
    if (prefix == kKeyFunctionPrefix)
        return code == kKeyCtrlAt || (code >= kKeyF1 && code <= kKeyF10);
    for (int second : kKeyCursorSecondCodes) {
        if (code == second)
            return true;
    }
    return false;
}

// The codes of a key that carries a character, as a console key read gives them.
std::vector<int> CharacterCodes(unsigned char byte) {
    if (byte == '\n')
        return {kKeyEnter};
    if (byte == 0x7f)
        return {kKeyBackspace};
    if (byte == 0)
        return {kKeyFunctionPrefix, kKeyCtrlAt};
    return {byte};
}

// A prefix and its second code, or one character code. A character 224 (a byte 0xE0 typed as
// itself) reads like a prefix; the console key read has the same ambiguity, so it is accepted
// where it stands for the byte just decoded.
void CheckWellFormed(const std::vector<int>& keys, unsigned char byte) {
    for (std::size_t i = 0; i < keys.size();) {
        int code = keys[i];
        bool characterE0 = code == kKeyCursorPrefix && byte == 0xE0 && i + 1 == keys.size();
        bool prefix = code == kKeyFunctionPrefix || code == kKeyCursorPrefix;
        if (prefix && !characterE0) {
            Check(i + 1 < keys.size(), "a prefix without its second code");
            Check(IsSecondCode(code, keys[i + 1]), "a second code that no key has");
            i += 2;
        } else {
            Check(code >= 1 && code <= 255, "a character code out of range");
            ++i;
        }
    }
}

// A byte that no sequence can contain: a control byte or one above the 7-bit range.
bool EndsAnySequence(unsigned char byte) {
    return byte != kEsc && (byte < 0x20 || byte >= 0x7f);
}

struct Step {
    std::vector<int> keys;
    int reportRow;
    int reportColumn;
};

Step Take(const DecodedInput& input) {
    return {Keys(input), input.reportRow, input.reportColumn};
}

bool Same(const Step& a, const Step& b) {
    return a.keys == b.keys && a.reportRow == b.reportRow && a.reportColumn == b.reportColumn;
}

Step Pause(KeyDecoder* decoder) {
    KeyDecoderState state = decoder->state;
    Step step = Take(DecodeKeyPause(decoder));
    Check(!KeyDecoderMidSequence(*decoder), "still inside a sequence after a pause");
    Check(step.reportRow == 0, "a pause gave a cursor report");
    Check(step.keys ==
              (state == KeyDecoderState::kEscape ? std::vector<int>{kKeyEsc} : std::vector<int>{}),
          "a pause gives the pending Esc and nothing else");
    return step;
}

Step Byte(KeyDecoder* decoder, unsigned char byte) {
    KeyDecoderState state = decoder->state;
    int reportsExpected = decoder->reportsExpected;
    Step step = Take(DecodeKeyByte(decoder, byte));
    CheckWellFormed(step.keys, byte);

    Check(decoder->reportsExpected >= 0, "more reports taken than asked for");
    if (step.reportRow != 0) {
        Check(reportsExpected > 0 && decoder->reportsExpected == reportsExpected - 1,
              "a cursor report nobody asked for");
        Check(step.reportRow >= 1 && step.reportColumn >= 1, "a cursor report off the screen");
        Check(step.keys.empty(), "a cursor report with keys");
    } else {
        Check(decoder->reportsExpected == reportsExpected, "a report counted that did not come");
    }

    if (byte == kEsc) {
        Check(step.keys == (state == KeyDecoderState::kEscape ? std::vector<int>{kKeyEsc}
                                                              : std::vector<int>{}),
              "ESC gives only the Esc pending before it");
        Check(decoder->state == KeyDecoderState::kEscape, "ESC does not start a sequence");
        return step;
    }
    // A byte that is a key of its own, or that ends the sequence it came in, arrives as its key,
    // after the Esc that was pending before it.
    bool ownKey = state == KeyDecoderState::kGround || EndsAnySequence(byte) ||
                  (state == KeyDecoderState::kEscape && byte != '[' && byte != 'O');
    if (ownKey) {
        std::vector<int> expected = CharacterCodes(byte);
        if (state == KeyDecoderState::kEscape)
            expected.insert(expected.begin(), kKeyEsc);
        Check(step.keys == expected, "a key was lost");
        Check(!KeyDecoderMidSequence(*decoder), "a key of its own left a sequence open");
    }
    return step;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KeyDecoder everyPause = {};
    KeyDecoder keyboard = {};
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint8_t timing = data[i];
        unsigned char byte = data[i + 1];
        if (timing & 0x80) {
            Step a = Pause(&everyPause);
            Step b = KeyDecoderMidSequence(keyboard) ? Pause(&keyboard) : Step{{}, 0, 0};
            Check(Same(a, b), "a pause between keys changed what was decoded");
        }
        if (timing & 0x40) {
            if (everyPause.reportsExpected == 0)
                ExpectCursorReport(&everyPause);
            if (keyboard.reportsExpected == 0)
                ExpectCursorReport(&keyboard);
        }
        Step a = Byte(&everyPause, byte);
        Step b = Byte(&keyboard, byte);
        Check(Same(a, b), "a pause between keys changed what was decoded");
    }
    // Once the input has been quiet for long enough nothing is left pending, whatever came last.
    Pause(&everyPause);
    Pause(&keyboard);
    return 0;
}
