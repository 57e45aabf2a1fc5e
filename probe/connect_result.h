// How a connect that did not succeed is read.
#pragma once

#include "platform/platform.h"

// A reset or an abort that ends the wait for a connection comes from a service that completed the
// handshake and let go at once: it accepted the connection. Only a refusal, a time-out or an
// unreachable address means that no service took it.
inline bool ConnectErrorMeansAccepted(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED;
}
