// What the Win32 stand-ins of the POSIX layer may call of the console host: the text they send
// to a terminal, and the flush before anything that may wait. Nothing else of the host is theirs.
#pragma once

#include <cstddef>

// What goes to the console terminal is held until the process is about to wait and then leaves
// in one write, in the order given; controls in the program's text are shown inert.
void SendText(int fd, const char* text, std::size_t size);
// Sends what is held. Called before anything that may wait: a key read, a cursor report, a
// pause, a blocking socket call, a message box, the end of the process.
void FlushTerminal();
// A pause that the keyboard ends early (after sending what is held): while the tool has the
// keyboard in the foreground, the pause waits for its next byte, so that a key is read as soon as
// it is typed rather than at the end of the pause, together with whatever was typed after it.
// A signal does not shorten it.
void PauseForKeys(unsigned long milliseconds);
