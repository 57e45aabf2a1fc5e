// The console keyboard ("CONIN$"): the controlling terminal /dev/tty, opened on first use. From
// the first key test, key read or cursor query on, the terminal stays in raw mode (no echo, no
// line editing, Enter as CR, signals kept so Ctrl-C still ends the tool) until the process ends,
// so keys typed while the tool waits never echo onto its screen; terminal_restore.cpp hands the
// modes back. Bytes are decoded as they arrive (key_decoder.cpp) and the key codes queue here,
// which holds back the second code of a two-code key and counts it as waiting. Without a
// controlling terminal (CI, cron) there is no keyboard: the key test never reports a key and the
// key read fails at once, so nothing waits for a key that cannot come. A terminal that hangs up
// while the process lives on (SIGHUP ignored) is no keyboard from then on.
//
// Emits no output of its own; the cursor query ESC[6n is written by terminal.cpp and its answer
// ESC[row;columnR is read here, among the keys.
#include "platform/posix/internal.h"
#include "platform/posix/key_decoder.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const long kSequencePauseMs = 50; // ESC followed by nothing for this long is the Esc key
// A terminal on this machine or across a local network answers a cursor query within a few
// milliseconds (tmux within one). Longer waits only buy answers from far links, where every
// query would cost a visible pause before the first page; there the layer goes on with its
// stated guess instead (terminal.cpp), which the help never relies on, as it clears the screen
// before it uses the cursor. So the wait stays short enough that a first page still shows
// within 50 ms of one link delay.
const long kReportWaitMs = 20;
// A report still owed at the end is waited for until it is this overdue, so that it does not
// reach the shell as typed text; a terminal that never answers costs at most this at the end
// of a run shorter than it.
const long kLateReportMs = 1000;
const int kQueueSize = 64;

struct Keyboard {
    bool tried;
    int fd;
    int openError;
    bool raw;
    bool hungUp; // the terminal has gone: no key will ever come from it again
    KeyDecoder decoder;
    long long lastByteAt; // monotonic milliseconds
    int codes[kQueueSize];
    int first;
    int count;
    int reportRow; // the latest cursor report, 1-based; 0 while none came
    int reportColumn;
    long long reportAskedAt; // monotonic milliseconds at the last query
};

Keyboard keyboard = {};

bool OpenKeyboard() {
    if (!keyboard.tried) {
        keyboard.tried = true;
        keyboard.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        keyboard.openError = keyboard.fd < 0 ? errno : 0;
    }
    return keyboard.fd >= 0 || FailWith(keyboard.openError);
}

bool EnterRawMode() {
    if (keyboard.raw)
        return true;
    termios original = {};
    if (tcgetattr(keyboard.fd, &original) != 0)
        return FailWith(errno);
    termios raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    RememberTermios(keyboard.fd, original, raw);
    if (tcsetattr(keyboard.fd, TCSANOW, &raw) != 0)
        return FailWith(errno);
    keyboard.raw = true;
    return true;
}

// A full queue drops whole keys, never the second code of a key whose prefix it kept.
void Enqueue(const DecodedInput& input) {
    if (input.reportRow > 0) {
        keyboard.reportRow = input.reportRow;
        keyboard.reportColumn = input.reportColumn;
    }
    if (keyboard.count + input.keyCount > kQueueSize)
        return;
    for (int i = 0; i < input.keyCount; ++i)
        keyboard.codes[(keyboard.first + keyboard.count++) % kQueueSize] = input.keys[i];
}

int Dequeue() {
    int code = keyboard.codes[keyboard.first];
    keyboard.first = (keyboard.first + 1) % kQueueSize;
    --keyboard.count;
    return code;
}

// A terminal that hung up (its window closed, the connection to it dropped) reads as end of
// file or fails; with SIGHUP ignored the process lives on, and must not wait for its keys.
bool HangUp(int error) {
    keyboard.hungUp = true;
    return FailWith(error);
}

