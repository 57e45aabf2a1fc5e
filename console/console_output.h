// Direct console output past the standard output stream, and reports of the platform's last
// error.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Writes text to consoleState.outputHandle, in pieces of at most 52224 bytes. Returns 1 when the
// whole text was written; 0 for a null text or a failed write, which is reported in a message box.
int SafeWriteFile(const char* text);

// Formats at most 10204 characters and writes them with SafeWriteFile.
void ConsolePrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Reports GetLastError's number and text: in a message box captioned "where:GetLastError:n" when
// messageBox is non-zero, else as one line on the standard output stream.
void ReportLastError(const char* where, std::int16_t messageBox);
