// What happens to the terminal behind the layer's back, and handing it back as it was found.
//
// Behind its back: a resize (SIGWINCH) and a stop and continue change the screen, so the window
// is measured again and the cursor is unknown until something places it.
//
// The hand-back, on every way out of the process: the terminal modes the keyboard changed, the
// normal rendition if a colour is in force, the title if it was changed, no answer to a cursor
// query left for the shell to read, and the cursor at the start of a line, so that the shell's
// prompt starts there as on Windows. Nothing is installed until the layer first changes the
// terminal or shows text on it; from then on exit() and SIGINT, SIGTERM, SIGHUP and SIGQUIT
// restore. A signal then ends the process with its default action, so the exit status still
// tells which signal it was. A stop (Ctrl-Z, SIGTSTP) hands back the modes and the rendition
// too, and a continue takes them again, so the shell meanwhile has its own terminal and the tool
// gets its raw keyboard back.
//
// Job control: the tool may be one process of a job (a script, `sh -c`), not its leader, and
// the shell may take the terminal back before the tool's own stop handler has run. So the
// terminal is changed only while the tool's process group is its foreground group, the handlers
// hold SIGTTOU and SIGTTIN back so that none of them is ever stopped half way, and every
// continue (also one after a stop the tool did not catch) takes the modes again when the tool
// is in the foreground. A tool in the background leaves the terminal to whoever has it: before
// it draws or reads a key it stops its job (AwaitForeground), and once in the foreground again it
// takes the terminal back, with or without a continue.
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
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const int kStopInputSize = 256;
const int kShortestAnswer = 6; // ESC [ row ; column R
const long kBackgroundPauseNs =
    100 * 1000000L; // between looks at the foreground, where a stop did not take

// Read by the signal handlers, so only plain values set before a handler can see them.
struct RestoreState {
    int inputFd = -1;
    termios original = {};
    termios raw = {};
    volatile sig_atomic_t wantRaw = 0;    // the keyboard works in raw mode
    volatile sig_atomic_t rawInForce = 0; // ... and the terminal has it now
    volatile sig_atomic_t takeBacks = 0;  // counts the times the terminal was taken back
    int outputFd = -1;
    volatile sig_atomic_t colourInForce = 0;
    char rendition[16] = {}; // the colour in force, to be set again after a continue
    volatile sig_atomic_t titlePushed = 0;
    int lineFd = -1;
    volatile sig_atomic_t lineEnd = kLineEndNone;
    bool armed = false;
    // The answers to cursor queries still owed: as many as the keyboard's decoder expects, due
    // by the deadline, and waited for at a hand-back until then.
    const KeyDecoder* decoder = nullptr;
    volatile long long answersOwedUntil = 0;
    // What the stop handler read while it took in an owed answer, to be decoded after the
    // continue. Written only by that handler, read only with SIGTSTP blocked.
    unsigned char stopInput[kStopInputSize] = {};
    volatile sig_atomic_t stopInputCount = 0;
    volatile sig_atomic_t screenGeneration = 0;
    bool watchingWindow = false;
};

RestoreState restore;

const char kNormalRendition[] = "\x1b[0m";
const char kPopTitle[] = "\x1b[23;2t";
const char kNewLine[] = "\r\n";
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Async-signal-safe. The process's group has the terminal, or the terminal has no foreground
// group for it to lack (not the controlling terminal): it may change the terminal then.
bool InForeground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group < 0 || group == getpgrp();
}

// Async-signal-safe: write() and tcsetattr() only, and each step done once.
void WriteRaw(int fd, const char* text, size_t size) {
    if (write(fd, text, size) < 0) {
        // Nothing more can be done for a terminal that is gone.
    }
}

void WriteRaw(const char* text, size_t size) {
    WriteRaw(restore.outputFd, text, size);
}

void NoteScreenDisturbed() {
    restore.screenGeneration = restore.screenGeneration + 1;
}

