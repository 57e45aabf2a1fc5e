#pragma once

// Replaces stdout by a text-mode stream over descriptor 1, as the Windows C runtime has it:
// every LF leaves as CR LF; on a terminal each print goes out at once, into a file or pipe in
// blocks of 4096 bytes until a flush or the exit. A write that fails into a file or pipe fails
// the stream's write with the system's errno; on a terminal the text is console output, which
// the terminal layer sends.
void InstallTextModeStdout();
