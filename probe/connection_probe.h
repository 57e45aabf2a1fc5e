// The probe: resolve host and port, connect to the first address that accepts, shut down the
// sending direction without sending anything, drain until the service closes, report.
#pragma once

#include <cstdint>

// Returns an exit code of probe/command_line.h: 0, 1, 4, 5, 6 or 7. Messages begin with
// programPath and are printed only when verbose; the received text is printed when echo is set.
int RunProbe(const char* programPath, const char* host, const char* portText, std::int16_t echo,
             int crlf, std::int16_t verbose);