// Takes in the answers still owed within their wait, so that none is left in the input queue for
// the shell to read as typed text. Works on a copy of the decoder, to count the answers off as
// they come; the main flow never stands inside a decode when SIGTSTP arrives, and after any
// other signal it does not go on. Async-signal-safe.
//
// keepInput: the process goes on after this (a stop), and the bytes read are decoded then, keys
// among them. Otherwise the process ends, and a byte read is a byte the shell never gets: so
// only an answer's worth of bytes that came at once is read, one byte at a time, and only as
// long as they form the answers owed. Keys typed one by one are never read, and nothing after
// the last answer is.
void CollectOwedAnswers(bool keepInput) {
    if (restore.decoder == nullptr || restore.decoder->reportsExpected == 0 ||
        !InForeground(restore.inputFd))
        return;
    KeyDecoder scan = *restore.decoder;
    long long deadline = restore.answersOwedUntil;
    while (scan.reportsExpected > 0) {
        long long left = deadline - NowMs();
        pollfd ready = {restore.inputFd, POLLIN, 0};
        if (left <= 0 || (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR))
            return;
        int waiting = 0;
        if (!keepInput && !KeyDecoderMidSequence(scan) &&
            (ioctl(restore.inputFd, FIONREAD, &waiting) != 0 ||
             (waiting > 0 && waiting < kShortestAnswer)))
            return; // not a whole answer's worth: keys typed, left for the shell
        unsigned char bytes[64];
        ssize_t n = read(restore.inputFd, bytes, keepInput ? sizeof bytes : 1);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
        for (ssize_t i = 0; i < n; ++i) {
            int owed = scan.reportsExpected;
            DecodedInput input = DecodeKeyByte(&scan, bytes[i]);
            if (keepInput && restore.stopInputCount < kStopInputSize)
                restore.stopInput[restore.stopInputCount++] = bytes[i];
            if (!keepInput && input.keyCount > 0 && scan.reportsExpected == owed)
                return; // a paste came first: the answer, if it comes, is behind it
        }
    }
}

// After the rendition is normal again: a line feed at the bottom fills the new row with the
// background in force.
void EndLine() {
    int owed = restore.lineEnd;
    restore.lineEnd = kLineEndNone;
    if (owed != kLineEndNone)
        WriteRaw(restore.lineFd, kNewLine, owed == kLineEndReturn ? 1 : 2);
}

// A tool that is not in the foreground (ended while in the background) leaves the terminal to
// the one who has it, which has set its own modes.
void RestoreTerminal(bool endLine) {
    CollectOwedAnswers(false);
    if (!InForeground(restore.outputFd)) {
        restore.colourInForce = 0;
        restore.lineEnd = kLineEndNone;
        restore.titlePushed = 0;
    }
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
    if (restore.wantRaw && InForeground(restore.inputFd)) {
        restore.wantRaw = 0;
        restore.rawInForce = 0;
        tcsetattr(restore.inputFd, TCSANOW, &restore.original);
    }
}

// The terminal's output has had its last flush by now: that handler was registered after this.
void RestoreAtExit() {
    RestoreTerminal(true);
}

// Async-signal-safe, as RestoreTerminal. Bytes still held for the terminal stay held: the main
// flow sends them at its next wait, after the continue. When the shell has taken the terminal
// back already (it noticed another process of the job stop first), it is the shell's.
void HandBackForStop() {
    restore.rawInForce = 0; // given back here, or by the shell that took the terminal
    if (!InForeground(restore.inputFd))
        return;
    CollectOwedAnswers(true);
    if (restore.colourInForce)
        WriteRaw(kNormalRendition, sizeof kNormalRendition - 1);
    if (restore.wantRaw)
        tcsetattr(restore.inputFd, TCSANOW, &restore.original);
}

// Every continue, whichever stop it ends: the screen may have changed meanwhile, and in the
// foreground the keyboard's modes and the rendition are taken again.
// Async-signal-safe. The keyboard's modes, if a hand-back gave them away, and the rendition:
// the terminal is the tool's again.
void TakeBack() {
    if (!InForeground(restore.inputFd) || !restore.wantRaw || restore.rawInForce)
        return;
    if (tcsetattr(restore.inputFd, TCSANOW, &restore.raw) != 0)
        return;
    restore.rawInForce = 1;
    restore.takeBacks = restore.takeBacks + 1;
    if (InForeground(restore.outputFd) && restore.colourInForce)
        WriteRaw(restore.rendition, strlen(restore.rendition));
}

void TakeBackAfterContinue(int) {
    int savedErrno = errno;
    NoteScreenDisturbed();
    TakeBack();
    errno = savedErrno;
}

// The handlers hold back the signals that stop a process for touching the terminal from the
// background, so that a hand-back never stops half way.
void Install(int signal, void (*handler)(int), int flags) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTTOU);
    sigaddset(&action.sa_mask, SIGTTIN);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

void StopAndContinue(int signal);

// SA_RESTART: a stop must not break a blocking receive.
void CatchStop() {
    Install(SIGTSTP, StopAndContinue, SA_RESTART);
}

