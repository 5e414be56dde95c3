// Keeps a fuzz target's traffic on this machine. Linked into the fuzzer
// itself, these definitions stand in front of the C library's for every
// library of the process (Qt, libcurl, FFmpeg, the web engine's network):
// an address outside 127.0.0.0/8 and ::1 is refused before any packet goes,
// and no host name is resolved (a name would need DNS, off this machine).
// A fuzzed page message can name any camera, stream or link: the handlers
// still run, and meet a refused connection.
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<unsigned> refused{0};

bool loopback(const struct sockaddr *address)
{
    if (!address)
        return true; // a connected socket: its address was checked at connect
    switch (address->sa_family) {
    case AF_INET:
        return (ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr) >> 24) == 127;
    case AF_INET6: {
        const in6_addr &a = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    case AF_UNSPEC: // dissolves a UDP association
    case AF_UNIX:
    case AF_NETLINK:
        return true;
    default:
        return false;
    }
}

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note_refusal()
{
    // One line for the first: the rest only counted.
    if (refused.fetch_add(1) == 0)
        std::fprintf(stderr, "fuzz: a connection outside loopback was refused\n");
}

} // namespace

extern "C" {

int connect(int fd, const struct sockaddr *address, socklen_t length)
{
    static const auto next = real<int (*)(int, const struct sockaddr *, socklen_t)>("connect");
    if (!loopback(address)) {
        note_refusal();
        errno = ENETUNREACH;
        return -1;
    }
    return next(fd, address, length);
}

ssize_t sendto(int fd, const void *buffer, size_t length, int flags, const struct sockaddr *address,
               socklen_t address_length)
{
    static const auto next =
        real<ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t)>("sendto");
    if (!loopback(address)) {
        note_refusal();
        errno = ENETUNREACH;
        return -1;
    }
    return next(fd, buffer, length, flags, address, address_length);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    static const auto next = real<ssize_t (*)(int, const struct msghdr *, int)>("sendmsg");
    if (message && !loopback(static_cast<const struct sockaddr *>(message->msg_name))) {
        note_refusal();
        errno = ENETUNREACH;
        return -1;
    }
    return next(fd, message, flags);
}

int sendmmsg(int fd, struct mmsghdr *messages, unsigned count, int flags)
{
    static const auto next = real<int (*)(int, struct mmsghdr *, unsigned, int)>("sendmmsg");
    for (unsigned i = 0; i < count; ++i) {
        if (!loopback(static_cast<const struct sockaddr *>(messages[i].msg_hdr.msg_name))) {
            note_refusal();
            errno = ENETUNREACH;
            return -1;
        }
    }
    return next(fd, messages, count, flags);
}

// Numeric loopback addresses only (and none at all, for a listening socket).
int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **result)
{
    static const auto next =
        real<int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **)>("getaddrinfo");
    static const auto release = real<void (*)(struct addrinfo *)>("freeaddrinfo");
    struct addrinfo numeric = {};
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    const int status = next(node, service, &numeric, result);
    if (status != 0 || !node)
        return status == EAI_NONAME && node ? (note_refusal(), EAI_NONAME) : status;
    for (const struct addrinfo *entry = *result; entry; entry = entry->ai_next) {
        if (!loopback(entry->ai_addr)) {
            release(*result);
            *result = nullptr;
            note_refusal();
            return EAI_NONAME;
        }
    }
    return 0;
}

struct hostent *gethostbyname(const char *)
{
    note_refusal();
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}

int gethostbyname_r(const char *, struct hostent *, char *, size_t, struct hostent **result, int *error)
{
    note_refusal();
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return 0;
}

int gethostbyname2_r(const char *, int, struct hostent *, char *, size_t, struct hostent **result, int *error)
{
    note_refusal();
    *result = nullptr;
    *error = HOST_NOT_FOUND;
    return 0;
}

} // extern "C"

namespace fuzz {

// True when the definitions above are the ones every library of the process
// calls (the first in the lookup order): a fuzzer that would not be kept on
// loopback refuses to start.
bool loopback_only()
{
    return dlsym(RTLD_DEFAULT, "connect") == reinterpret_cast<void *>(&::connect)
        && dlsym(RTLD_DEFAULT, "getaddrinfo") == reinterpret_cast<void *>(&::getaddrinfo)
        && dlsym(RTLD_DEFAULT, "sendto") == reinterpret_cast<void *>(&::sendto)
        && dlsym(RTLD_DEFAULT, "sendmsg") == reinterpret_cast<void *>(&::sendmsg);
}

} // namespace fuzz
