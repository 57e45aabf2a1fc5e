// Whether what the tool printed reached standard output. The exit code is the tool's product, so
// output that could not be written is a failure of its own. A reader that has gone away (a closed
// pipe, as in `tarnwick host 25 /E | head -c 3`) is not: nobody is left to read the output, and
// the run keeps the exit code it earned.
#pragma once

enum OutputOutcome {
    kOutputDelivered,
    kOutputReaderGone,
    kOutputFailed,
};

// Flushes standard output and tells whether everything printed since the last call reached it.
// A failure other than a gone reader is said in one line on standard error, whatever /Q says:
// the program path, what was being written and the system's text for the error.
OutputOutcome DeliverOutput(const char* programPath, const char* what);
