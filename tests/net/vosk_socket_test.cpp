// The socket wrapper against real loopback peers: the status machine, the read and write
// outcomes of a release, a reset and a refusal, and the address lookup.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/VoskSocket.h"
#include "tests/net/peers.h"

namespace {
const uint32_t loopback_addr = htonl(INADDR_LOOPBACK);

// A plain blocking listener of the test's own on a free loopback port.
struct listener {
    int fd = -1;
    uint16_t port = 0;
    listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopback_addr;
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~listener() { ::close(fd); }
    int accept_one() { return ::accept(fd, nullptr, nullptr); }
};

// Polls until the state leaves `from` or two seconds pass.
VOSK_Status settle(VoskSocket& s, VOSK_Status from) {
    VOSK_Status st = s.GetStatus();
    for (int i = 0; i < 2000 && st == from; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        st = s.GetStatus();
    }
    return st;
}

// A connected pair: our wrapper and the peer's accepted descriptor.
struct connected_pair {
    listener l;
    VoskSocket s{0, false};
    int peer = -1;
    connected_pair() {
        s.Connect(loopback_addr, l.port);
        peer = l.accept_one();
    }
    ~connected_pair() {
        if (peer >= 0) ::close(peer);
    }
};
} // namespace

TEST(VoskSocket, StartsReadyAndNetworkingNeedsNoStart) {
    EXPECT_TRUE(VoskSocket::StartupNetworking(true));
    VoskSocket s(0, false);
    EXPECT_EQ(s.GetStatus(), voskstatus_Ready);
    EXPECT_EQ(s.GetOSError(), 0);
    EXPECT_FALSE(s.mReceivedRelease);
    EXPECT_FALSE(s.mSentRelease);
    EXPECT_FALSE(s.mIsAServer);
}

TEST(VoskSocket, RefusedConnectEndsDisconnectedNotError) {
    uint16_t closed_port = free_loopback_port();
    VoskSocket s(0, false);
    s.Connect(loopback_addr, closed_port);
    VOSK_Status st = settle(s, voskstatus_Connecting);
    EXPECT_EQ(st, voskstatus_Disconnected);
    EXPECT_EQ(s.GetOSError(), 0);
}

