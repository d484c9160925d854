// The sockets' Windows side: Winsock 2, started once on first use. Every failure returns
// WSAGetLastError()'s code, which plat_errors.h names for the callers.
#include "platform/plat_socket.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h> // GetAddrInfoW, inet_ntop, sockaddr_in6
#include <windows.h>

#include "platform/plat_os.h"  // plat_add_address, shared by both resolvers
#include "platform/plat_win.h" // plat_wide: host names reach the resolver as UTF-16

static_assert(sizeof(plat_socket_t) == sizeof(SOCKET));
static_assert(plat_no_socket == INVALID_SOCKET);
static_assert(sizeof(sockaddr_in6) <= sizeof(plat_sockaddr::bytes));

namespace {

// WSAStartup's result, taken once: 0 or its error code. Every call that makes a socket or asks
// the resolver goes through here first; the others work on a socket that one of those made.
// Never paired with WSACleanup: the library stays up until the process ends.
int winsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started;
}

SOCKET sock(plat_socket_t s) {
    return static_cast<SOCKET>(s);
}

// A stream socket of `family` that a process started by this one does not inherit (the
// counterpart of SOCK_CLOEXEC): an inherited socket keeps a connection open after we close it.
int make_socket(int family, plat_socket_t* out) {
    if (int e = winsock(); e != 0) return e;
    // WSA_FLAG_OVERLAPPED gives the same kind of socket that socket() makes.
    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        // Windows 7 before its first service pack does not know WSA_FLAG_NO_HANDLE_INHERIT.
        s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET)
            (void)SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) return WSAGetLastError();
    *out = static_cast<plat_socket_t>(s);
    return 0;
}

// recv and send take an int count; a larger buffer moves in more than one call anyway.
int clamp_size(size_t size) {
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

// One select with a zero time-out on `s`, for the sets asked for. Returns 0 or 1, or -1 with
// *err. select rather than WSAPoll: WSAPoll never reports a failed connect on the Windows
// versions before Windows 10 2004, so the caller would wait until its own time-out.
int select_once(plat_socket_t s, bool want_read, bool want_write, bool* in_read, bool* in_write,
                bool* in_except, int* err) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (want_read) FD_SET(sock(s), &rd);
    if (want_write) FD_SET(sock(s), &wr);
    FD_SET(sock(s), &ex);
    timeval zero{};
    // The first argument is ignored by Winsock.
    const int n = select(0, want_read ? &rd : nullptr, want_write ? &wr : nullptr, &ex, &zero);
    if (n == SOCKET_ERROR) {
        *err = WSAGetLastError();
        return -1;
    }
    *in_read = want_read && FD_ISSET(sock(s), &rd);
    *in_write = want_write && FD_ISSET(sock(s), &wr);
    *in_except = FD_ISSET(sock(s), &ex);
    return n > 0 ? 1 : 0; // one socket in two sets counts twice; the caller asks about one
}

// Copies `a` into storage that is aligned and long enough for any address family.
sockaddr_storage storage_of(const plat_sockaddr& a) {
    sockaddr_storage ss{};
    std::memcpy(&ss, a.bytes, std::min<size_t>(a.len, sizeof a.bytes));
    return ss;
}

} // namespace

int plat_socket_tcp(plat_socket_t* out) {
    return make_socket(AF_INET, out);
}

void plat_socket_nodelay(plat_socket_t s) {
    BOOL one = TRUE;
    (void)setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                     sizeof one);
}

int plat_socket_bind_any(plat_socket_t s, uint16_t port) {
    // NOTE: Windows takes the local port at bind time even for port 0 (Linux can wait for the
    // connect); many short transfers in a row draw more ephemeral ports here.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (bind(sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return WSAGetLastError();
    return 0;
}

void plat_socket_nonblocking(plat_socket_t s) {
    u_long one = 1;
    (void)ioctlsocket(sock(s), FIONBIO, &one);
}

int plat_socket_listen(plat_socket_t s, int backlog) {
    if (listen(sock(s), backlog) != 0) return WSAGetLastError();
    return 0;
}

void plat_socket_close(plat_socket_t s) {
    if (s != plat_no_socket) closesocket(sock(s));
}

int plat_socket_connect(plat_socket_t s, uint32_t addr, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    a.sin_port = htons(port);
    if (connect(sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
    return WSAGetLastError(); // WSAEWOULDBLOCK while a non-blocking connect goes on
}

int plat_socket_poll_readable(plat_socket_t s, bool* readable, int* err) {
    bool in_read = false, in_write = false, in_except = false;
    const int n = select_once(s, true, false, &in_read, &in_write, &in_except, err);
    if (n < 0) return -1;
    // The except set holds a failed connect (and urgent data, which we never ask for): the
    // counterpart of POLLERR, which the Linux side also counts as readable.
    *readable = in_read || in_except;
    return n;
}

int plat_socket_poll_connect(plat_socket_t s, bool* writable, bool* failed, int* err) {
    bool in_read = false, in_write = false, in_except = false;
    const int n = select_once(s, false, true, &in_read, &in_write, &in_except, err);
    if (n < 0) return -1;
    // NOTE: Windows reports a failed non-blocking connect in the except set only, never as
    // writable; a caller that waited for writable alone would wait until its time-out.
    *writable = in_write;
    *failed = in_except;
    if (n > 0) {
        int so_error = 0;
        int len = sizeof so_error;
        if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) !=
                0 ||
            so_error != 0)
            *failed = true;
        if (*failed) *err = so_error;
    }
    return n;
}

