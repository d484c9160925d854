// The download slots: the fatal alerts for programming errors, the request net_check sends,
// the verdicts and the log block of a failure, server names with a port, and the proxy.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "gui/hl_log.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"

namespace {
const std::string user_agent_line = "User-agent: Installer-IBM/8.20\r\n";

// Polls one slot until it gives a verdict or `limit_ms` pass; -1 when it gave none.
// `max_bytes` caps the body, as net_check's own argument.
int poll_slot(int slot, const std::string& server, const std::string& path, const std::string& dest,
              int limit_ms = 5000, int64_t max_bytes = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        int r = http.net_check(slot, server, path, dest, max_bytes);
        if (r != 0) return r;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

std::string log_text() {
    return read_file_bytes(plat_program_folder() + "Error.out");
}

std::string log_block(const std::string& dest, int done, int complete, int err, int stat,
                      int os_err, const std::string& response) {
    return "HTTP Error for " + dest + "\n   IsDone     =" + std::to_string(done) +
           "\n   IsComplete =" + std::to_string(complete) +
           "\n   IsErr      =" + std::to_string(err) + "\n   GetStat    =" + std::to_string(stat) +
           "\n   GetOSErr   =" + std::to_string(os_err) + "\n   response   =" + response + "\n";
}

// Each test starts with a fresh log, no proxy and the normal stall limit.
class Slots : public testing::Test {
  protected:
    void SetUp() override { xer_open(); }
    void TearDown() override {
        xer_close();
        http.ProxyHost.clear();
        http.ProxyPort = 0;
        gProxyExclude.clear();
        net_stall_limit_ms = net_stall_default_ms;
        for (down_class*& d : http.down) {
            delete d;
            d = nullptr;
        }
    }
    TempDir dir{"slots"};
};

// Inside a death test: the log goes to standard error, where the test can match it.
void expect_log_on_stderr() {
    xer.open("/dev/stderr");
}
} // namespace

TEST(SlotsDeathTest, ProgrammingErrorsAreFatal) {
    struct Case {
        const char* name;
        int slot;
        const char* server;
        const char* path;
        const char* message; // a regular expression on the logged lines
    };
    const Case cases[] = {
        {"slot 6", 6, "h", "/p", "Too many download objects requested!\n\n\n\n\\(http line 259\\)"},
        {"slot -1", -1, "h", "/p", "Too many download objects requested!"},
        {"server ending in a slash", 0, "host/", "/p",
         "You have a dirchar at the end of the server name!\nYou should not!\n.*\nhost/\n"
         "\\(http line 274\\)"},
        {"server ending in a colon, no port digits", 0, "host:", "/p",
         "dirchar at the end of the server name!.*\nhost:\n"},
        {"path without a leading separator", 0, "h", "p",
         "You do not have a dirchar at the beginning of the directory name!\nYou should!\n.*\n"
         "p\n\\(http line 275\\)"},
        {"empty path", 0, "h", "", "dirchar at the beginning of the directory name!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                expect_log_on_stderr();
                http.net_check(c.slot, c.server, c.path, "/dev/null");
            },
            testing::ExitedWithCode(3), c.message);
    }
}

TEST_F(Slots, SendsTheRequestLinesAndSucceeds) {
    struct Case {
        const char* name;
        std::string path;
        std::string target;
    };
    const Case cases[] = {
        {"colon path with a space", ":zip files:directory.txt.zip",
         "/zip%20files/directory.txt.zip"},
        {"backslash path", "\\a\\b.txt", "/a/b.txt"},
        {"slash path", "/serverlist.txt", "/serverlist.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server server({send_bytes(
            http_head("HTTP/1.1 200 OK", "Content-Length: 4\r\nContent-Type: x\r\n") + "data")});
        const std::string dest = dir.file("out");
        EXPECT_EQ(poll_slot(0, server.host(), c.path, dest), 1);
        EXPECT_EQ(http.down[0], nullptr) << "the slot is free again";
        EXPECT_EQ(read_file_bytes(dest), "data");
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], "GET " + c.target + " HTTP/1.1\r\nConnection: close\r\n" +
                                            "Host: " + server.host() + "\r\n" + user_agent_line +
                                            "\r\n");
    }
    EXPECT_EQ(log_text(), "") << "a success logs nothing";
}

TEST_F(Slots, ShowsProgressWhileRunning) {
    const std::string body(300000, 'x');
    script_server server({send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 300000\r\n") +
                                     body.substr(0, 1000)),
                          pause_ms(300), send_bytes(body.substr(1000))});
    const std::string dest = dir.file("out");
    int r = 0;
    for (int i = 0; i < 20000 && r == 0; ++i) {
        r = http.net_check(3, server.host(), "/f", dest);
        if (r == 0 && http.down[3]->mReceivedPayload == 1000) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(http.down[3]->mIncomingLength, 300000);
    EXPECT_EQ(poll_slot(3, "", "", dest), 1) << "a busy slot ignores server, path and file";
    EXPECT_EQ(read_file_bytes(dest), body);
}

