// Drives the console library on the real POSIX platform layer, one step per argument, so the
// end-to-end tests can watch the terminal in tmux. Steps:
//   pid              print "pid <n>"
//   attr <n>         SetTextAttribute(n)
//   normal           NormalText()
//   open             ConsoleOpen()
//   print <text>     the text through the standard output stream ("\n" in it is a line feed)
//   direct <text>    ConsolePrintf, straight to the console output handle
//   geometry         print "geometry cols=<c> rows=<r> col=<x> row=<y>", measured first
//   move <c> <r>     MoveCursor(c, r)
//   clear            ClearConsole()
//   fill <n>         FillToLineEnd(n)
//   title            ResetConsoleTitle()
//   key              PromptKeyLine("press a key"), then the second code of a two-code key;
//                    prints "key <codes...>"
//   lasterror <n>    SetLastError(n), then ReportLastError in its console-line mode
//   cells <c> <n> <x> <y> <a>
//                    the platform's own fills, as the library never makes them: n cells of
//                    character c from 0-based column x, row y, then the same cells in attribute a
#include "console/console_output.h"
#include "console/console_state.h"
#include "console/key_prompt.h"
#include "platform/platform.h"
#include "platform/posix/stdout_stream.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

int Number(const char* text) {
    return static_cast<int>(std::strtol(text, nullptr, 0));
}

// Unescapes "\n" so a step can end a line.
void PrintText(const char* text) {
    for (; *text != '\0'; ++text) {
        if (text[0] == '\\' && text[1] == 'n') {
            std::putchar('\n');
            ++text;
        } else {
            std::putchar(*text);
        }
    }
}

void PrintGeometry() {
    int columns = ConsoleColumns();
    int rows = ConsoleRows();
    int column = CursorColumn();
    int row = CursorRow();
    std::printf("geometry cols=%d rows=%d col=%d row=%d\n", columns, rows, column, row);
}

void FillCells(char** argv) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD count = static_cast<DWORD>(Number(argv[1]));
    COORD start = {static_cast<SHORT>(Number(argv[2])), static_cast<SHORT>(Number(argv[3]))};
    DWORD written = 0;
    FillConsoleOutputCharacterA(output, static_cast<char>(Number(argv[0])), count, start, &written);
    FillConsoleOutputAttribute(output, static_cast<WORD>(Number(argv[4])), count, start, &written);
}

void ReadKey() {
    int first = PromptKeyLine("press a key");
    if (first == kKeyCursorPrefix || first == kKeyFunctionPrefix)
        std::printf("key %d %d\n", first, _getch());
    else
        std::printf("key %d\n", first);
}

// Runs the step at argv[i]; returns the index of the next one, or -1 for an unknown step.
int RunStep(char** argv, int argc, int i) {
    const char* step = argv[i];
    bool one = i + 1 < argc;
    bool two = i + 2 < argc;
    if (std::strcmp(step, "pid") == 0)
        std::printf("pid %ld\n", static_cast<long>(getpid()));
    else if (std::strcmp(step, "attr") == 0 && one)
        SetTextAttribute(static_cast<WORD>(Number(argv[++i])));
    else if (std::strcmp(step, "normal") == 0)
        NormalText();
    else if (std::strcmp(step, "open") == 0)
        ConsoleOpen();
    else if (std::strcmp(step, "print") == 0 && one)
        PrintText(argv[++i]);
    else if (std::strcmp(step, "direct") == 0 && one)
        ConsolePrintf("%s", argv[++i]);
    else if (std::strcmp(step, "geometry") == 0)
        PrintGeometry();
    else if (std::strcmp(step, "move") == 0 && two) {
        MoveCursor(Number(argv[i + 1]), Number(argv[i + 2]));
        i += 2;
    } else if (std::strcmp(step, "clear") == 0)
        ClearConsole();
    else if (std::strcmp(step, "fill") == 0 && one)
        FillToLineEnd(static_cast<char>(Number(argv[++i])));
    else if (std::strcmp(step, "title") == 0)
        ResetConsoleTitle();
    else if (std::strcmp(step, "key") == 0)
        ReadKey();
    else if (std::strcmp(step, "lasterror") == 0 && one) {
        SetLastError(static_cast<DWORD>(Number(argv[++i])));
        ReportLastError("driver", 0);
    } else if (std::strcmp(step, "cells") == 0 && i + 5 < argc) {
        FillCells(argv + i + 1);
        i += 5;
    } else
        return -1;
    std::fflush(stdout);
    return i + 1;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    InstallTextModeStdout();
    for (int i = 1; i < argc;) {
        i = RunStep(argv, argc, i);
        if (i < 0) {
            std::fprintf(stderr, "console_driver: bad step\n");
            return 2;
        }
    }
    return 0;
}
