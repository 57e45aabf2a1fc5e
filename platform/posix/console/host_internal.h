// What the files of the VT console host share among themselves; neither the product nor the
// Win32 stand-ins see it (theirs is console_host.h).
#pragma once

#include "platform/posix/console/console_host.h"
#include "platform/posix/console/cursor_model.h"
#include "platform/posix/system_calls.h"

#include <cstddef>
#include <termios.h>

// ---- terminal_output.cpp ----------------------------------------------------------------------
// Besides the text of console_host.h, each byte of which moves the cursor model on its way in:
// the host's own sequences, as they are.
void SendSequence(int fd, const char* bytes, std::size_t size);
// The last flush, at the end of the process.
void EndTerminalOutput();
// Where the bytes sent so far leave the terminal's cursor.
CursorModel* SentCursor();
// The cursor query has just been given to SendSequence: the bytes that follow it are kept, so
// that its answer can be brought up to date with them.
void MarkCursorQuery();
// The answer to the last query came (0-based): the cursor is where it said, moved on by what was
// sent after the query. Fails, leaving the cursor unknown, when too much was sent to replay.
bool PlaceReportedCursor(int column, int row);

// ---- terminal.cpp -----------------------------------------------------------------------------
// The terminal's screen may have changed behind the layer's back (a resize, a stop and continue):
// the window is measured again and the cursor is unknown until it is asked for. Safe to call
// from a signal handler.
void NoteScreenDisturbed();
// Counts the disturbances: an answer to a question asked before the latest one is stale.
long ScreenGeneration();
// Called while the process waits for a key: after a disturbance the terminal is asked for the
// cursor at once, so that its answer is in by the time a key needs the position.
void AskAheadIfDisturbed();

// ---- keyboard.cpp -----------------------------------------------------------------------------
// Prepares the keyboard to catch the answer to a cursor-position query on the terminal behind
// outputFd, which is to go out right after: the keyboard must be that terminal, in raw mode so
// the answer neither waits for a line end nor echoes. Fails (last error set) without a keyboard,
// on another terminal, or while an earlier answer is overdue: a terminal that did not answer
// then will not answer now, and each query would only add its wait.
bool BeginCursorReport(int outputFd);

// An answer to the latest query, asked since the last disturbance, has come or may still come
// within its wait (report_wait.h).
bool CursorReportAwaited();

// Waits for that answer (1-based), at most until its wait runs out. Key presses that arrive
// meanwhile are kept for _getch. Fails (last error ETIMEDOUT) when none is awaited any more.
bool AwaitCursorReport(int* row, int* column);

// Takes in the answers still owed, so that none is left in the input queue for the shell to
// read as typed text: each is waited for until its wait runs out.
void CollectOwedReports();
// The same from a signal handler (async-signal-safe). keepInput: the process goes on after
// this (a stop), and the bytes read are decoded then, keys among them.
void CollectOwedReportsNow(bool keepInput);

// ---- terminal_restore.cpp ---------------------------------------------------------------------
// Each of these is called just before the layer changes the terminal, so that from then on every
// way out of the process (exit, SIGINT, SIGTERM, SIGHUP, SIGQUIT) hands the terminal back.
// raw is the mode the keyboard works in, taken again after a stop (Ctrl-Z) and continue.
void RememberTermios(int fd, const termios& original, const termios& raw);
// A rendition is about to go out on fd; once the normal one is out, nothing needs restoring.
void NoteRenditionChanging(int fd, const char* rendition);
void NoteRenditionNormal();
void NoteTitlePushed(int fd);
// What the bytes written to fd so far owe the shell for its prompt to start a line.
void NoteLineEnd(int fd, LineEnd owed);
