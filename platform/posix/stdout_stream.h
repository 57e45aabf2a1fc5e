#pragma once

// Replaces stdout by a text-mode stream over descriptor 1, as the Windows C runtime has it:
// every LF leaves as CR LF; on a terminal each print goes out at once, into a file or pipe in
// blocks of 4096 bytes until a flush or the exit. Write errors are ignored.
void InstallTextModeStdout();