// Stops the process as SIGTSTP would have without us, with the terminal handed back; the
// process goes on from here when it is continued (TakeBackAfterContinue has run by then).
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
    errno = savedErrno;
}

// SA_RESETHAND has put the default action back, so raising the signal again ends the process as
// the signal would have without us.
void RestoreAndReraise(int signal) {
    RestoreTerminal(signal != SIGINT);
    raise(signal);
}

bool Ignored(int signal) {
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN;
}

// SA_RESTART: a signal that does not end the process must not break a blocking receive. A
// signal that the process ignores (nohup, a background job) stays ignored.
void CatchSignal(int signal) {
    if (!Ignored(signal))
        Install(signal, RestoreAndReraise, SA_RESTART | SA_RESETHAND);
}

void OnWindowChange(int) {
    NoteScreenDisturbed();
}

} // namespace

void ArmHandBack() {
    if (restore.armed)
        return;
    restore.armed = true;
    std::atexit(RestoreAtExit);
    for (int signal : kSignals)
        CatchSignal(signal);
    if (!Ignored(SIGTSTP))
        CatchStop();
    Install(SIGCONT, TakeBackAfterContinue, SA_RESTART);
}

bool TerminalInForeground(int fd) {
    return InForeground(fd);
}

// The signal stops the whole job, as the terminal driver stops a job that touches the terminal
// from the background; fg continues it in the foreground. Where a stop does not take (an
// orphaned process group, the signal ignored) the tool waits in pauses until it has the
// terminal. Once it has it, whether a continue came or not (bash's fg of a job that runs sends
// none), the terminal is taken back and the screen counts as disturbed: the shell wrote on it.
void AwaitForeground(int fd, int stopSignal) {
    if (InForeground(fd) && (!restore.wantRaw || restore.rawInForce))
        return;
    while (!InForeground(fd)) {
        kill(0, stopSignal);
        if (!InForeground(fd)) {
            timespec pause = {0, kBackgroundPauseNs};
            nanosleep(&pause, nullptr);
        }
    }
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    sigaddset(&held, SIGCONT);
    sigaddset(&held, SIGTSTP);
    sigprocmask(SIG_BLOCK, &held, &previous);
    if (restore.wantRaw && !restore.rawInForce) {
        NoteScreenDisturbed();
        TakeBack();
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

long TakeBacks() {
    return restore.takeBacks;
}

bool RememberTermios(int fd, const termios& original, const termios& raw) {
    ArmHandBack();
    restore.inputFd = fd;
    restore.original = original;
    restore.raw = raw;
    restore.wantRaw = 1;
    if (!InForeground(fd))
        return true;
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        return FailWith(errno);
    restore.rawInForce = 1;
    return true;
}

void NoteRenditionChanging(int fd, const char* rendition) {
    ArmHandBack();
    restore.outputFd = fd;
    restore.colourInForce = 0; // not read half-copied by a handler
    std::snprintf(restore.rendition, sizeof restore.rendition, "%s", rendition);
    restore.colourInForce = 1;
}

void NoteRenditionNormal() {
    restore.colourInForce = 0;
}

void NoteTitlePushed(int fd) {
    ArmHandBack();
    restore.outputFd = fd;
    restore.titlePushed = 1;
}

void NoteLineEnd(int fd, LineEnd owed) {
    if (owed != kLineEndNone)
        ArmHandBack();
    restore.lineFd = fd;
    restore.lineEnd = owed;
}

void NoteKeyboardDecoder(const KeyDecoder* decoder) {
    restore.decoder = decoder;
}

void NoteAnswersOwedUntil(long long deadlineMs) {
    restore.answersOwedUntil = deadlineMs;
}

long long AnswersOwedUntil() {
    return restore.answersOwedUntil;
}

std::size_t TakeInputReadAtStop(unsigned char* bytes, std::size_t room) {
    std::size_t count = static_cast<std::size_t>(restore.stopInputCount);
    if (count > room)
        count = room;
    std::memcpy(bytes, restore.stopInput, count);
    restore.stopInputCount = 0;
    return count;
}

bool InputReadAtStop() {
    return restore.stopInputCount > 0;
}

// SA_RESTART: a resize must not break a blocking receive or key read.
void WatchWindowChanges() {
    if (restore.watchingWindow)
        return;
    restore.watchingWindow = true;
    Install(SIGWINCH, OnWindowChange, SA_RESTART);
}

long ScreenGeneration() {
    return restore.screenGeneration;
}
