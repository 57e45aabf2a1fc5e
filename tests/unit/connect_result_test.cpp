#include "probe/connect_result.h"

#include <gtest/gtest.h>

#include <cerrno>

// The errors a connect can end with, and whether each means that a service took the connection.
TEST(ConnectResult, OnlyAResetOrAnAbortMeansAccepted) {
    struct Case {
        int error;
        bool accepted;
    } cases[] = {
        {WSAECONNRESET, true},  {WSAECONNABORTED, true}, {ECONNREFUSED, false},
        {ETIMEDOUT, false},     {ENETUNREACH, false},    {EHOSTUNREACH, false},
        {EADDRNOTAVAIL, false}, {EINPROGRESS, false},    {0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectErrorMeansAccepted(c.error), c.accepted) << c.error;
}
