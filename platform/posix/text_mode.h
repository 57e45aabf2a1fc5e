#pragma once

#include <cstddef>

// The text-mode form of the size bytes at data, as the Windows C runtime writes a stream in text
// mode: every LF becomes CR LF, every other byte stays. out must have room for 2 * size bytes,
// which the translation may use as scratch beyond what it returns. Returns the number of bytes of
// the form, written at out. Takes the widest way the processor it runs on has.
std::size_t ToTextMode(const char* data, std::size_t size, char* out);

// The ways the translation can go, each giving the same bytes: 8-byte words (any processor),
// 16-byte vectors (SSE2, every x86-64) and 32-byte vectors (AVX2, where the processor has them).
// For the tests and the fuzz target, which hold every way to the same result.
enum TextModeWay { kTextModeWords, kTextModeSse2, kTextModeAvx2, kTextModeWays };

// Whether way was built in and the processor it runs on can take it.
bool TextModeWayRuns(TextModeWay way);

// ToTextMode by way in particular, which must run here (TextModeWayRuns).
std::size_t ToTextModeBy(TextModeWay way, const char* data, std::size_t size, char* out);
