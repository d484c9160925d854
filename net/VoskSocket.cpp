/*
 * Keeps one non-blocking TCP socket and its state, which only its own calls move. The constructor
 * or a Connect starts it, GetStatus advances a listening or connecting socket, and ReadData and
 * WriteData move bytes. A failure the peer caused ends as Disconnected with its code in mEndError;
 * any other failure ends as Error with its code in mSocketError. Disconnect shuts only the sending
 * half; the descriptor closes in the destructor or when Connect(const plat_sockaddr&) replaces it.
 */
#include "net/VoskSocket.h"

#include <cerrno>
#include <string>

#include "platform/plat_errors.h"

namespace {
// Larger than any system allows; the system takes its own limit.
constexpr int listen_backlog = 2147483647;
} // namespace

bool VoskSocket::StartupNetworking(bool) {
    return true;
}

// Each step runs only after the one before it worked, so mSocketError holds the code of the first
// failing step. The nodelay and non-blocking calls are not checked, so only creation, bind and
// listen can put the socket in Error.
VoskSocket::VoskSocket(uint16_t port, bool server) {
    int e = plat_socket_tcp(&mWinSocket);
    if (e == 0) {
        plat_socket_nodelay(mWinSocket);
        e = plat_socket_bind_any(mWinSocket, port);
    }
    if (e == 0) {
        plat_socket_nonblocking(mWinSocket);
        if (server) {
            mIsAServer = true;
            e = plat_socket_listen(mWinSocket, listen_backlog);
        }
    }
    if (e != 0) {
        mSocketStatus = voskstatus_Error;
        mSocketError = e;
    }
}

VoskSocket::~VoskSocket() {
    plat_socket_close(mWinSocket);
}

// A readable listening socket moves to Connecting and returns at once, which leaves the connect
// poll for the next call. A poll result of 0 changes nothing. A connecting socket that polls
// writable without failure becomes Connected; any other event makes it Disconnected.
VOSK_Status VoskSocket::GetStatus() {
    int err = 0;
    if (mSocketStatus == voskstatus_Ready && mIsAServer) {
        bool readable = false;
        int n = plat_socket_poll_readable(mWinSocket, &readable, &err);
        if (n > 0) {
            mSocketStatus = readable ? voskstatus_Connecting : voskstatus_Disconnected;
            return mSocketStatus;
        }
        if (n < 0) {
            mSocketStatus = voskstatus_Error;
            mSocketError = err;
        }
    }
    if (mSocketStatus == voskstatus_Connecting) {
        bool writable = false, failed = false;
        int n = plat_socket_poll_connect(mWinSocket, &writable, &failed, &err);
        if (n > 0) {
            mSocketStatus = (writable && !failed) ? voskstatus_Connected : voskstatus_Disconnected;
            if (failed) mEndError = err;
        } else if (n < 0) {
            mSocketStatus = voskstatus_Error;
            mSocketError = err;
        }
    }
    return mSocketStatus;
}

void VoskSocket::Connect(uint32_t address, uint16_t port) {
    mSocketStatus = voskstatus_Connecting;
    int e = plat_socket_connect(mWinSocket, address, port);
    if (e == 0) {
        mSocketStatus = voskstatus_Connected;
    } else if (e == plat_err_refused) {
        // Refused before it could even start: the same end as a refusal seen by GetStatus.
        mSocketStatus = voskstatus_Disconnected;
        mEndError = e;
    } else if (plat_socket_error_kind(e) != plat_sock_fault::would_block) {
        mSocketStatus = voskstatus_Error;
        mSocketError = e;
    }
}

