// What the command line asked for: one record, filled by the argument scan and read by the probe.
#pragma once

#include <cstdint>

const int kMaxPositionals = 10;

struct ProbeOptions {
    std::int16_t verbose = 1; // cleared by /Q
    std::int16_t banner = 1;  // cleared by /NB
    std::int16_t echo = 0;    // set by /E
    int crlf = 0;             // set by /CRLF
    std::int16_t positionalCount = 0;
    // Refers into the argument vector. The first is the host; only the first two are used.
    const char* positionalList[kMaxPositionals] = {};
    const char* portText = "80"; // the second positional once the port check has passed
};
