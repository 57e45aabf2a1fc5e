// The operating-system seam. The product is written against the Windows console, window,
// error-text, keyboard and socket calls; on Windows these are the system's own, elsewhere the
// declarations of platform/posix stand in for exactly the subset the product uses.
#pragma once

#ifdef _WIN32
#include <conio.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

// getaddrinfo and freeaddrinfo are not on every Windows system that runs the tool, so they are
// looked up at run time (platform/windows/resolver.cpp) instead of being imported.
int WSAAPI RuntimeGetAddrInfo(const char* node, const char* service, const struct addrinfo* hints,
                              struct addrinfo** result);
void WSAAPI RuntimeFreeAddrInfo(struct addrinfo* list);
#undef getaddrinfo
#undef freeaddrinfo
#define getaddrinfo RuntimeGetAddrInfo
#define freeaddrinfo RuntimeFreeAddrInfo
#else
#include "platform/posix/win32.h"
#endif

#include "platform/key_codes.h"

#include <cstddef>

// Whether the console keyboard ("CONIN$") can be opened at all, and is still there: a terminal
// can hang up. Without one no key can ever come, so nothing may wait for a key.
bool ConsoleInputAvailable();

// Whether a write to standard output that failed with error (the C runtime's errno) failed because
// nobody reads the output any more (a pipe whose reader has closed it), rather than for want of
// room or a fault of the device.
bool StdoutReaderGone(int error);

// Prints size bytes of text on standard output as std::fwrite does, for a caller that flushes
// right after (a received chunk). Where the stream would only copy the text into its block on
// the way out, the text goes out straight instead, after what the stream held: the same bytes at
// the same flush point, in fewer writes. A failure sets the stream's error indicator, as one of
// std::fwrite's would.
void PrintBeforeFlush(const char* text, std::size_t size);

// The C runtime's errno for the latest write to standard output that failed. The stream keeps
// only its error indicator, and what ran since the failure (a console query, say) may have
// changed errno.
int StdoutWriteError();

// The product's entry, called by the platform's main with the process arguments.
int TarnwickMain(int argc, char** argv);