TEST_F(Slots, A404IsAFailureWithTheBodyInTheFileAndTheReasonInTheLog) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 404 Not Found", "Content-Length: 9\r\n") + "not here\n")});
    const std::string dest = dir.file("f.zip");
    EXPECT_EQ(poll_slot(2, server.host(), "/f.zip", dest), 2);
    EXPECT_EQ(http.down[2], nullptr);
    EXPECT_EQ(read_file_bytes(dest), "not here\n");
    EXPECT_EQ(log_text(), log_block(dest, 1, 1, 0, 3, 0, "Not Found"));
}

TEST_F(Slots, AFailedSlotStartsAFreshTransferWhenCalledAgain) {
    script_server server({send_bytes(http_head("HTTP/1.1 503 Busy", "Content-Length: 0\r\n"))});
    EXPECT_EQ(poll_slot(1, server.host(), "/f", dir.file("f")), 2);
    EXPECT_EQ(poll_slot(1, server.host(), "/f", dir.file("f")), 2);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Slots, UnresolvableServerFailsAtTheFirstCall) {
    const std::string dest = dir.file("f");
    EXPECT_EQ(http.net_check(4, "no-such-host.invalid", "/f", dest), 2);
    EXPECT_EQ(log_text(),
              "Translated server no-such-host.invalid to IP addy: 0.0.0.0 and port = 80\n" +
                  log_block(dest, 0, 0, 1, 0, down_err_no_server, ""));
}

// A transfer that cannot end on its own still ends, with a failure, so that the caller can
// move on to another server.
TEST_F(Slots, TransfersThatCannotCompleteFail) {
    struct Case {
        const char* name;
        std::vector<script_step> script;
        std::string block_tail; // GetStat onwards
    };
    const std::string head = http_head("HTTP/1.1 200 OK", "Content-Length: 100\r\n");
    const Case cases[] = {
        {"stall",
         {send_bytes(head + "abc"), hold_connection()},
         "   GetStat    =3\n   GetOSErr   =110\n   response   =OK\n"},
        {"release without a length",
         {send_bytes(http_head("HTTP/1.1 200 OK") + "abc")},
         "   GetStat    =3\n   GetOSErr   =0\n   response   =OK\n"},
        {"reset in the body",
         {send_bytes(head + "abc"), pause_ms(50), reset_connection()},
         "   GetStat    =3\n   GetOSErr   =0\n   response   =OK\n"},
    };
    net_stall_limit_ms = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        script_server server(c.script);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(poll_slot(5, server.host(), "/f", dir.file("f")), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        const std::string log = log_text();
        EXPECT_NE(log.find("   IsDone     =1\n   IsComplete =0\n"), std::string::npos) << log;
        EXPECT_NE(log.find(c.block_tail), std::string::npos) << log;
        EXPECT_EQ(read_file_bytes(dir.file("f")), "abc");
    }
}

