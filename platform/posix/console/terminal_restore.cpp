// Hands the terminal back as it was found, on every way out of the process: the terminal modes
// the keyboard changed, the normal rendition if a colour is in force, the title if it was
// changed, no answer to a cursor query left for the shell to read, and the cursor at the start
// of a line, so that the shell's prompt starts there as on Windows. Nothing is installed until
// the layer first changes the terminal or shows text on it; from then on exit() and SIGINT,
// SIGTERM, SIGHUP and SIGQUIT restore. A signal then ends the process with its default action,
// so the exit status still tells which signal it was. A stop (Ctrl-Z, SIGTSTP) hands back the
// modes and the rendition too, and a continue takes them again, so the shell meanwhile has its
// own terminal and the tool gets its raw keyboard back.
//
// The line: a row that holds only blanks the tool wrote (the help's, after Esc) is reused with
// CR; one with text on it is ended with CR LF. Not after SIGINT or a stop: the shell starts a
// line of its own after a job that Ctrl-C ended or Ctrl-Z stopped.
//
// Emits (checked against the golden files by tests/e2e/golden_test.py):
//   ESC[0m      the normal rendition, when a colour other than the normal one is in force
//   ESC[23;2t   pops the window title that the terminal layer pushed before changing it
//   CR, CR LF   the end of the line
//   the rendition in force again after a continue
#include "platform/posix/console/host_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Read by the signal handler, so only plain values set before the handler can see them.
struct RestoreState {
    int inputFd = -1;
    termios original = {};
    termios raw = {};
    volatile sig_atomic_t haveTermios = 0;
    int outputFd = -1;
    volatile sig_atomic_t colourInForce = 0;
    char rendition[16] = {}; // the colour in force, to be set again after a continue
    volatile sig_atomic_t titlePushed = 0;
    int lineFd = -1;
    volatile sig_atomic_t lineEnd = kLineEndNone;
    bool armed = false;
};

RestoreState restore;

const char kNormalRendition[] = "\x1b[0m";
const char kPopTitle[] = "\x1b[23;2t";
const char kNewLine[] = "\r\n";
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Async-signal-safe: write() and tcsetattr() only, and each step done once.
void WriteRaw(int fd, const char* text, size_t size) {
    if (write(fd, text, size) < 0) {
        // Nothing more can be done for a terminal that is gone.
    }
}

void WriteRaw(const char* text, size_t size) {
    WriteRaw(restore.outputFd, text, size);
}

// After the rendition is normal again: a line feed at the bottom fills the new row with the
// background in force.
void EndLine() {
    int owed = restore.lineEnd;
    restore.lineEnd = kLineEndNone;
    if (owed != kLineEndNone)
        WriteRaw(restore.lineFd, kNewLine, owed == kLineEndReturn ? 1 : 2);
}

void RestoreTerminal(bool endLine) {
    CollectOwedReportsNow(false);
    if (restore.colourInForce) {
        restore.colourInForce = 0;
        WriteRaw(kNormalRendition, sizeof kNormalRendition - 1);
    }
    if (endLine)
        EndLine();
    if (restore.titlePushed) {
        restore.titlePushed = 0;
        WriteRaw(kPopTitle, sizeof kPopTitle - 1);
    }
    if (restore.haveTermios) {
        restore.haveTermios = 0;
        tcsetattr(restore.inputFd, TCSANOW, &restore.original);
    }
}

void RestoreAtExit() {
    std::fflush(stdout);
    EndTerminalOutput();
    CollectOwedReports();
    RestoreTerminal(true);
}

// Async-signal-safe, as RestoreTerminal. Bytes still held for the terminal stay held: the main
// flow sends them at its next wait, after the continue.
void HandBackForStop() {
    CollectOwedReportsNow(true);
    if (restore.colourInForce)
        WriteRaw(kNormalRendition, sizeof kNormalRendition - 1);
    if (restore.haveTermios)
        tcsetattr(restore.inputFd, TCSADRAIN, &restore.original);
}

void TakeBackAfterContinue() {
    if (restore.haveTermios)
        tcsetattr(restore.inputFd, TCSADRAIN, &restore.raw);
    if (restore.colourInForce)
        WriteRaw(restore.rendition, strlen(restore.rendition));
    NoteScreenDisturbed();
}

void StopAndContinue(int signal);

void CatchStop() {
    struct sigaction action = {};
    action.sa_handler = StopAndContinue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
}

// Stops the process as SIGTSTP would have without us, with the terminal handed back; the
// process goes on from here when it is continued.
void StopAndContinue(int) {
    int savedErrno = errno;
    HandBackForStop();
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr); // the stop takes effect here
    CatchStop();
    TakeBackAfterContinue();
    errno = savedErrno;
}

// SA_RESETHAND has put the default action back, so raising the signal again ends the process as
// the signal would have without us.
void RestoreAndReraise(int signal) {
    RestoreTerminal(signal != SIGINT);
    raise(signal);
}

// SA_RESTART: a signal that does not end the process must not break a blocking receive. A
// signal that the process ignores (nohup, a background job) stays ignored.
void CatchSignal(int signal) {
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = RestoreAndReraise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

void Arm() {
    if (restore.armed)
        return;
    restore.armed = true;
    std::atexit(RestoreAtExit);
    for (int signal : kSignals)
        CatchSignal(signal);
    struct sigaction current = {};
    if (sigaction(SIGTSTP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
        CatchStop();
}

} // namespace

void RememberTermios(int fd, const termios& original, const termios& raw) {
    Arm();
    restore.inputFd = fd;
    restore.original = original;
    restore.raw = raw;
    restore.haveTermios = 1;
}

void NoteRenditionChanging(int fd, const char* rendition) {
    Arm();
    restore.outputFd = fd;
    restore.colourInForce = 0; // not read half-copied by a handler
    std::snprintf(restore.rendition, sizeof restore.rendition, "%s", rendition);
    restore.colourInForce = 1;
}

void NoteRenditionNormal() {
    restore.colourInForce = 0;
}

void NoteTitlePushed(int fd) {
    Arm();
    restore.outputFd = fd;
    restore.titlePushed = 1;
}

void NoteLineEnd(int fd, LineEnd owed) {
    if (owed != kLineEndNone)
        Arm();
    restore.lineFd = fd;
    restore.lineEnd = owed;
}
