#include "probe/command_line.h"

#include "console/console_state.h"
#include "probe/banner_help.h"
#include "probe/connection_probe.h"
#include "probe/standard_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const char kHelpHint[] = ": use Tarnwick /? for help\n";
const int kPaged = 1;
const int kIgnoredByPager = 0; // the help hands two arguments on to parameters the pager ignores

bool IsHelpSwitch(const char* argument) {
    return std::strcmp(argument, "/?") == 0 || strcasecmp(argument, "/H") == 0 ||
           std::strncmp(argument, "//H", 3) == 0;
}

// Sets the option a switch names; unknown switches are ignored without a message.
void ApplySwitch(const char* argument, ProbeOptions* options) {
    if (strcasecmp(argument, "/CRLF") == 0)
        options->crlf = 1;
    else if (strcasecmp(argument, "/E") == 0)
        options->echo = 1;
    else if (strcasecmp(argument, "/NB") == 0)
        options->banner = 0;
    else if (strcasecmp(argument, "/Q") == 0)
        options->verbose = 0;
}

// An argument error's message has been printed. The code stays whether or not the message could
// be written: the error it names came first.
int EndWithMessage(const char* programPath, ExitCode code) {
    DeliverOutput(programPath, "the message");
    return code;
}

} // namespace

ScanOutcome ScanArguments(int argc, char** argv, ProbeOptions* options) {
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (argument[0] == '-')
            argument[0] = '/';
        if (argument[0] == '/') {
            if (IsHelpSwitch(argument))
                return kHelpRequested;
            ApplySwitch(argument, options);
        } else if (options->positionalCount == kMaxPositionals) {
            return kTooManyPositionals;
        } else {
            options->positionalList[options->positionalCount++] = argument;
        }
    }
    return kScanned;
}

// Leading white space, an optional sign, digits up to the first other character; text without
// leading digits is 0. Overflow saturates, which lies out of range too.
bool IsValidPort(const char* portText) {
    long value = std::strtol(portText, nullptr, 10);
    return value >= 1 && value <= 65535;
}

int TarnwickMain(int argc, char** argv) {
    ProbeOptions options;
    switch (ScanArguments(argc, argv, &options)) {
    case kHelpRequested:
        ShowHelp(argv[0], kBrightWhiteOnBlue, kIgnoredByPager, kIgnoredByPager, kPaged);
        // does not return
    case kTooManyPositionals:
        std::printf("Too many parameters %s", kHelpHint);
        return EndWithMessage(argv[0], kTooManyArguments);
    case kScanned:
        break;
    }

    if (options.verbose && options.banner) {
        ShowBanner(kBlueBackground, kBrightWhite, kBlackBackground);
        NormalText();
        // Output that cannot be written ends the run before anything else is tried; a reader
        // that has gone does not, as the probe still earns the exit code.
        if (DeliverOutput(argv[0], "the banner") == kOutputFailed)
            return kOutputError;
    }
    if (options.positionalCount == 0) {
        if (!options.verbose)
            return kSyntaxError;
        std::printf("Error: Invalid arguments %s\r\n", kHelpHint);
        return EndWithMessage(argv[0], kSyntaxError);
    }
    if (options.positionalCount >= 2) {
        options.portText = options.positionalList[1];
        if (!IsValidPort(options.portText)) {
            if (!options.verbose)
                return kConnectFailed;
            std::printf("Error: Port should be between 1 and 65535\r\n");
            return EndWithMessage(argv[0], kConnectFailed);
        }
    }
    return RunProbe(argv[0], options);
}
