// A prompt that waits for one key press.
#pragma once

#include <cstdint>

// Discards typed-ahead keys, shows prompt, polls the keyboard every 50 ms until a key is waiting,
// prints a line break when lineBreak is non-zero, and returns the key's first key code (-1 when
// the key read fails, and at once when there is no keyboard at all).
int PromptKey(const char* prompt, std::int16_t lineBreak);
int PromptKeyLine(const char* prompt);
