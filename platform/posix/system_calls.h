// What both rooms of the POSIX layer build on: the Win32 stand-ins (platform/posix/) and the VT
// console host (platform/posix/vt_host/). It calls neither of them.
#pragma once

#include "platform/platform.h"

// Handles are descriptors plus one, so that descriptor 0 is not the null handle. Returns -1 for
// the null and the invalid handle.
int HandleDescriptor(HANDLE handle);

// Writes all of data to fd, going on after EINTR and partial writes. Sets the last error and
// returns false when the descriptor refuses.
bool WriteAll(int fd, const char* data, unsigned long size);

// The monotonic clock in milliseconds, for the layer's bounded waits.
long long NowMs();

// Records error (an errno value) as the last error and returns FALSE, for a failed call to hand
// back in one step.
BOOL FailWith(int error);