// The flags and codes of the previous attempt are cleared before the new socket is made, so none
// of them carries over to the next address.
void VoskSocket::Connect(const plat_sockaddr& address) {
    plat_socket_close(mWinSocket);
    mWinSocket = plat_no_socket;
    mReceivedRelease = false;
    mSocketError = 0;
    mEndError = 0;
    mIsAServer = false;
    int e = plat_socket_tcp_for(address, &mWinSocket);
    if (e == 0) e = plat_socket_connect_to(mWinSocket, address);
    if (e == 0) {
        mSocketStatus = voskstatus_Connected;
    } else if (plat_socket_error_kind(e) == plat_sock_fault::would_block) {
        mSocketStatus = voskstatus_Connecting;
    } else {
        // Refused, unreachable, no such family here: this address is over, the next may work.
        mSocketStatus = voskstatus_Disconnected;
        mSocketError = e;
        mEndError = e;
    }
}

bool VoskSocket::IsIdleOpen() {
    if (mSocketStatus != voskstatus_Connected || mReceivedRelease) return false;
    bool readable = false;
    int err = 0;
    const int n = plat_socket_poll_readable(mWinSocket, &readable, &err);
    // No event, or an event without readability, counts as idle; waiting data, an end or a failed
    // poll (negative) does not.
    return n == 0 || (n > 0 && !readable);
}

int32_t VoskSocket::ReadData(void* buffer, int32_t size) {
    if (size <= 0) return 0;
    int err = 0;
    long n = plat_socket_recv(mWinSocket, buffer, static_cast<size_t>(size), &err);
    if (n > 0) return static_cast<int32_t>(n);
    // An orderly release returns 0, as would-block does, and sets mReceivedRelease, which the
    // caller must check to tell them apart. Only when mSentRelease is set does it end the
    // connection as Disconnected and return -1.
    if (n == 0) {
        mReceivedRelease = true;
        if (mSentRelease) {
            mSocketStatus = voskstatus_Disconnected;
            return -1;
        }
        return 0;
    }
    switch (plat_socket_error_kind(err)) {
    case plat_sock_fault::would_block:
        return 0;
    case plat_sock_fault::disconnected:
        mSocketStatus = voskstatus_Disconnected;
        mEndError = err;
        return -1;
    default: // EPIPE and ESHUTDOWN included: only a send takes those for the end
        mSocketStatus = voskstatus_Error;
        mSocketError = err;
        return -1;
    }
}

int32_t VoskSocket::WriteData(const void* buffer, int32_t size) {
    if (size <= 0) return 0;
    int err = 0;
    long n = plat_socket_send(mWinSocket, buffer, static_cast<size_t>(size), &err);
    // A send that accepted no bytes returns 0, as would-block does, so the caller tries again
    // later.
    if (n >= 0) return static_cast<int32_t>(n);
    switch (plat_socket_error_kind(err)) {
    case plat_sock_fault::would_block:
        return 0;
    case plat_sock_fault::disconnected:
    case plat_sock_fault::shutdown:
        mSocketStatus = voskstatus_Disconnected;
        mEndError = err;
        return -1;
    default:
        mSocketStatus = voskstatus_Error;
        mSocketError = err;
        return -1;
    }
}

void VoskSocket::Disconnect() {
    plat_socket_shutdown_send(mWinSocket);
    // An Error state is kept so that mSocketError still explains it. ReadData does not look at the
    // state, so it can still read after this.
    if (mSocketStatus != voskstatus_Error) mSocketStatus = voskstatus_Disconnected;
}

uint32_t VoskSocket::LookupAddress(const char* name) {
    if (name == nullptr) return 0;
    uint32_t dotted = plat_inet_addr(name);
    // A result of 0xFFFFFFFF from plat_inet_addr is taken to mean the name is not in dotted form,
    // and the name goes to the resolver.
    if (dotted != 0xFFFFFFFFu) return dotted;
    return plat_resolve_ipv4(name);
}

std::vector<plat_sockaddr> (*VoskSocket::sLookupOverride)(const char*, uint16_t) = nullptr;

// The override sees the name as given. The resolver sees it with one pair of enclosing brackets
// removed, so "[::1]" resolves as "::1".
std::vector<plat_sockaddr> VoskSocket::LookupAddresses(const char* name, uint16_t port) {
    if (name == nullptr) return {};
    if (sLookupOverride) return sLookupOverride(name, port);
    std::string host = name;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return plat_resolve(host.c_str(), port);
}
