// The last error and its text, and the window calls. GetLastError is the errno value that the
// last failed call of this layer recorded (or that SetLastError set), not errno itself: errno
// changes under every C library call in between. Error texts are the C library's, completed as
// Windows completes its own (full stop, CR LF). A terminal has no windows: FindWindowA finds none
// and a message box is a line on standard error that waits for nobody.
#include "platform/posix/system_calls.h"
#include "platform/posix/vt_host/console_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kTextEnd[] = ".\r\n";

// strerror_r comes in two shapes: the XSI one fills the buffer, the GNU one may return a static
// text instead. Overloading on its result takes whichever the C library has.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) {
    return result;
}

// Returns a malloc'd "text.\r\n" for the error, or null when memory is short.
char* NewErrorText(DWORD error) {
    char buffer[256] = {};
    const char* text =
        ErrorText(strerror_r(static_cast<int>(error), buffer, sizeof buffer), buffer);
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + sizeof kTextEnd));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    std::memcpy(copy + length, kTextEnd, sizeof kTextEnd);
    return copy;
}

// Hands the text over as FormatMessageA does: allocated for the caller, or copied into the
// caller's buffer of size characters.
DWORD DeliverText(char* text, DWORD flags, LPSTR buffer, DWORD size) {
    DWORD length = static_cast<DWORD>(std::strlen(text));
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        *reinterpret_cast<char**>(buffer) = text;
        return length;
    }
    bool fits = buffer != nullptr && length < size;
    if (fits)
        std::memcpy(buffer, text, length + 1);
    std::free(text);
    if (!fits) {
        FailWith(ERANGE);
        return 0;
    }
    return length;
}

} // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     void*) {
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0 && buffer != nullptr)
        *reinterpret_cast<char**>(buffer) = nullptr;
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr)
        return FailWith(EINVAL);
    char* text = NewErrorText(messageId);
    if (text == nullptr)
        return FailWith(ENOMEM);
    return DeliverText(text, flags, buffer, size);
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

// "caption: text" as one line; the text's own line end is not doubled.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
    const char* body = text != nullptr ? text : "";
    size_t length = std::strlen(body);
    while (length > 0 && (body[length - 1] == '\n' || body[length - 1] == '\r'))
        --length;
    std::fflush(stdout);
    FlushTerminal();
    std::fprintf(stderr, "%s: %.*s\n", caption != nullptr ? caption : "", static_cast<int>(length),
                 body);
    return 1; // IDOK: the only button
}

HWND FindWindowA(LPCSTR, LPCSTR) {
    return nullptr;
}

LRESULT SendMessageA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

HWND GetActiveWindow() {
    return nullptr;
}
