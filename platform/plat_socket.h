// The socket calls the socket wrapper needs (BSD sockets on Linux, Winsock 2 on Windows): TCP
// over IPv4 and IPv6, never blocking except for the name lookup. Calls that can fail return 0
// or the system's code of the failure (errno; WSAGetLastError on Windows), and
// plat_socket_error_kind sorts those codes into what the wrapper reacts to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
using plat_socket_t = uintptr_t;                        // a Winsock SOCKET
constexpr plat_socket_t plat_no_socket = ~uintptr_t(0); // INVALID_SOCKET
#else
using plat_socket_t = int; // a file descriptor
constexpr plat_socket_t plat_no_socket = -1;
#endif

// One address to connect to: an IPv4 or IPv6 socket address with its port, as the resolver
// gives it. Opaque above this layer except for its text.
struct plat_sockaddr {
    alignas(8) unsigned char bytes[28] = {}; // a sockaddr_in or sockaddr_in6
    uint32_t len = 0;                        // 0: no address
};

// A stream socket (IPv4, TCP). Returns 0 and sets `out`, or the code with `out` untouched.
int plat_socket_tcp(plat_socket_t* out);
void plat_socket_nodelay(plat_socket_t s);                // TCP_NODELAY on; failure ignored
int plat_socket_bind_any(plat_socket_t s, uint16_t port); // 0.0.0.0:port (host order)
void plat_socket_nonblocking(plat_socket_t s);            // O_NONBLOCK on; failure ignored
int plat_socket_listen(plat_socket_t s, int backlog);
void plat_socket_close(plat_socket_t s); // safe on plat_no_socket

// Starts a connect to `addr` (network byte order) and `port` (host order). 0 when it
// connected at once, else the code (EINPROGRESS, on Windows WSAEWOULDBLOCK, while a
// non-blocking connect goes on).
int plat_socket_connect(plat_socket_t s, uint32_t addr, uint16_t port);

// A stream socket (TCP) of the family of `a`, non-blocking, with TCP_NODELAY. Returns 0
// and sets `out`, or the code with `out` untouched.
int plat_socket_tcp_for(const plat_sockaddr& a, plat_socket_t* out);
// Starts a connect to `a`: 0 when it connected at once, else the code (in progress while it
// goes on).
int plat_socket_connect_to(plat_socket_t s, const plat_sockaddr& a);

// Zero-time-out polls. They return the number of ready conditions (0 or 1), or -1 with
// `*err` set when the poll itself failed.
// Readable: data, a pending connection (listening socket), or the peer's release.
int plat_socket_poll_readable(plat_socket_t s, bool* readable, int* err);
// A connect in progress: `writable` once it has finished, `failed` when it finished with an
// error (Linux reports a refused connect as writable, with the error pending on the socket);
// then `*err` is that error (ECONNREFUSED, EHOSTUNREACH, …), 0 when the system gave none.
int plat_socket_poll_connect(plat_socket_t s, bool* writable, bool* failed, int* err);

// Waits until one of `readers` is readable (as plat_socket_poll_readable says), one of
// `writers` is writable or has failed its connect, or `timeout_ms` has passed. Returns the
// number of sockets ready, 0 on time-out, -1 with `*err` set when the wait itself failed.
// With no sockets at all it only sleeps.
int plat_socket_wait(const plat_socket_t* readers, size_t n_readers, const plat_socket_t* writers,
                     size_t n_writers, int timeout_ms, int* err);

// One recv / send without waiting. Returns the byte count (0 from recv is the peer's
// orderly release), or -1 with `*err` set. send never raises SIGPIPE.
long plat_socket_recv(plat_socket_t s, void* buf, size_t size, int* err);
long plat_socket_send(plat_socket_t s, const void* buf, size_t size, int* err);

void plat_socket_shutdown_send(plat_socket_t s); // releases the sending half; result ignored

// What a failed recv or send means to the caller.
enum class plat_sock_fault {
    would_block,  // nothing can move now; try again later
    disconnected, // aborted, reset, not connected, timed out
    shutdown,     // the sending half is gone (send only; EPIPE, ESHUTDOWN)
    other,
};
plat_sock_fault plat_socket_error_kind(int err);

// The dotted form of an IPv4 address in network byte order, or 0xFFFFFFFF when `name` is
// not one.
uint32_t plat_inet_addr(const char* name);
// Every address of `name` (a host name, a dotted IPv4 address or an IPv6 address without
// brackets) for TCP `port`, in the resolver's order of preference, IPv6 and IPv4 alike;
// empty when it does not resolve. Blocks for as long as the resolver takes.
std::vector<plat_sockaddr> plat_resolve(const char* name, uint16_t port);
// "1.2.3.4:80" or "[::1]:80"; empty for no address.
std::string plat_sockaddr_text(const plat_sockaddr& a);

// The first IPv4 address of `name` from the system resolver (network order), 0 when it
// does not resolve. Blocks for as long as the resolver takes.
uint32_t plat_resolve_ipv4(const char* name);
