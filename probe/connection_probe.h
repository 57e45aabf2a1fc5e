// The probe: resolve host and port, connect to the first address that accepts, shut down the
// sending direction without sending anything, drain until the service closes, report.
#pragma once

#include "probe/probe_options.h"

// Probes the host (the first positional, which the caller has checked is there) on the port text
// of options. Returns an exit code of probe/exit_code.h: 0, 1, 4, 5, 6, 7, or 8 when the result
// could not be written. Messages begin with programPath and are printed only when verbose; the
// received text is printed when echo is set.
int RunProbe(const char* programPath, const ProbeOptions& options);
