// Feeds named keys to a Windows console program under test by writing key records into the
// console's own input queue: Wine's console reads the terminal only while a blocking read is
// pending, so keys typed into the terminal never reach a program that polls the key test.
//
//     key_feeder.exe KEYFILE program.exe [arguments...]
//
// Starts the program in this console, then follows KEYFILE: every complete line that is appended
// to it names one key (PgUp, PgDn, Home, End, Up, Down, Left, Right, Insert, Delete, Esc, Enter,
// Space, or a single printable character), optionally followed by where the program takes it:
//
//     KEY           at a prompt that polls the key test; the program then lists to its end screen
//     KEY prompt    at a prompt that polls the key test; the program then stops at a prompt
//     KEY read      in a waiting key read (an end screen), which takes any key as it comes
//
// Each key is written once the program has taken the one before it. Exits with the program's exit
// code, or 255 when it cannot start it.
//
// Wine's key test counts only waiting key-downs that carry a character and never the last record
// in the queue: a key with a character is seen by its key-down, but a cursor key alone never is.
// At a polling prompt a character key and its release follow a cursor key as a filler, and the
// program's read leaves the filler behind. A prompt throws away what waits before it asks, so a
// filler left for a prompt is taken by the program itself. One left for an end screen would be
// read as its key, so it is taken out of the queue once the program has read the key. That removal
// is a race that only a slow feeder loses, and it is never done where a prompt comes next: a
// prompt whose key test saw the filler and whose read then found it gone would wait for ever.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Key {
    const char* name;
    WORD virtualKey;
    WORD scanCode;
    char character;
    bool enhanced; // the separate cursor block
};

// Wine's key read takes the second code of a cursor key from its scan code.
const Key kNamedKeys[] = {
    {"Home", VK_HOME, 0x47, 0, true},      {"Up", VK_UP, 0x48, 0, true},
    {"PgUp", VK_PRIOR, 0x49, 0, true},     {"Left", VK_LEFT, 0x4B, 0, true},
    {"Right", VK_RIGHT, 0x4D, 0, true},    {"End", VK_END, 0x4F, 0, true},
    {"Down", VK_DOWN, 0x50, 0, true},      {"PgDn", VK_NEXT, 0x51, 0, true},
    {"Insert", VK_INSERT, 0x52, 0, true},  {"Delete", VK_DELETE, 0x53, 0, true},
    {"Esc", VK_ESCAPE, 0x01, 27, false},   {"Enter", VK_RETURN, 0x1C, 13, false},
    {"Space", VK_SPACE, 0x39, ' ', false},
};

const Key kFiller = {"filler", 'Z', 0x2C, 'z', false};
const DWORD kPollMilliseconds = 1;
const DWORD kFilePollMilliseconds = 10;

bool FindKey(const std::string& name, Key* key) {
    for (const Key& named : kNamedKeys) {
        if (name == named.name) {
            *key = named;
            return true;
        }
    }
    if (name.size() != 1 || name[0] < 33 || name[0] > 126)
        return false;
    SHORT scan = VkKeyScanA(name[0]);
    *key = {"character", static_cast<WORD>(scan & 0xFF),
            static_cast<WORD>(MapVirtualKeyA(scan & 0xFF, 0)), name[0], false};
    return true;
}

INPUT_RECORD Record(const Key& key, bool down) {
    INPUT_RECORD record = {};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = key.virtualKey;
    record.Event.KeyEvent.wVirtualScanCode = key.scanCode;
    record.Event.KeyEvent.uChar.AsciiChar = key.character;
    record.Event.KeyEvent.dwControlKeyState = key.enhanced ? ENHANCED_KEY : 0;
    return record;
}

DWORD Waiting(HANDLE input) {
    DWORD count = 0;
    GetNumberOfConsoleInputEvents(input, &count);
    return count;
}

bool Running(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

enum class Next { kEndScreen, kPrompt, kWaitingRead };

// Writes the key, with the filler behind a cursor key at a polling prompt, and waits until the
// program has read the key. A filler the program would read as an end screen's key is then
// dropped with what else is left.
void Press(HANDLE input, HANDLE process, const Key& key, Next next) {
    bool filler = key.character == 0 && next != Next::kWaitingRead;
    INPUT_RECORD records[] = {Record(key, true), Record(key, false), Record(kFiller, true),
                              Record(kFiller, false)};
    DWORD written = 0;
    WriteConsoleInputA(input, records, filler ? 4 : 2, &written);
    // Records left before it (a key's release) are read first: the key-down has been read once
    // no more than the records written behind it wait.
    while (Running(process) && Waiting(input) >= written)
        Sleep(kPollMilliseconds);
    if (filler && next == Next::kEndScreen)
        FlushConsoleInputBuffer(input);
}

// The lines appended to the file since the last call; a line still being written waits.
std::string NewLines(HANDLE file, std::string* pending) {
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        pending->append(buffer, got);
    std::size_t end = pending->rfind('\n');
    if (end == std::string::npos)
        return "";
    std::string lines = pending->substr(0, end + 1);
    pending->erase(0, end + 1);
    return lines;
}

void PressEach(HANDLE input, HANDLE process, const std::string& lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        std::string line = lines.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::size_t space = line.find(' ');
        std::string name = line.substr(0, space);
        std::string where = space == std::string::npos ? "" : line.substr(space + 1);
        Key key;
        Next next = Next::kEndScreen;
        if (where == "prompt")
            next = Next::kPrompt;
        else if (where == "read")
            next = Next::kWaitingRead;
        else if (!where.empty())
            name = line; // not a place: let the key's name be reported as unknown
        if (FindKey(name, &key))
            Press(input, process, key, next);
        else
            std::fprintf(stderr, "key_feeder: unknown key '%s'\n", line.c_str());
    }
}

std::string CommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 2; i < argc; ++i) {
        if (i > 2)
            line += ' ';
        line += std::strpbrk(argv[i], " \t") ? "\"" + std::string(argv[i]) + "\"" : argv[i];
    }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: key_feeder KEYFILE program [arguments...]\n");
        return 255;
    }
    HANDLE keys = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (keys == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "key_feeder: cannot open %s or the console input\n", argv[1]);
        return 255;
    }
    std::string command = CommandLine(argc, argv);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[2], &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "key_feeder: cannot start %s (%lu)\n", argv[2], GetLastError());
        return 255;
    }
    std::string pending;
    while (Running(process.hProcess)) {
        PressEach(input, process.hProcess, NewLines(keys, &pending));
        WaitForSingleObject(process.hProcess, kFilePollMilliseconds);
    }
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}
