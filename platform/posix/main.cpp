#include "platform/platform.h"
#include "platform/posix/stdout_stream.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A standard descriptor that the parent left closed is taken by /dev/null, read-only, before
// anything else can take its number: the tool's socket would otherwise become its standard output.
// Writes to it still fail (EBADF), as they would on the closed descriptor.
void HoldClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", O_RDONLY);
    }
}

} // namespace

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    // A reader of standard output that has gone away must not end the run by a signal: the write
    // fails with EPIPE instead, and the probe ends with the code it earned.
    std::signal(SIGPIPE, SIG_IGN);
    InstallTextModeStdout();
    return TarnwickMain(argc, argv);
}
