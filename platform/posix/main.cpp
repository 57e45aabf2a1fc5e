#include "platform/platform.h"
#include "platform/posix/stdout_stream.h"

#include <csignal>

int main(int argc, char** argv) {
    // A closed standard output must not end the run: its write errors are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
    InstallTextModeStdout();
    return TarnwickMain(argc, argv);
}
