// The codes that the console's unbuffered key read (_getch) gives. A key that carries a character
// gives its character code. A key without one gives two codes on two reads: a prefix, then its
// second code. A new key is one constant here (listed with its prefix's second codes), one row in
// the POSIX decoder's key table (kKeyRows in platform/posix/vt_host/key_decoder.cpp) and, where it
// pages, one case in console/pager.cpp.
#pragma once

constexpr int kKeyReadFailed = -1; // no keyboard, or it has gone
constexpr int kKeyBackspace = 8;
constexpr int kKeyEnter = 13;
constexpr int kKeyEsc = 27;

// Prefixes: the separate cursor block, F11 and F12 come after 224; F1 to F10 (and, on Windows,
// the keypad's cursor keys with NumLock off) after 0.
constexpr int kKeyCursorPrefix = 224;
constexpr int kKeyFunctionPrefix = 0;

// Second codes after kKeyCursorPrefix.
constexpr int kKeyHome = 71;
constexpr int kKeyUp = 72;
constexpr int kKeyPageUp = 73;
constexpr int kKeyLeft = 75;
constexpr int kKeyRight = 77;
constexpr int kKeyEnd = 79;
constexpr int kKeyDown = 80;
constexpr int kKeyPageDown = 81;
constexpr int kKeyInsert = 82;
constexpr int kKeyDelete = 83;
constexpr int kKeyF11 = 133;
constexpr int kKeyF12 = 134;
constexpr int kKeyCursorSecondCodes[] = {kKeyHome,   kKeyUp,     kKeyPageUp, kKeyLeft,
                                         kKeyRight,  kKeyEnd,    kKeyDown,   kKeyPageDown,
                                         kKeyInsert, kKeyDelete, kKeyF11,    kKeyF12};

// Second codes after kKeyFunctionPrefix: Ctrl+@ (the NUL character), and F1 to F10 in a row.
constexpr int kKeyCtrlAt = 3;
constexpr int kKeyF1 = 59;
constexpr int kKeyF10 = 68;
