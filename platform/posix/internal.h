// What the files of the POSIX console layer share among themselves; the product never sees it.
#pragma once

#include "platform/platform.h"

#include <termios.h>

// ---- handles.cpp ------------------------------------------------------------------------------
// Handles are descriptors plus one, so that descriptor 0 is not the null handle. Returns -1 for
// the null and the invalid handle.
int HandleDescriptor(HANDLE handle);

// Writes all of data to fd, going on after EINTR and partial writes. Sets the last error and
// returns false when the descriptor refuses.
bool WriteAll(int fd, const char* data, unsigned long size);

// ---- system_texts.cpp -------------------------------------------------------------------------
// Records error (an errno value) as the last error and returns FALSE, for a failed call to hand
// back in one step.
BOOL FailWith(int error);

// ---- keyboard.cpp -----------------------------------------------------------------------------
// Prepares the keyboard to catch the answer to a cursor-position query on the terminal behind
// outputFd: the keyboard must be that terminal, in raw mode so the answer neither waits for a
// line end nor echoes. Fails (last error set) without a keyboard, on another terminal, or while
// the answer to an earlier query is still missing: a terminal that did not answer then will not
// answer now, and each query would only add its wait.
bool BeginCursorReport(int outputFd);

// Waits a bounded time for the answer after the query went out. Key presses that arrive
// meanwhile are kept for _getch. Fails (last error ETIMEDOUT) when the terminal stays mute.
bool AwaitCursorReport(int* row, int* column);

// ---- terminal_restore.cpp ---------------------------------------------------------------------
// Each of these is called just before the layer changes the terminal, so that from then on every
// way out of the process (exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT) hands the terminal back.
void RememberTermios(int fd, const termios& original);
// A rendition is about to go out on fd; once the normal one is out, nothing needs restoring.
void NoteRenditionChanging(int fd);
void NoteRenditionNormal();
void NoteTitlePushed(int fd);
