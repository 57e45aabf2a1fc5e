/*
 * Records each probe request as one string of program path, first positional argument, port text
 * and switch words, then returns the preset result.
 */
#include "fake_probe.h"

#include "probe/connection_probe.h"

FakeProbe fakeProbe;

int RunProbe(const char* programPath, const ProbeOptions& options) {
    std::string call =
        std::string(programPath) + " " + options.positionalList[0] + " " + options.portText;
    if (options.echo)
        call += " echo";
    if (options.crlf)
        call += " crlf";
    if (!options.verbose)
        call += " quiet";
    fakeProbe.calls.push_back(call);
    return fakeProbe.result;
}
