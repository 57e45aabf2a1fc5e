// The tool's exit codes, read by batch files as the errorlevel and by shell scripts as $?. 255
// is not among them: only a run-time that cannot start gives it.
#pragma once

enum ExitCode {
    kConnected = 0,
    kConnectFailed = 1, // also an invalid port
    kSyntaxError = 2,
    kTooManyArguments = 3,
    kSocketError = 4,
    kStartupError = 5,
    kResolveError = 6,
    kDisconnectError = 7,
    // The tool's output could not be written (a full disk, an I/O error). The next free code, so
    // that `IF ERRORLEVEL` ladders and shell case lists grow by one line.
    kOutputError = 8,
};
