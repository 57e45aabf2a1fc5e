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
// ESC[row;columnR is read here, among the keys. Every answer owed is taken in before the terminal
// is handed back (at the end, on a signal, before a stop), within the wait of report_wait.h, so
// that none reaches the shell as typed text.
#include "platform/posix/console/host_internal.h"
#include "platform/posix/console/key_decoder.h"
#include "platform/posix/console/report_wait.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const long kSequencePauseMs = 50; // ESC followed by nothing for this long is the Esc key
const int kQueueSize = 64;
const int kQueriesInFlight = 4;
const int kStopInputSize = 256;

struct Query {
    long long askedAt; // monotonic milliseconds
    long screen;       // ScreenGeneration() when asked: a later disturbance makes the answer stale
};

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
    // The questions whose answers are still to come, oldest first; as many as the decoder's
    // reportsExpected.
    Query queries[kQueriesInFlight];
    int firstQuery;
    long longestRoundTripMs; // 0 until an answer came
    bool stopped;            // decoding what came while the process stood before its stop
    // The answer to the latest question, 1-based, while answered is set.
    bool answered;
    int reportRow;
    int reportColumn;
    long reportScreen;
    // What the stop handler read while it took in an owed answer, to be decoded after the
    // continue. Written only by that handler, read only with SIGTSTP blocked.
    unsigned char stopInput[kStopInputSize];
    volatile sig_atomic_t stopInputCount;
};

Keyboard keyboard = {};

