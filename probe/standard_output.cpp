#include "probe/standard_output.h"

#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// A print too large for the stream's buffer is written at once and fails there, leaving nothing
// for the flush to fail on: the stream's error indicator, set by either, is what tells. It is
// cleared, so that each call answers for its own output. The failure may be older than the flush
// (the pager's own flushes meet it first), so its errno is the one the failed write left.
OutputOutcome DeliverOutput(const char* programPath, const char* what) {
    bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return kOutputDelivered;
    int error = StdoutWriteError();
    std::clearerr(stdout);
    if (StdoutReaderGone(error))
        return kOutputReaderGone;
    std::fprintf(stderr, "%s: cannot write %s to standard output: %s\n", programPath, what,
                 std::strerror(error));
    return kOutputFailed;
}
