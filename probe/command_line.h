// The tool's entry: argument scan, banner, validation of host and port, and the probe, whose
// result becomes the exit code.
#pragma once

#include <cstdint>

// Exit codes, read by batch files as the errorlevel and by shell scripts as $?.
enum ExitCode {
    kConnected = 0,
    kConnectFailed = 1, // also an invalid port
    kSyntaxError = 2,
    kTooManyArguments = 3,
    kSocketError = 4,
    kStartupError = 5,
    kResolveError = 6,
    kDisconnectError = 7,
};

const int kMaxPositionals = 10;

struct ProbeOptions {
    std::int16_t verbose = 1;
    std::int16_t banner = 1;
    std::int16_t echo = 0;
    int crlf = 0;
    std::int16_t positionalCount = 0;
    const char* positionalList[kMaxPositionals] = {}; // refers into the argument vector
    const char* portText = "80";
};

enum ScanOutcome {
    kScanned,
    kHelpRequested,      // a help switch: no later argument was examined
    kTooManyPositionals, // an eleventh positional: no later argument was examined
};

// Reads the arguments after the program's path, left to right. A leading '-' is turned into '/'
// in place; positionals are referred to, not copied.
ScanOutcome ScanArguments(int argc, char** argv, ProbeOptions* options);

// The decimal value of the port text, read as the C library's conversion reads it, lies in 1 to
// 65535.
bool IsValidPort(const char* portText);

int TarnwickMain(int argc, char** argv);