TEST(VoskSocket, ExchangesDataAndSeesTheOrderlyRelease) {
    connected_pair c;
    ASSERT_GE(c.peer, 0);
    ASSERT_EQ(settle(c.s, voskstatus_Connecting), voskstatus_Connected);

    EXPECT_EQ(c.s.WriteData("ping", 4), 4);
    char got[8] = {};
    ASSERT_EQ(::recv(c.peer, got, sizeof got, 0), 4);
    EXPECT_EQ(std::string(got, 4), "ping");

    char buf[16];
    EXPECT_EQ(c.s.ReadData(buf, sizeof buf), 0) << "nothing is waiting yet";
    EXPECT_FALSE(c.s.mReceivedRelease);

    ASSERT_EQ(::send(c.peer, "pong", 4, 0), 4);
    ::shutdown(c.peer, SHUT_WR);
    std::string in;
    for (int i = 0; i < 2000 && !c.s.mReceivedRelease; ++i) {
        int32_t n = c.s.ReadData(buf, sizeof buf);
        ASSERT_GE(n, 0);
        in.append(buf, static_cast<size_t>(n));
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(in, "pong");
    EXPECT_TRUE(c.s.mReceivedRelease);
    // The release alone leaves the state as it is; a further read still says 0.
    EXPECT_EQ(c.s.GetStatus(), voskstatus_Connected);
    EXPECT_EQ(c.s.ReadData(buf, sizeof buf), 0);

    c.s.Disconnect();
    EXPECT_EQ(c.s.GetStatus(), voskstatus_Disconnected);
    ASSERT_EQ(::recv(c.peer, got, sizeof got, 0), 0) << "the peer sees our release";
}

TEST(VoskSocket, ResetByThePeerEndsReadsAndWritesWithoutSigpipe) {
    struct Case {
        const char* name;
        bool write;
    };
    for (const Case& k : {Case{"read", false}, Case{"write", true}}) {
        SCOPED_TRACE(k.name);
        connected_pair c;
        ASSERT_EQ(settle(c.s, voskstatus_Connecting), voskstatus_Connected);
        linger l{1, 0}; // close with a reset
        ::setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c.peer);
        c.peer = -1;

        // A write to a reset connection would raise SIGPIPE and end this program if the
        // wrapper let it through; the first writes may still be accepted by the system.
        char buf[64] = {};
        int32_t n = 0;
        for (int i = 0; i < 2000 && n >= 0; ++i) {
            n = k.write ? c.s.WriteData(buf, sizeof buf) : c.s.ReadData(buf, sizeof buf);
            if (n >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(n, -1);
        EXPECT_EQ(c.s.GetStatus(), voskstatus_Disconnected);
        EXPECT_EQ(c.s.GetOSError(), 0);
    }
}

TEST(VoskSocket, WritesAfterThePeerClosedEndWithoutSigpipe) {
    connected_pair c;
    ASSERT_EQ(settle(c.s, voskstatus_Connecting), voskstatus_Connected);
    ::close(c.peer); // orderly; our next write draws a reset, the one after it EPIPE
    c.peer = -1;
    char buf[64] = {};
    int32_t n = 0;
    for (int i = 0; i < 2000 && n >= 0; ++i) {
        n = c.s.WriteData(buf, sizeof buf);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(c.s.GetStatus(), voskstatus_Disconnected);
}

TEST(VoskSocket, AFailedConstructionIsAnErrorThatDisconnectKeeps) {
    listener busy;
    // The listener holds 127.0.0.1:port; the wildcard address on the same port is taken.
    VoskSocket s(busy.port, false);
    EXPECT_EQ(s.GetStatus(), voskstatus_Error);
    EXPECT_EQ(s.GetOSError(), EADDRINUSE);
    s.Disconnect();
    EXPECT_EQ(s.GetStatus(), voskstatus_Error);
}

TEST(VoskSocket, AListeningSocketSeesAPendingConnection) {
    uint16_t port = free_loopback_port();
    VoskSocket server(port, true);
    ASSERT_EQ(server.GetStatus(), voskstatus_Ready);
    EXPECT_TRUE(server.mIsAServer);

    VoskSocket client(0, false);
    client.Connect(loopback_addr, port);
    EXPECT_EQ(settle(server, voskstatus_Ready), voskstatus_Connecting);
    EXPECT_EQ(settle(client, voskstatus_Connecting), voskstatus_Connected);
}

TEST(VoskSocket, LookupAddress) {
    struct Case {
        const char* name;
        uint32_t expected; // network order
    };
    const Case cases[] = {
        {"10.0.0.1", htonl(0x0A000001)}, // the dotted form needs no resolver
        {"127.0.0.1", loopback_addr},    {"localhost", loopback_addr},
        {"no-such-host.invalid", 0},     {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VoskSocket::LookupAddress(c.name), c.expected);
    }
}

// Every address of a name, IPv6 as well as IPv4, in the form the log shows.
TEST(VoskSocket, LookupAddresses) {
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> expected; // empty: does not resolve
    };
    const Case cases[] = {
        {"IPv6 address", "::1", {"[::1]:8080"}},
        {"IPv6 address in brackets", "[::1]", {"[::1]:8080"}},
        {"dotted address", "127.0.0.1", {"127.0.0.1:8080"}},
        {"name", "localhost", {"127.0.0.1:8080"}},
        {"no such name", "no-such-host.invalid", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const plat_sockaddr& a : VoskSocket::LookupAddresses(c.host, 8080))
            got.push_back(plat_sockaddr_text(a));
        if (std::string(c.host) == "localhost") {
            // Whatever else the system adds for it, the IPv4 loopback is there.
            EXPECT_NE(std::find(got.begin(), got.end(), "127.0.0.1:8080"), got.end());
            continue;
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Connect by address reaches an IPv6 listener on ::1, and one that refuses ends the
// attempt with the socket ready for the next address.
TEST(VoskSocket, ConnectsByAddressOverIpv6) {
    int lfd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const uint16_t port = ntohs(a.sin6_port);

    VoskSocket s;
    s.Connect(VoskSocket::LookupAddresses("[::1]", free_loopback_port()).at(0));
    for (int i = 0; i < 1000 && s.GetStatus() == voskstatus_Connecting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s.GetStatus(), voskstatus_Disconnected) << "nothing listens there";

    s.Connect(VoskSocket::LookupAddresses("::1", port).at(0));
    for (int i = 0; i < 1000 && s.GetStatus() == voskstatus_Connecting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(s.GetStatus(), voskstatus_Connected);
    EXPECT_TRUE(s.IsIdleOpen());
    int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(cfd, 0);
    ::close(cfd); // the peer's release: the connection may not carry another request
    for (int i = 0; i < 1000 && s.IsIdleOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(s.IsIdleOpen());
    ::close(lfd);
}
