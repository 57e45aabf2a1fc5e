/*
 * Prints the banner bar that opens a run and the fixed help text. The help goes through the pager,
 * which takes its lines and header colour. After paging, the console title is reset and the
 * process ends. Its exit code depends on whether the output reached standard output.
 */
#include "probe/banner_help.h"

#include "console/console_state.h"
#include "console/pager.h"
#include "probe/exit_code.h"
#include "probe/standard_output.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Concatenated into both the banner and the help's last text line, so the two always name the same
// site.
#define TARNWICK_WEBSITE "https://tarnwick.example"
const char kBannerText[] =
    " Tarnwick v" TARNWICK_VERSION " (c) Tarnwick Team - 14th April 2018 - " TARNWICK_WEBSITE;
// Every blank help line points at this one string rather than each holding its own literal.
const char kEmpty[] = "";

} // namespace

// The initializers must number exactly kHelpLineCount, which is 43 here. Fewer would leave null
// pointers at the end for the pager; more would not compile.
const char* const HelpText[kHelpLineCount] = {
    "        Tarnwick TCP Probe - v" TARNWICK_VERSION " (c) Tarnwick Team - 14th April 2018",
    kEmpty,
    " Pings a socket to probe for a successful response. Sends no data",
    " Connects using TCP on the specified port then drops the connection",
    " Written to test for remote service response and firewall blocks",
    kEmpty,
    " * USE WITH CARE *",
    kEmpty,
    " Syntax:  tarnwick.exe hostname|ip-address port [/switches]",
    kEmpty,
    " Command Line Switches",
    " ---------------------",
    " /E        Echo any connect message received from remote host",
    "           such as a welcome message from a mail-server",
    " /CRLF     Append a CRLF to output",
    " /Q        Quiet mode",
    " /NB       No banner",
    kEmpty,
    " Errorlevel Returns",
    " ------------------",
    "   0       Successfully connected to the remote host on the given port",
    "   1       Failed to connect to the remote host (timed out/no response)",
    "   2       Syntax error",
    "   3       Too many command line arguments",
    "   4       Socket error",
    "   5       WSAStartup error",
    "   6       Getaddrinfo error",
    "   7       Disconnect error (error while disconnecting from remote host)",
    " 255       Unknown/unhandled error",
    kEmpty,
    " Batch File Use",
    " --------------",
    " FOR /F \"tokens=*\" %%i in ('tarnwick localhost 80') DO SET RESPONSE=%%i",
    " ECHO Tarnwick response: %RESPONSE%",
    kEmpty,
    " Tested On",
    " ---------",
    " Windows NT 4.0, Windows 2000 Pro, Windows XP 32/64, Windows 7, Server 2008",
    " Server 2012R2, ReactOS",
    " Windows XP Mode VM, QEMU, VirtualBox, HyperV",
    kEmpty,
    " Website: " TARNWICK_WEBSITE,
    kEmpty,
};

void ShowBanner(int barAttribute, int afterForeground, int afterBackground) {
    SetTextAttribute(static_cast<WORD>(barAttribute | kBrightWhite));
    // Left-aligned and padded with spaces to at least 79 characters, so the bar colour runs past
    // the text; a longer text is not cut.
    std::printf("%-79s", kBannerText);
    // The line breaks are printed in the after colours so that the lines below do not inherit the
    // bar colour.
    SetTextAttribute(static_cast<WORD>(afterForeground | afterBackground));
    std::printf("\n\n");
}

// The pager returns only when the user closed it (or no keyboard could page it); the help ends
// the run either way. The help is then the run's whole output, so output that could not be
// written fails it as it fails the probe; a reader that has gone does not.
void ShowHelp(const char* programPath, int headerAttribute, int ignoredFourth, int ignoredFifth,
              int paged) {
    PageText(HelpText, kHelpLineCount, static_cast<WORD>(headerAttribute), ignoredFourth,
             ignoredFifth, 0, static_cast<std::int16_t>(paged), 1, nullptr, 0);
    ResetConsoleTitle();
    // A gone reader (kOutputReaderGone) also exits with 0, since only kOutputFailed maps to
    // kOutputError.
    std::exit(DeliverOutput(programPath, "the help") == kOutputFailed ? kOutputError : 0);
}
