// A recording stand-in for the connection probe: the unit tests link it in place of
// probe/connection_probe.cpp, so the argument scan is tested without a socket. Each call is
// recorded as "<program path> <host> <port text>" and the switches it carries (" echo", " crlf",
// " quiet"); it prints nothing and returns fakeProbe.result.
#pragma once

#include <string>
#include <vector>

struct FakeProbe {
    int result = 0;
    std::vector<std::string> calls;
};

extern FakeProbe fakeProbe;