// The descriptor is non-blocking, so that a read never waits for bytes that a signal handler
// took in the meantime.
bool OpenKeyboard() {
    if (!keyboard.tried) {
        keyboard.tried = true;
        keyboard.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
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

int QueriesInFlight() {
    return keyboard.decoder.reportsExpected;
}

const Query& LatestQuery() {
    return keyboard.queries[(keyboard.firstQuery + QueriesInFlight() - 1) % kQueriesInFlight];
}

// Until when the answers in flight are waited for. Async-signal-safe.
long long AnswerDeadline() {
    return LatestQuery().askedAt + AnswerAllowanceMs(keyboard.longestRoundTripMs);
}

// An answer came, to the oldest question in flight (the decoder has already counted it off).
// Only the answer to the latest question tells where the cursor is now.
void TakeReport(int row, int column) {
    Query asked = keyboard.queries[keyboard.firstQuery];
    keyboard.firstQuery = (keyboard.firstQuery + 1) % kQueriesInFlight;
    long took = static_cast<long>(NowMs() - asked.askedAt);
    if (took > keyboard.longestRoundTripMs && !keyboard.stopped)
        keyboard.longestRoundTripMs = took;
    if (QueriesInFlight() > 0)
        return;
    keyboard.answered = true;
    keyboard.reportRow = row;
    keyboard.reportColumn = column;
    keyboard.reportScreen = asked.screen;
}

// A full queue drops whole keys, never the second code of a key whose prefix it kept.
void Enqueue(const DecodedInput& input) {
    if (input.reportRow > 0)
        TakeReport(input.reportRow, input.reportColumn);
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

void Decode(const unsigned char* bytes, long size) {
    for (long i = 0; i < size; ++i)
        Enqueue(DecodeKeyByte(&keyboard.decoder, bytes[i]));
    if (size > 0)
        keyboard.lastByteAt = NowMs();
}

// A terminal that hung up (its window closed, the connection to it dropped) reads as end of
// file or fails; with SIGHUP ignored the process lives on, and must not wait for its keys.
bool HangUp(int error) {
    keyboard.hungUp = true;
    return FailWith(error);
}

// Reads what is there and decodes it, after what the stop handler read before. SIGTSTP waits
// meanwhile, so its handler always finds the decoder between two bytes.
bool TakeInput() {
    sigset_t stop;
    sigset_t previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, &previous);
    keyboard.stopped = true; // the time of the stop is no part of a round trip
    Decode(keyboard.stopInput, keyboard.stopInputCount);
    keyboard.stopped = false;
    keyboard.stopInputCount = 0;
    unsigned char bytes[256];
    ssize_t n = read(keyboard.fd, bytes, sizeof bytes);
    int error = errno;
    if (n > 0)
        Decode(bytes, n);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (n < 0)
        return error == EINTR || error == EAGAIN || HangUp(error);
    return n > 0 || HangUp(EIO);
}

// Reads what the terminal sends within waitMs (0: only what is there already; -1: until
// something comes) and decodes it. False when the terminal fails or has hung up.
bool ReadKeyboard(long waitMs) {
    if (keyboard.stopInputCount > 0)
        return TakeInput();
    if (waitMs != 0)
        FlushTerminal(); // whatever the screen was given shows before the wait
    pollfd ready = {keyboard.fd, POLLIN, 0};
    int events = poll(&ready, 1, static_cast<int>(waitMs));
    if (events < 0)
        return errno == EINTR || FailWith(errno);
    return events == 0 || TakeInput();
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

bool Usable() {
    return keyboard.tried && keyboard.fd >= 0 && !keyboard.hungUp;
}

bool FreshAnswer() {
    return keyboard.answered && keyboard.reportScreen == ScreenGeneration();
}

} // namespace

bool ConsoleInputAvailable() {
    return OpenKeyboard() && (!keyboard.hungUp || FailWith(EIO));
}

int _kbhit() {
    if (!OpenKeyboard() || !EnterRawMode())
        return 0;
    if (keyboard.count == 0) {
        AskAheadIfDisturbed();
        ReadKeyboard(0);
        SettlePause();
    }
    return keyboard.count > 0 ? 1 : 0;
}

int _getch() {
    if (!OpenKeyboard() || !EnterRawMode())
        return -1;
    while (keyboard.count == 0) {
        AskAheadIfDisturbed();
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
    if (QueriesInFlight() > 0)
        ReadKeyboard(0); // the answers to earlier questions may be here by now
    if (QueriesInFlight() == kQueriesInFlight ||
        (QueriesInFlight() > 0 && NowMs() > AnswerDeadline()))
        return FailWith(ETIMEDOUT); // a terminal that is not answering: asking again only waits
    Query& query = keyboard.queries[(keyboard.firstQuery + QueriesInFlight()) % kQueriesInFlight];
    query = Query{NowMs(), ScreenGeneration()};
    ExpectCursorReport(&keyboard.decoder);
    keyboard.answered = false;
    return true;
}

bool CursorReportAwaited() {
    if (!Usable())
        return false;
    if (FreshAnswer())
        return true;
    return QueriesInFlight() > 0 && LatestQuery().screen == ScreenGeneration() &&
           NowMs() <= AnswerDeadline();
}

bool AwaitCursorReport(int* row, int* column) {
    while (!FreshAnswer()) {
        if (!CursorReportAwaited())
            return FailWith(ETIMEDOUT);
        AskAheadIfDisturbed();
        if (!ReadKeyboard(static_cast<long>(AnswerDeadline() - NowMs())))
            return false;
    }
    keyboard.answered = false;
    *row = keyboard.reportRow;
    *column = keyboard.reportColumn;
    return true;
}

void CollectOwedReports() {
    while (Usable() && QueriesInFlight() > 0) {
        long long left = AnswerDeadline() - NowMs();
        if (left <= 0 || !ReadKeyboard(static_cast<long>(left)))
            return;
    }
}

// Works on a copy of the decoder, to count the answers off as they come; the main flow never
// stands inside a decode when SIGTSTP arrives, and after any other signal it does not go on.
void CollectOwedReportsNow(bool keepInput) {
    if (!Usable() || QueriesInFlight() == 0)
        return;
    KeyDecoder scan = keyboard.decoder;
    long long deadline = AnswerDeadline();
    while (scan.reportsExpected > 0) {
        long long left = deadline - NowMs();
        pollfd ready = {keyboard.fd, POLLIN, 0};
        if (left <= 0 || (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR))
            return;
        unsigned char bytes[64];
        ssize_t n = read(keyboard.fd, bytes, sizeof bytes);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
        for (ssize_t i = 0; i < n; ++i) {
            DecodeKeyByte(&scan, bytes[i]);
            if (keepInput && keyboard.stopInputCount < kStopInputSize)
                keyboard.stopInput[keyboard.stopInputCount++] = bytes[i];
        }
    }
}
