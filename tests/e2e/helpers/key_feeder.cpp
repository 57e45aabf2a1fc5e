// Feeds named keys to a Windows console program under test by writing key records into the
// console's own input queue: Wine's console reads the terminal only while a blocking read is
// pending, so keys typed into the terminal never reach a program that polls the key test.
//
//     key_feeder.exe KEYFILE program.exe [arguments...]
//
// Starts the program in this console, then follows KEYFILE: every complete line that is appended
// to it names one key (PgUp, PgDn, Home, End, Up, Down, Left, Right, Insert, Delete, Esc, Enter,
// Space, or a single printable character). Each key is written once the program has taken the
// one before it. Exits with the program's exit code, or 255 when it cannot start it.
//
// Wine's key test counts only waiting key-downs that carry a character and never the last record
// in the queue, so a cursor key alone is never noticed. A character key and its release follow
// each key as a filler; once the program has read the key, whatever is left of the filler is
// taken out of the queue again, before the program's next read can reach it.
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

// Writes the key with the filler behind it and waits until the program has read the key (the
// queue shrinks), then drops what is left: the key's release and the filler.
void Press(HANDLE input, HANDLE process, const Key& key) {
    INPUT_RECORD records[] = {Record(key, true), Record(key, false), Record(kFiller, true),
                              Record(kFiller, false)};
    DWORD before = Waiting(input);
    DWORD written = 0;
    WriteConsoleInputA(input, records, 4, &written);
    while (Running(process) && Waiting(input) >= before + written)
        Sleep(kPollMilliseconds);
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
        std::string name = lines.substr(start, end - start);
        start = end + 1;
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        Key key;
        if (FindKey(name, &key))
            Press(input, process, key);
        else
            std::fprintf(stderr, "key_feeder: unknown key '%s'\n", name.c_str());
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
