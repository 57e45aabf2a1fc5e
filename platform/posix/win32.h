// Our own declarations of the Windows calls and types the product uses, for POSIX systems.
// Each call behaves as the product relies on it behaving on Windows; the implementations speak
// to the terminal (terminal.cpp, keyboard.cpp), to descriptors (handles.cpp), to the C library
// (system_texts.cpp) and to BSD sockets (sockets.cpp). Only the subset that the product calls is
// here, and SetLastError, with which the tests' console driver stages an error.
#pragma once

#include <cerrno>
#include <cstdint>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// ---- Basic types ------------------------------------------------------------------------------
typedef int BOOL;
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::int16_t SHORT;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HWND;
typedef void* HLOCAL;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef const char* LPCSTR;
typedef char* LPSTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define WINAPI

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)
#define INVALID_HANDLE_VALUE ((HANDLE)(std::intptr_t)-1)

// ---- Console ----------------------------------------------------------------------------------
struct COORD {
    SHORT X;
    SHORT Y;
};
struct SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};
struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};

HANDLE GetStdHandle(DWORD which);
BOOL AllocConsole();
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);
BOOL SetConsoleTextAttribute(HANDLE console, WORD attribute);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);
BOOL FillConsoleOutputCharacterA(HANDLE console, char character, DWORD length, COORD start,
                                 DWORD* written);
BOOL FillConsoleOutputAttribute(HANDLE console, WORD attribute, DWORD length, COORD start,
                                DWORD* written);
BOOL SetConsoleTitleA(LPCSTR title);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void* overlapped);
void Sleep(DWORD milliseconds);

// ---- Keyboard: the C runtime's unbuffered key read and key test on the console input ---------
int _kbhit();
int _getch();

// ---- Windows ----------------------------------------------------------------------------------
#define WM_SETICON 0x0080
#define ICON_SMALL 0
#define ICON_BIG 1
#define MB_ICONINFORMATION 0x00000040L

HWND FindWindowA(LPCSTR className, LPCSTR windowName);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetActiveWindow();
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// ---- Error texts ------------------------------------------------------------------------------
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((((WORD)(sub)) << 10) | (WORD)(primary))

DWORD GetLastError();
void SetLastError(DWORD error);
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);

// ---- Sockets: BSD sockets under the Windows Sockets names ------------------------------------
typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define SD_SEND SHUT_WR
#define WSAECONNRESET ECONNRESET
#define WSAECONNABORTED ECONNABORTED
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};

int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int closesocket(SOCKET socket);
int WSAGetLastError();

// The socket calls that may wait are the layer's own: before they wait, what the terminal layer
// holds for the screen goes out, so that text printed before the wait shows during it. recv also
// fails (EPIPE) when the reader of standard output, a pipe or a socket, goes away while it waits.
int PosixGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                     addrinfo** result);
ssize_t PosixRecv(SOCKET socket, void* buffer, size_t size, int flags);
#define getaddrinfo PosixGetAddrInfo
#define recv PosixRecv

// connect as Windows has it: an address that does not answer at all (a firewall that drops the
// SYN) fails after about 21 s with ETIMEDOUT, where the system here would retry for minutes.
int PosixConnect(SOCKET socket, const sockaddr* address, socklen_t length);
#define connect PosixConnect

// getsockname and getpeername with the address's length an int, as Windows has it.
int PosixGetSockName(SOCKET socket, sockaddr* address, int* length);
int PosixGetPeerName(SOCKET socket, sockaddr* address, int* length);
#define getsockname PosixGetSockName
#define getpeername PosixGetPeerName
