// The console keyboard ("CONIN$"): the controlling terminal /dev/tty, opened on first use. From
// the first key test, key read or cursor query on, the terminal is in raw mode while the tool
// has it (no echo, no line editing, Enter as CR, signals kept so Ctrl-C still ends the tool, and
// no flush of the input on a signal key, so that an answer to a cursor query that has come is
// still there to be taken in) until the process ends, so keys typed while the tool waits never
// echo onto its screen; terminal_restore.cpp hands the modes back, and takes them again after a
// continue. Keys are read only in the foreground (a job in the background stops first), one key
// at a time, so that bytes typed after a key that ends the tool stay for the shell; a pause
// (Sleep) ends as soon as a byte comes. Bytes are decoded as they arrive (key_decoder.cpp) and
// the key codes queue here, which holds back the second code of a two-code key and counts it as
// waiting; the answers to cursor queries among them are kept apart for cursor_query.cpp.
// Without a controlling terminal
// (CI, cron) there is no keyboard: the key test never reports a key and the key read fails at
// once, so nothing waits for a key that cannot come. A terminal that hangs up while the process
// lives on (SIGHUP ignored) is no keyboard from then on.
//
// Emits no output of its own.
#include "platform/posix/vt_host/host_internal.h"
#include "platform/posix/vt_host/key_decoder.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const int kQueueSize = 64;
const int kArrivalsSize = 4;

struct Keyboard {
    bool tried;
    int fd;
    int openError;
    bool raw;
    bool hungUp; // the terminal has gone: no key will ever come from it again
    KeyDecoder decoder;
    long long lastByteAt; // monotonic milliseconds
    long takeBacksSeen;   // TakeBacks() when the row was last drawn again
    int codes[kQueueSize];
    int first;
    int count;
    bool decodingStopInput; // what came while the process stood before its stop: no time known
    ArrivedReport arrivals[kArrivalsSize];
    int firstArrival;
    int arrivalCount;
};

Keyboard keyboard = {};

// The descriptor is non-blocking, so that a read never waits for bytes that a signal handler
// took in the meantime.
bool OpenKeyboard() {
    if (!keyboard.tried) {
        keyboard.tried = true;
        keyboard.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        keyboard.openError = keyboard.fd < 0 ? errno : 0;
        if (keyboard.fd >= 0)
            NoteKeyboardDecoder(&keyboard.decoder);
    }
    return keyboard.fd >= 0 || FailWith(keyboard.openError);
}

// The modes are set only while the tool is in the foreground (terminal_restore.cpp); a tool in
// the background gets them when a continue brings it to the foreground.
bool EnterRawMode() {
    if (keyboard.raw)
        return true;
    termios original = {};
    if (tcgetattr(keyboard.fd, &original) != 0)
        return FailWith(errno);
    termios raw = original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    raw.c_lflag |= NOFLSH;
    // ICRNL stays as the shell had it: keys typed after the last read but before the modes
    // go back wait in the queue with these modes applied, and a line typed there must end with
    // the line end the shell's read looks for, not a bare CR.
    raw.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!RememberTermios(keyboard.fd, original, raw))
        return false;
    keyboard.raw = true;
    return true;
}

