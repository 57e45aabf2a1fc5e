// VT keyboard bytes -> key codes as the console's unbuffered key read gives them
// (platform/key_codes.h): a character key gives its code, a key without a character gives a
// prefix and then its second code. The decoder takes one byte at a time, so a
// sequence split across reads is decoded as if it came whole.
#pragma once

#include "platform/key_codes.h"
#include "platform/posix/vt_host/csi_parameters.h"

enum class KeyDecoderState {
    kGround,     // between keys
    kEscape,     // after ESC: a lone Esc or the start of a sequence
    kCsi,        // after ESC [ : parameters up to a final byte 0x40-0x7E
    kCsiBracket, // after ESC [ [ : the Linux console's F1-F5, one more byte
    kSs3,        // after ESC O : one final byte, optionally after a modifier
};

// All zero is a decoder between keys that expects no cursor report.
struct KeyDecoder {
    KeyDecoderState state;
    CsiParameters csi;   // foreign: a private marker or intermediate byte, no key of ours
    int reportsExpected; // cursor-position reports asked for and not yet received
};

// What one byte (or the end of a pause) produced: up to three key codes in the order they are to
// be read (an Esc that was pending, then a key of up to two codes), and a cursor-position report
// (1-based; row 0 when none came).
struct DecodedInput {
    int keyCount;
    int keys[3];
    int reportRow;
    int reportColumn;
};

DecodedInput DecodeKeyByte(KeyDecoder* decoder, unsigned char byte);

// The input paused inside a sequence for longer than a terminal takes to send one: a pending ESC
// was the Esc key itself (27); a partial sequence is dropped whole.
DecodedInput DecodeKeyPause(KeyDecoder* decoder);

// The terminal has been asked for the cursor position (ESC[6n): one more ESC[row;columnR is to be
// taken as its report, not as a key.
void ExpectCursorReport(KeyDecoder* decoder);

// True while the decoder is inside a sequence and only a pause or more bytes can settle it.
bool KeyDecoderMidSequence(const KeyDecoder& decoder);
