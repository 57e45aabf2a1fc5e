#pragma once

#include <cstddef>

// The text-mode form of the size bytes at data, as the Windows C runtime writes a stream in text
// mode: every LF becomes CR LF, every other byte stays. out must have room for 2 * size bytes,
// which the translation may use as scratch beyond what it returns. Returns the number of bytes of
// the form, written at out.
std::size_t ToTextMode(const char* data, std::size_t size, char* out);