// Reads what the terminal sends within waitMs (0: only what is there already; -1: until
// something comes) and decodes it. False when the terminal fails or has hung up.
bool ReadKeyboard(long waitMs) {
    if (waitMs != 0)
        FlushTerminal(); // whatever the screen was given shows before the wait
    pollfd ready = {keyboard.fd, POLLIN, 0};
    int events = poll(&ready, 1, static_cast<int>(waitMs));
    if (events < 0)
        return errno == EINTR || FailWith(errno);
    if (events == 0)
        return true;
    unsigned char bytes[256];
    ssize_t n = read(keyboard.fd, bytes, sizeof bytes);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || HangUp(errno);
    if (n == 0)
        return HangUp(EIO);
    for (ssize_t i = 0; i < n; ++i)
        Enqueue(DecodeKeyByte(&keyboard.decoder, bytes[i]));
    keyboard.lastByteAt = NowMs();
    return true;
}

// How long a sequence that stopped short may still wait for its next byte; -1 when none is
// pending and only a key can end the wait.
long PauseLeftMs() {
    if (!KeyDecoderMidSequence(keyboard.decoder))
        return -1;
    long long left = keyboard.lastByteAt + kSequencePauseMs - NowMs();
    return left > 0 ? static_cast<long>(left) : 0;
}

void SettlePause() {
    if (PauseLeftMs() == 0)
        Enqueue(DecodeKeyPause(&keyboard.decoder));
}

// The keyboard is /dev/tty, the controlling terminal; the output is the same terminal exactly
// when it is the controlling terminal too. (/dev/tty is a device node of its own, so comparing
// the two descriptors' devices would not tell.)
bool IsControllingTerminal(int fd) {
    return tcgetsid(fd) != -1;
}

} // namespace

bool ConsoleInputAvailable() {
    return OpenKeyboard() && (!keyboard.hungUp || FailWith(EIO));
}

int _kbhit() {
    if (!OpenKeyboard() || !EnterRawMode())
        return 0;
    if (keyboard.count == 0) {
        ReadKeyboard(0);
        SettlePause();
    }
    return keyboard.count > 0 ? 1 : 0;
}

int _getch() {
    if (!OpenKeyboard() || !EnterRawMode())
        return -1;
    while (keyboard.count == 0) {
        if (!ReadKeyboard(PauseLeftMs()))
            return -1;
        SettlePause();
    }
    return Dequeue();
}

bool BeginCursorReport(int outputFd) {
    if (!OpenKeyboard())
        return false;
    if (!IsControllingTerminal(outputFd))
        return FailWith(ENOTTY);
    if (!EnterRawMode())
        return false;
    if (keyboard.decoder.reportsExpected > 0)
        ReadKeyboard(0); // the late answer to an earlier query may be here by now
    if (keyboard.decoder.reportsExpected > 0)
        return FailWith(ETIMEDOUT);
    ExpectCursorReport(&keyboard.decoder);
    keyboard.reportRow = 0;
    keyboard.reportAskedAt = NowMs();
    return true;
}

bool AwaitCursorReport(int* row, int* column) {
    long long deadline = NowMs() + kReportWaitMs;
    while (keyboard.reportRow == 0) {
        long long left = deadline - NowMs();
        if (left <= 0)
            return FailWith(ETIMEDOUT);
        if (!ReadKeyboard(static_cast<long>(left)))
            return false;
    }
    *row = keyboard.reportRow;
    *column = keyboard.reportColumn;
    return true;
}

void CollectOwedReports() {
    if (!keyboard.tried || keyboard.fd < 0 || keyboard.hungUp)
        return;
    long long deadline = keyboard.reportAskedAt + kLateReportMs;
    while (keyboard.decoder.reportsExpected > 0) {
        long long left = deadline - NowMs();
        if (left <= 0 || !ReadKeyboard(static_cast<long>(left)))
            return;
    }
}