int plat_socket_wait(const plat_socket_t* readers, size_t n_readers, const plat_socket_t* writers,
                     size_t n_writers, int timeout_ms, int* err) {
    timeout_ms = std::max(timeout_ms, 0);
    // select refuses empty sets and holds FD_SETSIZE sockets at most: then a plain sleep.
    if (n_readers + n_writers == 0 || n_readers + n_writers > FD_SETSIZE) {
        Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    for (size_t i = 0; i < n_readers; ++i)
        FD_SET(sock(readers[i]), &rd);
    // A failed connect shows in the except set only.
    for (size_t i = 0; i < n_writers; ++i) {
        FD_SET(sock(writers[i]), &wr);
        FD_SET(sock(writers[i]), &ex);
    }
    timeval limit{};
    limit.tv_sec = timeout_ms / 1000;
    limit.tv_usec = (timeout_ms % 1000) * 1000;
    const int n = select(0, n_readers ? &rd : nullptr, n_writers ? &wr : nullptr,
                         n_writers ? &ex : nullptr, &limit);
    if (n == SOCKET_ERROR) {
        *err = WSAGetLastError();
        return -1;
    }
    return n;
}

long plat_socket_recv(plat_socket_t s, void* buf, size_t size, int* err) {
    const int n = recv(sock(s), static_cast<char*>(buf), clamp_size(size), 0);
    if (n == SOCKET_ERROR) {
        *err = WSAGetLastError();
        return -1;
    }
    return n;
}

long plat_socket_send(plat_socket_t s, const void* buf, size_t size, int* err) {
    // Windows has no SIGPIPE: a send on a closed connection only fails.
    const int n = send(sock(s), static_cast<const char*>(buf), clamp_size(size), 0);
    if (n == SOCKET_ERROR) {
        *err = WSAGetLastError();
        return -1;
    }
    return n;
}

void plat_socket_shutdown_send(plat_socket_t s) {
    (void)shutdown(sock(s), SD_SEND);
}

plat_sock_fault plat_socket_error_kind(int err) {
    switch (err) {
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: // Linux's EINPROGRESS, which the other side also takes for "later"
        return plat_sock_fault::would_block;
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENOTCONN:
    case WSAETIMEDOUT:
        return plat_sock_fault::disconnected;
    case WSAESHUTDOWN:
        return plat_sock_fault::shutdown;
    default:
        return plat_sock_fault::other;
    }
}

uint32_t plat_inet_addr(const char* name) {
    (void)winsock();
    return inet_addr(name); // INADDR_NONE (0xFFFFFFFF) when it is not a dotted address
}

namespace {

// GetAddrInfoW for `name` (UTF-8) and an optional numeric service; nullptr when it does not
// resolve. Free the list with FreeAddrInfoW.
ADDRINFOW* resolve_all(const char* name, int family, const wchar_t* service) {
    if (winsock() != 0 || name == nullptr || *name == 0) return nullptr;
    ADDRINFOW hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = service ? AI_NUMERICSERV : 0;
    ADDRINFOW* res = nullptr;
    const std::wstring wide = plat_wide(name);
    if (GetAddrInfoW(wide.c_str(), service, &hints, &res) != 0) return nullptr;
    return res;
}

} // namespace

uint32_t plat_resolve_ipv4(const char* name) {
    ADDRINFOW* res = resolve_all(name, AF_INET, nullptr);
    uint32_t addr = 0;
    for (ADDRINFOW* r = res; r != nullptr; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addr != nullptr) {
            addr = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    if (res) FreeAddrInfoW(res);
    return addr;
}

int plat_socket_tcp_for(const plat_sockaddr& a, plat_socket_t* out) {
    if (a.len == 0) return WSAEAFNOSUPPORT;
    const sockaddr_storage ss = storage_of(a);
    plat_socket_t s = plat_no_socket;
    if (int e = make_socket(ss.ss_family, &s); e != 0) return e;
    u_long one = 1;
    if (ioctlsocket(sock(s), FIONBIO, &one) != 0) {
        // A blocking socket here would stall the whole loop on its connect.
        const int e = WSAGetLastError();
        closesocket(sock(s));
        return e;
    }
    plat_socket_nodelay(s);
    *out = s;
    return 0;
}

int plat_socket_connect_to(plat_socket_t s, const plat_sockaddr& a) {
    const sockaddr_storage ss = storage_of(a);
    if (connect(sock(s), reinterpret_cast<const sockaddr*>(&ss), static_cast<int>(a.len)) == 0)
        return 0;
    return WSAGetLastError(); // WSAEWOULDBLOCK while it goes on
}

std::vector<plat_sockaddr> plat_resolve(const char* name, uint16_t port) {
    std::vector<plat_sockaddr> out;
    const std::wstring service = std::to_wstring(port);
    ADDRINFOW* res = resolve_all(name, AF_UNSPEC, service.c_str());
    for (ADDRINFOW* r = res; r != nullptr; r = r->ai_next) {
        if ((r->ai_family == AF_INET || r->ai_family == AF_INET6) && r->ai_addr != nullptr)
            plat_add_address(&out, r->ai_addr, r->ai_addrlen);
    }
    if (res) FreeAddrInfoW(res);
    return out;
}

std::string plat_sockaddr_text(const plat_sockaddr& a) {
    const sockaddr_storage ss = storage_of(a);
    char text[INET6_ADDRSTRLEN] = {};
    if (a.len != 0 && ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return "";
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (a.len != 0 && ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return "";
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return "";
}
