/*
 * Scales the longest round trip seen by three and clamps it between floor and cap; with no round
 * trip yet, the floor applies.
 */
#include "platform/posix/vt_host/report_wait.h"

namespace {

const long kRoundTripsAllowed = 3;

} // namespace

long AnswerAllowanceMs(long longestRoundTripMs) {
    if (longestRoundTripMs <= 0)
        return kAnswerFloorMs;
    // Multiplying only below the cap keeps the product from overflowing; 400 ms gives 1200, then
    // lifted to 1500.
    long allowance =
        longestRoundTripMs < kAnswerCapMs ? kRoundTripsAllowed * longestRoundTripMs : kAnswerCapMs;
    return allowance < kAnswerFloorMs ? kAnswerFloorMs
           : allowance > kAnswerCapMs ? kAnswerCapMs
                                      : allowance;
}
