/*
 * Writes text to the console output handle held in the shared console state, splitting long text
 * into bounded writes. Formatted text is built in a fixed buffer first and then written the same
 * way. Platform errors are reported either in a message box or as one line on standard output. A
 * failed write reports itself through ReportLastError with a message box.
 */
#include "console/console_output.h"

#include "console/console_state.h"
#include "console/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const std::size_t kPieceSize = 52224;
const std::size_t kPrintfSize = 10204;
const std::size_t kCaptionSize = 256;

bool WritePiece(const char* data, std::size_t size) {
    DWORD written = 0;
    return WriteFile(consoleState.outputHandle, data, static_cast<DWORD>(size), &written,
                     nullptr) != FALSE;
}

// No single console write is longer than kPieceSize; a failed piece ends the text.
bool WriteInPieces(const char* text, std::size_t length) {
    if (length <= kPieceSize)
        return WritePiece(text, length);
    // For example, 120000 bytes go out as pieces of 52224, 52224 and 15552 bytes.
    for (std::size_t position = 0; position < length; position += kPieceSize) {
        std::size_t rest = length - position;
        if (!WritePiece(text + position, rest < kPieceSize ? rest : kPieceSize))
            return false;
    }
    return true;
}

} // namespace

int SafeWriteFile(const char* text) {
    if (text == nullptr)
        return 0;
    if (WriteInPieces(text, std::strlen(text)))
        return 1;
    ReportLastError("SafeWriteFile", 1);
    return 0;
}

void ConsolePrintf(const char* format, ...) {
    char buffer[kPrintfSize + 1] = {};
    if (format == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    // Longer output is cut to kPrintfSize characters, and vsnprintf always ends the buffer with a
    // NUL.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    SafeWriteFile(buffer);
}

void ReportLastError(const char* where, std::int16_t messageBox) {
    // The error number is read first, so the calls below cannot replace it before it is described.
    DWORD error = GetLastError();
    char* message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0,
                   nullptr);
    // When FormatMessageA fails, message stays null and an empty text is shown instead.
    const char* text = message != nullptr ? message : "";
    if (messageBox) {
        char caption[kCaptionSize + 1] = {};
        std::snprintf(caption, sizeof caption, "%s:GetLastError:%lu", where,
                      static_cast<unsigned long>(error));
        MessageBoxA(nullptr, text, caption, MB_ICONINFORMATION);
    } else {
        std::printf("GetLastError(%li) [%s]\n", static_cast<long>(static_cast<LONG>(error)),
                    message != nullptr ? TrimTrailing(message, "\r\n.") : "");
    }
    LocalFree(message);
}
