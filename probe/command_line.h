// The tool's entry: argument scan, banner, validation of host and port, and the probe, whose
// result becomes the exit code.
#pragma once

#include "probe/exit_code.h"
#include "probe/probe_options.h"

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

// TarnwickMain, the entry itself, is declared in platform/platform.h, whose main calls it.
