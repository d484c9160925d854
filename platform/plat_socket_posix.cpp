/*
 * Implements the socket layer on BSD sockets: each call returns errno instead of raising, the
 * single-socket polls never wait, and the resolvers use getaddrinfo. Calls taking a plat_sockaddr
 * copy its bytes into a sockaddr_storage and read the family there. poll_once, recv, send and
 * connect_to retry on EINTR, while the multi-socket wait returns 0 instead, so the caller's loop
 * meets a stop request.
 */
#include "platform/plat_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h> // inet_addr, inet_ntop
#include <fcntl.h>     // O_NONBLOCK
#include <netdb.h>     // getaddrinfo
#include <netinet/in.h>
#include <netinet/tcp.h> // TCP_NODELAY
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/plat_os.h" // plat_add_address, shared by both resolvers

int plat_socket_tcp(plat_socket_t* out) {
    // Always IPv4. SOCK_CLOEXEC keeps the descriptor out of programs this process later runs
    // through exec.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return errno;
    *out = fd;
    return 0;
}

void plat_socket_nodelay(plat_socket_t s) {
    int one = 1;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int plat_socket_bind_any(plat_socket_t s, uint16_t port) {
    if (port == 0) {
        // Leave the choice of the local port to connect, which can then share a port among
        // different peers; many short transfers would otherwise use ports up quickly.
        int one = 1;
        (void)::setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return errno;
    return 0;
}

void plat_socket_nonblocking(plat_socket_t s) {
    // The current flags are read and O_NONBLOCK is or-ed in, so the other status flags survive. A
    // failed read leaves the socket as it was.
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags >= 0) (void)::fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

int plat_socket_listen(plat_socket_t s, int backlog) {
    if (::listen(s, backlog) != 0) return errno;
    return 0;
}

void plat_socket_close(plat_socket_t s) {
    if (s != plat_no_socket) ::close(s);
}

int plat_socket_connect(plat_socket_t s, uint32_t addr, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return 0;
    return errno;
}

namespace {
// One zero-time-out poll of one descriptor; -1 with *err on failure.
int poll_once(plat_socket_t s, short events, short* revents, int* err) {
    pollfd p{};
    p.fd = s;
    p.events = events;
    int n;
    do {
        // A zero time-out makes poll report the state as it is now, never waiting. An interrupted
        // call is simply repeated.
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *err = errno;
        return -1;
    }
    *revents = p.revents;
    return n;
}
} // namespace

int plat_socket_poll_readable(plat_socket_t s, bool* readable, int* err) {
    short rev = 0;
    int n = poll_once(s, POLLIN, &rev, err);
    if (n < 0) return -1;
    *readable = (rev & (POLLIN | POLLHUP | POLLERR)) != 0;
    return n;
}

int plat_socket_poll_connect(plat_socket_t s, bool* writable, bool* failed, int* err) {
    short rev = 0;
    int n = poll_once(s, POLLOUT, &rev, err);
    if (n < 0) return -1;
    *writable = (rev & POLLOUT) != 0;
    *failed = (rev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (n > 0) {
        int so_error = 0;
        socklen_t len = sizeof so_error;
        // POLLOUT alone does not tell success from failure, so SO_ERROR is read. A refused
        // connect, say, gives POLLOUT with so_error ECONNREFUSED: writable and failed are both
        // true, and *err is ECONNREFUSED.
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0)
            *failed = true;
        if (*failed) *err = so_error;
    }
    return n;
}

int plat_socket_wait(const plat_socket_t* readers, size_t n_readers, const plat_socket_t* writers,
                     size_t n_writers, int timeout_ms, int* err) {
    std::vector<pollfd> fds;
    fds.reserve(n_readers + n_writers);
    // Readers come first, then writers. Below, the time-out is clamped to 0, since poll takes a
    // negative one as no limit.
    for (size_t i = 0; i < n_readers; ++i)
        fds.push_back(pollfd{static_cast<int>(readers[i]), POLLIN, 0});
    for (size_t i = 0; i < n_writers; ++i)
        fds.push_back(pollfd{static_cast<int>(writers[i]), POLLOUT, 0});
    // A signal (Ctrl-C) ends the wait early: the caller's next pass meets it.
    const int n = ::poll(fds.data(), fds.size(), std::max(timeout_ms, 0));
    if (n < 0 && errno != EINTR) {
        *err = errno;
        return -1;
    }
    // An interrupted wait leaves n at -1 and is returned as 0, the same as a time-out.
    return std::max(n, 0);
}

long plat_socket_recv(plat_socket_t s, void* buf, size_t size, int* err) {
    ssize_t n;
    do {
        // On a non-blocking socket with nothing queued this fails with EAGAIN, which
        // plat_socket_error_kind sorts as would_block.
        n = ::recv(s, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) *err = errno;
    return static_cast<long>(n);
}

long plat_socket_send(plat_socket_t s, const void* buf, size_t size, int* err) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a send to a peer that has gone into an EPIPE return instead of
        // SIGPIPE, whose default action ends the process.
        n = ::send(s, buf, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) *err = errno;
    return static_cast<long>(n);
}

void plat_socket_shutdown_send(plat_socket_t s) {
    (void)::shutdown(s, SHUT_WR);
}

plat_sock_fault plat_socket_error_kind(int err) {
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return plat_sock_fault::would_block;
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case ETIMEDOUT:
        return plat_sock_fault::disconnected;
    case ESHUTDOWN:
    case EPIPE:
        return plat_sock_fault::shutdown;
    default:
        return plat_sock_fault::other;
    }
}

uint32_t plat_inet_addr(const char* name) {
    return ::inet_addr(name);
}

uint32_t plat_resolve_ipv4(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
    uint32_t addr = 0;
    for (addrinfo* r = res; r != nullptr; r = r->ai_next) {
        // The first IPv4 entry with an address wins.
        if (r->ai_family == AF_INET && r->ai_addr != nullptr) {
            addr = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(res);
    return addr;
}

int plat_socket_tcp_for(const plat_sockaddr& a, plat_socket_t* out) {
    sockaddr_storage ss{};
    // The copy is limited to the 28 bytes held, so a stray len cannot read past them. A len of 0
    // copies nothing and is refused just below.
    std::memcpy(&ss, a.bytes, std::min<size_t>(a.len, sizeof a.bytes));
    if (a.len == 0) return EAFNOSUPPORT;
    // The family comes from the copied address. SOCK_NONBLOCK makes the socket non-blocking at
    // creation, so no separate fcntl is needed.
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return errno;
    plat_socket_nodelay(fd);
    *out = fd;
    return 0;
}

int plat_socket_connect_to(plat_socket_t s, const plat_sockaddr& a) {
    sockaddr_storage ss{};
    std::memcpy(&ss, a.bytes, std::min<size_t>(a.len, sizeof a.bytes));
    int r;
    do {
        r = ::connect(s, reinterpret_cast<sockaddr*>(&ss), a.len);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

std::vector<plat_sockaddr> plat_resolve(const char* name, uint16_t port) {
    std::vector<plat_sockaddr> out;
    if (name == nullptr || *name == 0) return out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICSERV the port is passed as decimal digits, so no service database is
    // consulted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(name, service.c_str(), &hints, &res) != 0 || res == nullptr) return out;
    for (addrinfo* r = res; r != nullptr; r = r->ai_next) {
        // Entries of other families are skipped. plat_add_address drops repeats and keeps the
        // resolver's order.
        if ((r->ai_family == AF_INET || r->ai_family == AF_INET6) && r->ai_addr != nullptr)
            plat_add_address(&out, r->ai_addr, r->ai_addrlen);
    }
    ::freeaddrinfo(res);
    return out;
}

std::string plat_sockaddr_text(const plat_sockaddr& a) {
    sockaddr_storage ss{};
    std::memcpy(&ss, a.bytes, std::min<size_t>(a.len, sizeof a.bytes));
    char text[INET6_ADDRSTRLEN] = {};
    if (a.len != 0 && ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (a.len != 0 && ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "";
}
