// A thin wrapper over one non-blocking TCP socket (IPv4 or IPv6). It never waits: the owner polls
// GetStatus once per pass of the event loop and reads and writes whatever can move now.
// Platform failures become states; the last platform error code is kept for the log.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/plat_socket.h"

// The numeric values are logged and compared; do not renumber.
enum VOSK_Status {
    voskstatus_Ready = 1,        // made, not connected (a listening socket with nothing pending)
    voskstatus_Connecting = 2,   // a connect is in progress
    voskstatus_Connected = 3,    // data may flow
    voskstatus_Disconnected = 4, // peer reset or abort, our release, or a failed connect
    voskstatus_Error = 5,        // a platform call failed; mSocketError holds its code
};

class VoskSocket {
  public:
    // Nothing to start on this platform; always true. The argument is unused.
    static bool StartupNetworking(bool);

    // A socket bound to `port` (0: any), listening when `server` is set. Ends in
    // voskstatus_Ready, or voskstatus_Error with mSocketError when a step failed.
    VoskSocket(uint16_t port, bool server);
    // No socket yet: Connect(const plat_sockaddr&) makes one of the address's family.
    VoskSocket() = default;
    virtual ~VoskSocket();
    VoskSocket(const VoskSocket&) = delete;
    VoskSocket& operator=(const VoskSocket&) = delete;

    // Polls without waiting and returns the (possibly advanced) state. A connected socket is
    // not polled; a failed connect shows as voskstatus_Disconnected.
    VOSK_Status GetStatus();
    int32_t GetOSError() const { return mSocketError; }

    // `address` in network byte order (as LookupAddress gives it), `port` in host order.
    void Connect(uint32_t address, uint16_t port);

    // Starts a connect to `address` (either family) on a fresh socket of its family; the
    // one held so far is closed and every state starts again, so a failed address can be
    // followed by the next one on the same object.
    void Connect(const plat_sockaddr& address);

    // A connected socket with nothing waiting to be read: a kept connection that the peer
    // has neither closed nor sent anything on, so a new request may go on it.
    bool IsIdleOpen();

    // Bytes received (> 0); 0 when nothing is waiting or on the peer's orderly release (then
    // mReceivedRelease is set); -1 when the connection is over or failed.
    int32_t ReadData(void* buffer, int32_t size);
    // Bytes accepted (>= 0; 0: try again later), or -1 when the connection is over or failed.
    int32_t WriteData(const void* buffer, int32_t size);

    // Releases the sending half; the state becomes voskstatus_Disconnected unless it is
    // voskstatus_Error. The socket stays open until destruction.
    void Disconnect();

    // The dotted form first, then the resolver; IPv4 in network byte order, 0 when the name
    // does not resolve. Blocks while the resolver works.
    static uint32_t LookupAddress(const char* name);
    // Every address of `name` for `port`, IPv6 and IPv4, in the order to try them; empty
    // when it does not resolve. `name` takes an IPv6 address with or without brackets.
    // Blocks while the resolver works.
    static std::vector<plat_sockaddr> LookupAddresses(const char* name, uint16_t port);
    // Tests only: when set, LookupAddresses asks this instead of the resolver (a name with
    // several addresses, one of them dead, cannot be had from the system on demand).
    static std::vector<plat_sockaddr> (*sLookupOverride)(const char* name, uint16_t port);

    plat_socket_t mWinSocket = plat_no_socket;
    VOSK_Status mSocketStatus = voskstatus_Ready;
    int32_t mSocketError = 0;
    // Why the connection ended or never came, when the system said (a refused or unreachable
    // connect, a reset): for the reason a transfer failed. 0 when not known or while it runs.
    int32_t mEndError = 0;
    bool mReceivedRelease = false; // a receive returned zero bytes
    bool mSentRelease = false;     // nothing in this class sets it
    bool mIsAServer = false;
};
