// What the files of the VT console host share among themselves; neither the product nor the
// Win32 stand-ins see it (theirs is console_host.h). The files call one another in one direction
// only, in this order from the bottom: terminal_restore.cpp (signals and the hand-back),
// terminal_output.cpp (the bytes sent and where they leave the cursor), keyboard.cpp (keys and
// answers as they arrive), cursor_query.cpp (asking to answer), terminal.cpp (the console output
// calls). Each section below is what one file offers the files above it.
#pragma once

#include "platform/posix/console/console_host.h"
#include "platform/posix/console/cursor_model.h"
#include "platform/posix/console/key_decoder.h"
#include "platform/posix/system_calls.h"

#include <cstddef>
#include <termios.h>

// ---- terminal_restore.cpp ---------------------------------------------------------------------
// From the first call of these on, every way out of the process (exit, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) hands the terminal back, and a stop and continue hand it back and take it again.
void ArmHandBack();
// The keyboard's terminal fd works in raw mode from now on: set at once while the tool is in the
// foreground, else at the continue that brings it there. original is handed back.
bool RememberTermios(int fd, const termios& original, const termios& raw);
// The tool's process group has the terminal (or the terminal has no foreground group for it).
bool TerminalInForeground(int fd);
// Returns once the tool's process group has the terminal behind fd, stopping the job with
// stopSignal (SIGTTOU to draw, SIGTTIN to read) while it has not; then the keyboard's modes and
// the rendition are taken back if a hand-back gave them away.
void AwaitForeground(int fd, int stopSignal);
// Counts the take-backs after a hand-back: each leaves the screen as the shell left it.
long TakeBacks();
// A rendition is about to go out on fd; once the normal one is out, nothing needs restoring.
void NoteRenditionChanging(int fd, const char* rendition);
void NoteRenditionNormal();
void NoteTitlePushed(int fd);
// What the bytes written to fd so far owe the shell for its prompt to start a line.
void NoteLineEnd(int fd, LineEnd owed);
// The cursor-position answers still owed are the ones decoder expects, due by deadlineMs
// (monotonic; 0: none owed). A hand-back takes them in first, waiting until the deadline at most,
// and reading no key typed meanwhile.
void NoteKeyboardDecoder(const KeyDecoder* decoder);
void NoteAnswersOwedUntil(long long deadlineMs);
long long AnswersOwedUntil();
// What the stop handler read while it took in an owed answer: the keys among it are the
// process's after the continue. Call with SIGTSTP blocked.
bool InputReadAtStop();
std::size_t TakeInputReadAtStop(unsigned char* bytes, std::size_t room);
// The screen may change behind the layer's back (a resize, a stop and continue): the window is
// then measured again and the cursor is unknown until something places it.
void WatchWindowChanges();
long ScreenGeneration(); // counts the disturbances

// ---- terminal_output.cpp ----------------------------------------------------------------------
// Besides the text of console_host.h, each byte of which moves the cursor model on its way in:
// the host's own sequences, as they are.
void SendSequence(int fd, const char* bytes, std::size_t size);
// Whether blanks of the text may go as an erase to the line end: the terminal takes sequences
// and the rendition in force has the terminal's own background.
void BlanksMayErase(bool mayErase);
// The last flush, at the end of the process.
void EndTerminalOutput();
// The window of the terminal behind fd, measured again after each disturbance. Fails (errno set)
// when the terminal will not tell.
bool MeasuredWindow(int fd, int* columns, int* rows);
// Where the bytes sent so far leave the terminal's cursor.
CursorModel* SentCursor();
// The cursor's row drawn again from its start as it was sent since the last CR or LF (a prompt,
// the end marker), after the shell has had the terminal; nothing when it held other moves.
void DrawRowAgain();
// After a change of the window's width, on a terminal that keeps its rows as they were (it
// rewraps nothing): the row is drawn again from its first row in the new width, and what
// followed it erased, so that it takes the rows a row drawn in this width takes.
void FitRowToWindow();
// From now on the bytes sent are kept (up to a page), to be followed again from a place learnt
// later: SentSinceMark gives them, false when there were too many to keep.
void MarkSent();
bool SentSinceMark(const char** bytes, std::size_t* size);

// ---- keyboard.cpp -----------------------------------------------------------------------------
// An answer to a cursor-position query as it arrived: 1-based, atMs the monotonic time it was
// read, or -1 when it was read while the process stood stopped.
struct ArrivedReport {
    int row;
    int column;
    long long atMs;
};
// Reads what the terminal sends within waitMs (0: only what is there already; -1: until
// something comes) and decodes it. False when the terminal fails or has hung up.
bool ReadKeyboard(long waitMs);
// The keyboard can catch an answer from the terminal behind outputFd: it is that terminal, the
// tool has it in the foreground, and it is in raw mode so the answer neither waits for a line end
// nor echoes. Fails (last error set) otherwise.
bool KeyboardCatchesReportsFor(int outputFd);
bool KeyboardUsable();
// One more ESC[row;columnR is to be taken as an answer, not as a key.
void ExpectReport();
// The oldest answer read and not yet taken.
bool TakeArrivedReport(ArrivedReport* report);

// ---- cursor_query.cpp -------------------------------------------------------------------------
// Where the cursor stands (0-based) on the terminal behind fd: from the model, with the row
// assumed where only it is unknown; asking the terminal when the column is unknown too and
// mayAsk; the start of the bottom row when nothing tells.
void LocateCursor(int fd, bool mayAsk, int* column, int* row);
