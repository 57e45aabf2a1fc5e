/* Preloaded into the 32-bit Wine processes of the i686 suite. mmap(2) documents
 * MAP_FIXED_NOREPLACE as "map at exactly addr, or fail with EEXIST". Some user-mode emulators
 * that run 32-bit programs where the kernel does not (qemu 7.2, Debian 12's) treat the flag as
 * a mere hint and place the mapping elsewhere; 32-bit Wine then finds its fixed areas (the shared
 * user data at 0x7ffe0000) taken and stops. This gives the documented behaviour on top of a hint:
 * a mapping that did not land at addr is undone and the call fails with EEXIST. Where the flag
 * is honoured already it changes nothing. Built without the C library's headers, for both word
 * sizes: a 64-bit process that inherits the preload finds a copy of its own class, which is
 * empty. 64-bit programs run on the kernel itself, and 64-bit Wine 10 stops at start-up with
 * the check in its mmap (an assertion in its virtual memory set-up). */
typedef __SIZE_TYPE__ size_t;
typedef long long off64;

#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define RTLD_NEXT ((void*)-1l)

#if __SIZEOF_POINTER__ == 4

extern void* dlsym(void* handle, const char* name);
extern int munmap(void* address, size_t length);
extern int* __errno_location(void);

typedef void* (*Map64)(void*, size_t, int, int, int, off64);
typedef void* (*Map)(void*, size_t, int, int, int, long);

static void* Checked(void* wanted, void* got, size_t length, int flags) {
    if (!(flags & MAP_FIXED_NOREPLACE) || got == (void*)-1 || got == wanted)
        return got;
    munmap(got, length);
    *__errno_location() = EEXIST;
    return (void*)-1;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64 offset) {
    Map64 real = (Map64)dlsym(RTLD_NEXT, "mmap64");
    return Checked(address,
                   real(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset),
                   length, flags);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, long offset) {
    Map real = (Map)dlsym(RTLD_NEXT, "mmap");
    return Checked(address,
                   real(address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd, offset),
                   length, flags);
}

#endif
