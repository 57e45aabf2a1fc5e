// Placeholder console: every console call is refused, as on Windows when the standard output is
// a file or pipe. WriteFile writes to the descriptor behind the handle.
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
// Handles carry the descriptor plus one, so descriptor 0 (standard input) never becomes a null
// handle; handle 2 gives back descriptor 1.
int Descriptor(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1;
}
} // namespace

// Any value other than the input and output constants selects standard error; F_GETFD fails only
// when that descriptor is not open, which yields INVALID_HANDLE_VALUE.
HANDLE GetStdHandle(DWORD which) {
    int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2;
    if (fcntl(fd, F_GETFD) < 0)
        return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd + 1));
}
BOOL AllocConsole() {
    return FALSE;
}
BOOL GetConsoleScreenBufferInfo(HANDLE, CONSOLE_SCREEN_BUFFER_INFO*) {
    return FALSE;
}
BOOL SetConsoleTextAttribute(HANDLE, WORD) {
    return FALSE;
}
BOOL SetConsoleCursorPosition(HANDLE, COORD) {
    return FALSE;
}
BOOL FillConsoleOutputCharacterA(HANDLE, char, DWORD, COORD, DWORD*) {
    return FALSE;
}
BOOL FillConsoleOutputAttribute(HANDLE, WORD, DWORD, COORD, DWORD*) {
    return FALSE;
}
BOOL SetConsoleTitleA(LPCSTR) {
    return FALSE;
}
// On failure written is set to 0 and the errno left by write stays, so GetLastError reports it.
BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void*) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
        return FALSE;
    ssize_t n = write(Descriptor(file), buffer, length);
    if (written != nullptr)
        *written = n < 0 ? 0 : static_cast<DWORD>(n);
    return n >= 0;
}
void Sleep(DWORD milliseconds) {
    // usleep takes microseconds, so 5 ms becomes 5000.
    usleep(milliseconds * 1000);
}
// _kbhit never reports a key and _getch returns -1 at once, so no loop here waits on a keyboard.
int _kbhit() {
    return 0;
}
int _getch() {
    return -1;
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
int MessageBoxA(HWND, LPCSTR, LPCSTR, UINT) {
    return 1;
}
// The last error lives in errno, which SetLastError below writes.
DWORD GetLastError() {
    return static_cast<DWORD>(errno);
}
void SetLastError(DWORD error) {
    errno = static_cast<int>(error);
}
DWORD FormatMessageA(DWORD, const void*, DWORD, DWORD, LPSTR, DWORD, void*) {
    return 0;
}
HLOCAL LocalFree(HLOCAL) {
    return nullptr;
}
bool ConsoleInputAvailable() { return false; }
