// getaddrinfo and freeaddrinfo looked up at run time: first in ws2_32.dll, then in wship6.dll.
// Where neither has them (systems older than the IPv6 stack), an IPv4-only resolver built on
// gethostbyname, inet_addr and getservbyname stands in.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

// The calling convention must match the exports found at run time, or the stack is left unbalanced
// on the call.
typedef int(WSAAPI* GetAddrInfoFunction)(const char*, const char*, const addrinfo*, addrinfo**);
typedef void(WSAAPI* FreeAddrInfoFunction)(addrinfo*);

// Both functions always come from one source, so a list is released by the same code that
// allocated it.
struct Resolver {
    GetAddrInfoFunction getAddrInfo;
    FreeAddrInfoFunction freeAddrInfo;
};

// Hands on a function address whatever its type: the platform's way of naming exports.
template <typename Function> Function Export(HMODULE module, const char* name) {
    Function function;
    FARPROC address = GetProcAddress(module, name);
    // The bits are copied unchanged, so the two pointer types must be the same size for the copy
    // to be whole.
    static_assert(sizeof function == sizeof address, "function pointers differ in size");
    std::memcpy(&function, &address, sizeof function);
    return function;
}

// ---- The IPv4-only stand-in -----------------------------------------------------------------

// The port in network order: a decimal number, or a TCP service name.
bool LookUpPort(const char* service, u_short* port) {
    // With no service, the port is 0.
    if (service == nullptr) {
        *port = 0;
        return true;
    }
    char* end = nullptr;
    unsigned long number = std::strtoul(service, &end, 10);
    // Numeric only when the string is non-empty and fully consumed: "80" gives htons(80), while
    // "80x" goes on to the service lookup.
    if (*service != '\0' && *end == '\0') {
        if (number > 65535)
            return false;
        *port = htons(static_cast<u_short>(number));
        return true;
    }
    const servent* entry = getservbyname(service, "tcp");
    if (entry == nullptr)
        return false;
    *port = static_cast<u_short>(entry->s_port);
    return true;
}

// One list entry holding its own IPv4 address, released with one free.
addrinfo* NewEntry(const in_addr& address, u_short port, const addrinfo* hints) {
    // The entry comes first in the block, so a pointer to it is the block's own address, and one
    // free of the entry releases the address too. calloc leaves ai_next, ai_canonname and ai_flags
    // zero.
    struct Block {
        addrinfo info;
        sockaddr_in address;
    };
    Block* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (block == nullptr)
        return nullptr;
    block->address.sin_family = AF_INET;
    block->address.sin_port = port;
    block->address.sin_addr = address;
    block->info.ai_family = AF_INET;
    // Without hints, or with socket type 0, a stream socket is assumed.
    block->info.ai_socktype =
        hints != nullptr && hints->ai_socktype != 0 ? hints->ai_socktype : SOCK_STREAM;
    block->info.ai_protocol = hints != nullptr ? hints->ai_protocol : 0;
    block->info.ai_addrlen = sizeof(sockaddr_in);
    block->info.ai_addr = reinterpret_cast<sockaddr*>(&block->address);
    return &block->info;
}

void WSAAPI FreeIpv4Addresses(addrinfo* list) {
    while (list != nullptr) {
        addrinfo* next = list->ai_next;
        std::free(list);
        list = next;
    }
}

int WSAAPI ResolveIpv4(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) {
    *result = nullptr;
    // Only an unspecified or IPv4 family is served.
    if (hints != nullptr && hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET)
        return EAI_FAMILY;
    u_short port = 0;
    if (!LookUpPort(service, &port))
        return EAI_SERVICE;
    // The service is checked before the node, so a bad service is reported even without a host.
    if (node == nullptr)
        return EAI_NONAME;

    in_addr numeric;
    numeric.s_addr = inet_addr(node);
    // inet_addr returns INADDR_NONE both for a failure and for the broadcast address, so that
    // address is recognised by its text.
    if (numeric.s_addr != INADDR_NONE || std::strcmp(node, "255.255.255.255") == 0) {
        *result = NewEntry(numeric, port, hints);
        return *result != nullptr ? 0 : EAI_MEMORY;
    }
    const hostent* host = gethostbyname(node);
    if (host == nullptr || host->h_addrtype != AF_INET)
        return WSAGetLastError() == WSATRY_AGAIN ? EAI_AGAIN : EAI_NONAME;
    // tail points at the link to fill next, so the entries keep the host's address order.
    addrinfo** tail = result;
    for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
        in_addr address;
        std::memcpy(&address, *entry, sizeof address);
        *tail = NewEntry(address, port, hints);
        // When an allocation fails, the partial list is released, so the caller gets no result
        // rather than a short one.
        if (*tail == nullptr) {
            FreeIpv4Addresses(*result);
            *result = nullptr;
            return EAI_MEMORY;
        }
        tail = &(*tail)->ai_next;
    }
    return 0;
}

// ---- The choice, made once -------------------------------------------------------------------

bool LoadFrom(const char* library, Resolver* resolver) {
    HMODULE module = LoadLibraryA(library);
    if (module == nullptr)
        return false;
    resolver->getAddrInfo = Export<GetAddrInfoFunction>(module, "getaddrinfo");
    resolver->freeAddrInfo = Export<FreeAddrInfoFunction>(module, "freeaddrinfo");
    // Both exports are needed; a library that has only one of them is unloaded and not used.
    if (resolver->getAddrInfo != nullptr && resolver->freeAddrInfo != nullptr)
        return true;
    FreeLibrary(module);
    return false;
}

const Resolver& ChosenResolver() {
    // The lambda runs once, on the first lookup, and every later call reuses its choice.
    static Resolver resolver = [] {
        Resolver found = {ResolveIpv4, FreeIpv4Addresses};
        if (!LoadFrom("ws2_32.dll", &found) && !LoadFrom("wship6.dll", &found))
            found = {ResolveIpv4, FreeIpv4Addresses};
        return found;
    }();
    return resolver;
}

} // namespace

int WSAAPI RuntimeGetAddrInfo(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result) {
    return ChosenResolver().getAddrInfo(node, service, hints, result);
}

void WSAAPI RuntimeFreeAddrInfo(addrinfo* list) {
    ChosenResolver().freeAddrInfo(list);
}
