#include "console/key_prompt.h"

#include "console/console_output.h"
#include "console/console_state.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

const DWORD kPollMilliseconds = 50;

// Before the console is opened, text goes through the standard output stream; after, straight
// to the console. Both line breaks reach the console as CR LF.
void PrintPrompt(const char* prompt) {
    if (consoleState.opened)
        ConsolePrintf("%s", prompt);
    else
        std::printf("%s", prompt);
}

void PrintLineBreak() {
    if (consoleState.opened)
        ConsolePrintf("\r\n");
    else
        std::printf("\n");
}

} // namespace

int PromptKey(const char* prompt, std::int16_t lineBreak) {
    // Without a keyboard no key can come: waiting would never end.
    if (!ConsoleInputAvailable())
        return kKeyReadFailed;
    while (_kbhit())
        _getch();
    if (prompt != nullptr && prompt[0] != '\0')
        PrintPrompt(prompt);
    // A keyboard that goes away during the wait (a terminal that hung up) sends no key either.
    while (!_kbhit()) {
        if (!ConsoleInputAvailable())
            return kKeyReadFailed;
        Sleep(kPollMilliseconds);
    }
    if (lineBreak)
        PrintLineBreak();
    return _getch();
}

int PromptKeyLine(const char* prompt) {
    return PromptKey(prompt, 1);
}
