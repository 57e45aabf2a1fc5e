#include "platform/platform.h"

// The C runtime's key read and key test use their own handle to the console input; this asks the
// same question they do: can it be opened, and is it a console?
bool ConsoleInputAvailable() {
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    bool console = GetConsoleMode(input, &mode) != FALSE;
    CloseHandle(input);
    return console;
}
