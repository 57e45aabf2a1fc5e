#include "console/console_state.h"

ConsoleState consoleState;

BOOL SetTextAttribute(WORD attribute) {
    if (consoleState.outputHandle == nullptr)
        consoleState.outputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    return SetConsoleTextAttribute(consoleState.outputHandle, attribute);
}

BOOL NormalText() {
    return SetTextAttribute(kNormalAttribute);
}