// A destination that cannot take the body fails the transfer with the system's error, named
// in the log with the file, and kept on the slot for the caller. /dev/full stands for a full
// disk: every write to it fails with ENOSPC.
TEST_F(Slots, AFileThatCannotBeWrittenFailsTheTransfer) {
    struct Case {
        const char* name;
        std::string body;
        std::string dest;
        int32_t error;
        std::string log_line;
    };
    const Case cases[] = {
        {"full disk, the body in the last buffer", "data", "/dev/full", ENOSPC,
         "Cannot write /dev/full: No space left on device.  Perhaps your hard drive is full\n"},
        {"full disk, the body past the buffer", std::string(200000, 'x'), "/dev/full", ENOSPC,
         "Cannot write /dev/full: No space left on device"},
        {"no folder for the file", "data", dir.file("missing/f"), ENOENT,
         "Cannot write " + dir.file("missing/f") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        script_server server(
            {send_bytes(http_head("HTTP/1.1 200 OK",
                                  "Content-Length: " + std::to_string(c.body.size()) + "\r\n") +
                        c.body)});
        EXPECT_EQ(poll_slot(2, server.host(), "/f", c.dest), 2);
        EXPECT_EQ(http.local_error[2], c.error);
        const std::string log = log_text();
        EXPECT_NE(log.find("   GetOSErr   =" + std::to_string(c.error) + "\n"), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok")});
    EXPECT_EQ(poll_slot(2, server.host(), "/f", dir.file("f")), 1);
    EXPECT_EQ(http.local_error[2], 0) << "a success clears it";
}

// A mirror cannot make the installer store more than the caller allows, whether it says so
// in advance or just keeps sending.
TEST_F(Slots, ABodyPastTheCapFails) {
    struct Case {
        const char* name;
        std::vector<script_step> script;
        int verdict;
    };
    const std::string body(1001, 'b');
    const Case cases[] = {
        {"announced past the cap",
         {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 1001\r\n") + body)},
         2},
        {"sent past the cap without a length",
         {send_bytes(http_head("HTTP/1.1 200 OK") + body), hold_connection()},
         2},
        {"exactly the cap",
         {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 1000\r\n") + body.substr(1))},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        script_server server(c.script);
        EXPECT_EQ(poll_slot(0, server.host(), "/serverlist.txt", dir.file("list"), 5000, 1000),
                  c.verdict);
        const std::string log = log_text();
        if (c.verdict == 2) {
            const std::string line = "Transfer stopped: " + dir.file("list") +
                                     " would take 1001 bytes, more than the 1000 allowed\n";
            EXPECT_NE(log.find(line), std::string::npos) << log;
            EXPECT_NE(log.find("   GetOSErr   =27\n"), std::string::npos) << log;
        }
    }
}

TEST(HttpTakePort, SplitsOnlyAValidTrailingPort) {
    struct Case {
        const char* name;
        std::string in;
        uint16_t port;
        std::string rest;
    };
    const Case cases[] = {
        {"port", "mirror.example:8080", 8080, "mirror.example"},
        {"no port", "mirror.example", 0, "mirror.example"},
        {"empty port", "mirror.example:", 0, "mirror.example:"},
        {"not digits", "mirror.example:80a", 0, "mirror.example:80a"},
        {"port 0", "h:0", 0, "h:0"},
        {"past 16 bits", "h:65536", 0, "h:65536"},
        {"highest", "h:65535", 65535, "h"},
        {"last colon only", "a:b:81", 81, "a:b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = c.in;
        EXPECT_EQ(http_take_port(s), c.port);
        EXPECT_EQ(s, c.rest);
    }
}

TEST_F(Slots, UseProxyNeedsHostAndPortAndHonoursExclusions) {
    struct Case {
        const char* name;
        std::string proxy_host;
        int proxy_port;
        const char* host;
        bool expected;
    };
    const Case cases[] = {
        {"no proxy", "", 0, "a.example", false},
        {"host without port", "proxy", 0, "a.example", false},
        {"port without host", "", 3128, "a.example", false},
        {"both", "proxy", 3128, "a.example", true},
        {"excluded ending", "proxy", 3128, "files.corp.example", false},
        {"exclusion is an ending, not a part", "proxy", 3128, "corp.example.org", true},
        {"exclusion is case-exact", "proxy", 3128, "files.CORP.example", true},
    };
    gProxyExclude = {".corp.example"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.ProxyHost = c.proxy_host;
        http.ProxyPort = c.proxy_port;
        EXPECT_EQ(UseProxy(c.host, 80), c.expected);
    }
}

// Through a proxy the connection goes to the proxy and the request names the whole URL (real
// proxies refuse a bare path); the origin's name is never looked up here.
TEST_F(Slots, ThroughAProxyTheRequestCarriesTheAbsoluteTarget) {
    struct Case {
        const char* name;
        std::string server;
        std::string target;
        std::string host_field;
    };
    const Case cases[] = {
        {"with a port", "origin.invalid:8080", "http://origin.invalid:8080/a%20b/c.zip",
         "origin.invalid:8080"},
        {"port 80", "origin.invalid", "http://origin.invalid/a%20b/c.zip", "origin.invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server proxy(
            {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok")});
        http.ProxyHost = "127.0.0.1";
        http.ProxyPort = proxy.port();
        EXPECT_EQ(poll_slot(2, c.server, "/a b/c.zip", dir.file("c.zip")), 1);
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0], "GET " + c.target + " HTTP/1.1\r\nConnection: close\r\n" +
                                           "Host: " + c.host_field + "\r\n" + user_agent_line +
                                           "\r\n");
    }
}

TEST_F(Slots, AnExcludedServerIsReachedDirectly) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok")});
    http.ProxyHost = "no-such-proxy.invalid";
    http.ProxyPort = 3128;
    gProxyExclude = {"127.0.0.1"};
    EXPECT_EQ(poll_slot(2, server.host(), "/f", dir.file("f")), 1);
    EXPECT_EQ(server.requests().at(0).substr(0, 17), "GET /f HTTP/1.1\r\n");
}

TEST_F(Slots, AnUnresolvableProxyFailsLikeAnUnresolvableServer) {
    http.ProxyHost = "no-such-proxy.invalid";
    http.ProxyPort = 3128;
    EXPECT_EQ(http.net_check(2, "origin.invalid", "/f", dir.file("f")), 2);
    EXPECT_NE(log_text().find("   GetOSErr   =20011\n"), std::string::npos);
}