// A full queue drops whole keys, never the second code of a key whose prefix it kept; a report
// nobody takes (more than were asked for cannot come) drops the oldest.
void Enqueue(const DecodedInput& input) {
    if (input.reportRow > 0) {
        if (keyboard.arrivalCount == kArrivalsSize) {
            keyboard.firstArrival = (keyboard.firstArrival + 1) % kArrivalsSize;
            --keyboard.arrivalCount;
        }
        long long at = keyboard.decodingStopInput ? -1 : NowMs();
        keyboard.arrivals[(keyboard.firstArrival + keyboard.arrivalCount++) % kArrivalsSize] =
            ArrivedReport{input.reportRow, input.reportColumn, at};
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

// Reads one key at most and decodes it, after what the stop handler read before: a byte, and
// while it leaves a sequence open (an ESC, a CSI not yet ended) the bytes that came with it and
// are there already, one by one. What follows the key stays in the terminal, for the next read
// or, after a key that ends the tool, for the shell. SIGTSTP waits meanwhile, so its handler
// always finds the decoder between two bytes.
bool TakeInput() {
    sigset_t stop;
    sigset_t previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_BLOCK, &stop, &previous);
    unsigned char bytes[256];
    keyboard.decodingStopInput = true;
    Decode(bytes, static_cast<long>(TakeInputReadAtStop(bytes, sizeof bytes)));
    keyboard.decodingStopInput = false;
    unsigned char byte = 0;
    ssize_t n = read(keyboard.fd, &byte, 1);
    int error = errno;
    if (n > 0) {
        Decode(&byte, 1);
        while (KeyDecoderMidSequence(keyboard.decoder) && read(keyboard.fd, &byte, 1) == 1)
            Decode(&byte, 1);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (n < 0)
        return error == EINTR || error == EAGAIN || HangUp(error);
    return n > 0 || HangUp(EIO);
}

// How long a sequence that stopped short may still wait for its next byte; -1 when none is
// pending and only a key can end the wait. A key's sequence comes in one piece, so an ESC that
// nothing came with is the Esc key at once, and the key typed next is never taken into it.
// While an answer to a cursor query is owed, though, an ESC (or a sequence) that stops short may
// be the start of that answer, split on its way: it waits as long as the answer may still come.
long PauseLeftMs() {
    if (!KeyDecoderMidSequence(keyboard.decoder))
        return -1;
    long long until = keyboard.lastByteAt;
    if (keyboard.decoder.reportsExpected > 0 && AnswersOwedUntil() > until)
        until = AnswersOwedUntil();
    long long left = until - NowMs();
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

// Keys are read only in the foreground: a job in the background stops until fg. Once the
// terminal was taken back from the shell, the row the tool waits on (its prompt) is drawn again
// below what the shell wrote meanwhile; after a change of width, where the terminal did not lay
// it out again itself, it is drawn again in the new width.
bool KeyboardInForeground() {
    AwaitForeground(keyboard.fd, SIGTTIN);
    if (!EnterRawMode())
        return false;
    long takeBacks = TakeBacks();
    if (takeBacks != keyboard.takeBacksSeen) {
        keyboard.takeBacksSeen = takeBacks;
        DrawRowAgain();
    }
    FitRowToWindow();
    return true;
}

} // namespace

bool ConsoleInputAvailable() {
    return OpenKeyboard() && (!keyboard.hungUp || FailWith(EIO));
}

int _kbhit() {
    if (!OpenKeyboard() || !KeyboardInForeground())
        return 0;
    if (keyboard.count == 0) {
        ReadKeyboard(0);
        SettlePause();
    }
    return keyboard.count > 0 ? 1 : 0;
}

int _getch() {
    if (!OpenKeyboard() || !KeyboardInForeground())
        return -1;
    while (keyboard.count == 0) {
        if (!KeyboardInForeground() || !ReadKeyboard(PauseLeftMs()))
            return -1;
        SettlePause();
    }
    return Dequeue();
}

void PauseForKeys(unsigned long milliseconds) {
    FlushTerminal();
    long long until = NowMs() + static_cast<long long>(milliseconds);
    for (long long left = static_cast<long long>(milliseconds); left > 0; left = until - NowMs()) {
        if (KeyboardUsable() && keyboard.raw && TerminalInForeground(keyboard.fd)) {
            pollfd ready = {keyboard.fd, POLLIN, 0};
            int events = poll(&ready, 1, static_cast<int>(left));
            if (events > 0 || (events < 0 && errno != EINTR))
                return;
            continue;
        }
        timespec pause = {static_cast<time_t>(left / 1000),
                          static_cast<long>(left % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

bool ReadKeyboard(long waitMs) {
    if (InputReadAtStop())
        return TakeInput();
    if (waitMs != 0)
        FlushTerminal(); // whatever the screen was given shows before the wait
    pollfd ready = {keyboard.fd, POLLIN, 0};
    int events = poll(&ready, 1, static_cast<int>(waitMs));
    if (events < 0)
        return errno == EINTR || FailWith(errno);
    return events == 0 || TakeInput();
}

bool KeyboardCatchesReportsFor(int outputFd) {
    if (!OpenKeyboard())
        return false;
    if (!IsControllingTerminal(outputFd) || !TerminalInForeground(keyboard.fd))
        return FailWith(ENOTTY);
    return EnterRawMode();
}

bool KeyboardUsable() {
    return keyboard.tried && keyboard.fd >= 0 && !keyboard.hungUp;
}

void ExpectReport() {
    ExpectCursorReport(&keyboard.decoder);
}

bool TakeArrivedReport(ArrivedReport* report) {
    if (keyboard.arrivalCount == 0)
        return false;
    *report = keyboard.arrivals[keyboard.firstArrival];
    keyboard.firstArrival = (keyboard.firstArrival + 1) % kArrivalsSize;
    --keyboard.arrivalCount;
    return true;
}
