// The download slots: the fatal alerts for programming errors, the request net_check sends,
// the verdicts and the log block of a failure, server names with a port, and the proxy.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "log/hl_log.h"
#include "net/http.h"
#include "net/net_state.h"
#include "net/proxy.h"
#include "platform/plat_folders.h"
#include "platform/plat_socket.h"
#include "tests/net/peers.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"

namespace {
// Every expected request in this file ends with this line and then the blank line, so if net_check
// sends a different agent line, each whole-request comparison fails at once.
const std::string user_agent_line = "User-agent: Installer-IBM/8.20\r\n";

// Polls one slot until it gives a verdict or `limit_ms` pass; -1 when it gave none.
// `max_bytes` caps the body, as net_check's own argument.
int poll_slot(int slot, const std::string& server, const std::string& path, const std::string& dest,
              int limit_ms = 5000, int64_t max_bytes = 0, bool resume = false) {
    // The deadline is on steady_clock, so a change to the wall clock cannot lengthen or shorten
    // the wait. With the default of 5000 ms and a 200 µs sleep per round, a slow transfer is
    // called many thousands of times before the loop gives up.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        // The same arguments go in on every call. A busy slot ignores them, as
        // ShowsProgressWhileRunning checks. While the transfer runs the answer is 0, so only a
        // verdict (1 or 2 in the tests below) ends the loop early.
        int r = http.net_check(slot, server, path, dest, max_bytes, resume);
        if (r != 0) return r;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // net_check never gives -1 in these tests, so a test expecting 1 or 2 reports a timeout as a
    // mismatch and does not mistake it for a failure verdict.
    return -1;
}

std::string log_text() {
    // The log file lives in the program folder, not in the test's temporary folder. It is read
    // whole, so a test comparing it with "" also catches any stray line.
    return read_file_bytes(plat_program_folder() + "Error.out");
}

// The log line of a failed transfer: where, into which file, why, and the stream's state.
std::string fail_line(const std::string& url, const std::string& dest, const std::string& cause,
                      int stat, int os_err) {
    return "Transfer failed: " + url + " into " + dest + ": " + cause + " [state " +
           std::to_string(stat) + ", error " + std::to_string(os_err) + "]\n";
}

// Each test starts with a fresh log, no proxy and the normal stall limit.
class Slots : public testing::Test {
  protected:
    // Tests that loop over cases call xer_open again for each case, so that a case's log search
    // cannot match a line left by an earlier case.
    void SetUp() override { xer_open(); }
    // http and netio are process-wide objects. Without this reset, a proxy, an exclusion list or a
    // shortened stall limit set by one test would still be in force for the next.
    void TearDown() override {
        xer_close();
        http.ProxyHost.clear();
        http.ProxyPort = 0;
        netio.proxy.gProxyExclude.clear();
        netio.timing.stall_limit_ms = net_stall_default_ms;
        // A test may end with a transfer still running in a slot. Deleting it and nulling the
        // pointer lets the next test's first net_check on that slot start a fresh transfer.
        for (down_class*& d : http.down) {
            delete d;
            d = nullptr;
        }
    }
    // Each fixture gets its own temporary folder named "slots"; dir.file builds destination paths
    // inside it.
    TempDir dir{"slots"};
};

// Inside a death test: the log goes to standard error, where the test can match it.
void expect_log_on_stderr() {
    // EXPECT_EXIT runs its statement in a child process and matches its regular expression against
    // the child's standard error. The alert only goes to the log, so the log must point there
    // first.
    xer.open("/dev/stderr");
}
} // namespace

// Every case passes net_check an argument a caller must never pass. The child must end with exit
// code 3, with the alert text in its output.
TEST(SlotsDeathTest, ProgrammingErrorsAreFatal) {
    struct Case {
        const char* name;
        int slot;
        const char* server;
        const char* path;
        // The texts are regular expressions, so the parentheses around the source position are
        // escaped and ".*" skips a line whose exact text is not pinned.
        const char* message; // a regular expression on the logged lines
    };
    // Slots 6 and -1 are refused, while the other tests use slots 0 to 5. "host:" shows that a
    // trailing colon with no digits stays part of the server name, as http_take_port leaves it,
    // and is refused like a trailing slash. An empty path counts as a path without a leading
    // separator.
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
    // Each EXPECT_EXIT starts its own child, so one case's exit does not stop the cases after it.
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
    // Three separator styles map to one request target. For example ":zip files:directory.txt.zip"
    // turns its colons into slashes and its space into %20, "\a\b.txt" turns its backslashes into
    // slashes, and a slash path passes through unchanged.
    const Case cases[] = {
        {"colon path with a space", ":zip files:directory.txt.zip",
         "/zip%20files/directory.txt.zip"},
        {"backslash path", "\\a\\b.txt", "/a/b.txt"},
        {"slash path", "/serverlist.txt", "/serverlist.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script_server for each case means requests()[0] is the only request of that case.
        // The Content-Length of 4 matches the four body bytes exactly.
        script_server server({send_bytes(
            http_head("HTTP/1.1 200 OK", "Content-Length: 4\r\nContent-Type: x\r\n") + "data")});
        const std::string dest = dir.file("out");
        EXPECT_EQ(poll_slot(0, server.host(), c.path, dest), 1);
        // Once a slot gives its verdict it no longer holds a down_class, which is what lets the
        // next call on it begin a new transfer.
        EXPECT_EQ(http.down[0], nullptr) << "the slot is free again";
        EXPECT_EQ(read_file_bytes(dest), "data");
        ASSERT_EQ(server.requests().size(), 1u);
        // The request is compared byte for byte, so the order of the header lines is fixed:
        // Accept-Encoding, Connection, Host (the host and port from server.host()), the user
        // agent, then the empty line.
        EXPECT_EQ(server.requests()[0], "GET " + c.target +
                                            " HTTP/1.1\r\nAccept-Encoding: identity\r\n" +
                                            "Connection: keep-alive\r\nHost: " + server.host() +
                                            "\r\n" + user_agent_line + "\r\n");
    }
    // The check comes after the loop, so it covers all three successful transfers at once.
    EXPECT_EQ(log_text(), "") << "a success logs nothing";
}

// Without a destination file the body comes into the slot's `body`; asked to resume, there is
// no file to resume, and no file is touched (a validator name made of an empty path would be
// one in the working folder).
TEST_F(Slots, ABodyWithoutAFileComesIntoMemoryAndTouchesNoFile) {
    // The answer carries an ETag and resume is on, so any attempt to store a validator for this
    // transfer would have something to write.
    script_server server({send_bytes(
        http_head("HTTP/1.1 200 OK", "Content-Length: 4\r\nETag: \"v1\"\r\n") + "data")});
    // The working folder moves into the temporary folder, so that a validator file named from an
    // empty destination would land on the planted ".validator" and change it.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // This content is a marker; if it is still there afterwards, the planted file was not touched.
    dir.write(".validator", "someone's");
    // The destination is "", with max_bytes 0 and resume true; the slot must still complete and
    // keep the body in memory.
    const int verdict = poll_slot(3, server.host(), "/f", "", 5000, 0, true);
    // The old working folder comes back straight after the poll, before any assertion, so later
    // tests never run inside the temporary folder.
    std::filesystem::current_path(before);
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(http.body[3], "data");
    EXPECT_EQ(read_file_bytes(dir.file(".validator")), "someone's");
    ASSERT_EQ(server.requests().size(), 1u);
    // No Range header is sent, because without a file there are no earlier bytes to continue from.
    EXPECT_EQ(server.requests()[0].find("Range"), std::string::npos);
}

TEST_F(Slots, ShowsProgressWhileRunning) {
    const std::string body(300000, 'x');
    // The server sends the head and 1000 body bytes, stays quiet for 300 ms, then sends the other
    // 299000 bytes. The pause gives the test a window in which the slot is visibly part-way
    // through.
    script_server server({send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 300000\r\n") +
                                     body.substr(0, 1000)),
                          pause_ms(300), send_bytes(body.substr(1000))});
    const std::string dest = dir.file("out");
    int r = 0;
    // The loop makes at most 20000 rounds of about 200 µs each. It stops when the slot has exactly
    // 1000 body bytes, which happens during the server's pause, or when a verdict arrives; a
    // verdict then fails the ASSERT below.
    for (int i = 0; i < 20000 && r == 0; ++i) {
        r = http.net_check(3, server.host(), "/f", dest);
        // mReceivedPayload counts body bytes only, so the header bytes that came in the same send
        // are not part of the 1000.
        if (r == 0 && http.down[3]->mReceivedPayload == 1000) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(r, 0);
    // mIncomingLength already holds the Content-Length value while most of the body is still
    // outstanding.
    EXPECT_EQ(http.down[3]->mIncomingLength, 300000);
    EXPECT_EQ(poll_slot(3, "", "", dest), 1) << "a busy slot ignores server, path and file";
    EXPECT_EQ(read_file_bytes(dest), body);
}

TEST_F(Slots, A404IsAFailureWithTheBodyInTheFileAndTheReasonInTheLog) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 404 Not Found", "Content-Length: 9\r\n") + "not here\n")});
    const std::string dest = dir.file("f.zip");
    // A status of 404 gives verdict 2 even though the whole announced body arrived.
    EXPECT_EQ(poll_slot(2, server.host(), "/f.zip", dest), 2);
    EXPECT_EQ(http.down[2], nullptr);
    // The error page body is still written to the destination, so a caller must not take the
    // file's existence as success.
    EXPECT_EQ(read_file_bytes(dest), "not here\n");
    // server.host() already contains the port, so the URL in the log is built the same way.
    EXPECT_EQ(log_text(), fail_line("http://" + server.host() + "/f.zip", dest,
                                    "the server answered 404 Not Found", 3, 0));
    // The slot keeps the cause and the URL after its down_class is gone, so the caller can report
    // them without reading the log.
    EXPECT_EQ(http.fail_cause[2], "the server answered 404 Not Found");
    EXPECT_EQ(http.fail_url[2], "http://" + server.host() + "/f.zip");
}

TEST_F(Slots, AFailedSlotStartsAFreshTransferWhenCalledAgain) {
    script_server server({send_bytes(http_head("HTTP/1.1 503 Busy", "Content-Length: 0\r\n"))});
    // The single script answers every connection, so both attempts get the 503.
    EXPECT_EQ(poll_slot(1, server.host(), "/f", dir.file("f")), 2);
    // The second call with the same arguments does not repeat the old verdict; it sends a new
    // request, which the count of two requests proves.
    EXPECT_EQ(poll_slot(1, server.host(), "/f", dir.file("f")), 2);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Slots, UnresolvableServerFailsAtTheFirstCall) {
    const std::string dest = dir.file("f");
    // Names under .invalid never resolve. The lookup failure comes back from the first call, so
    // the verdict 2 appears without any polling.
    EXPECT_EQ(http.net_check(4, "no-such-host.invalid", "/f", dest), 2);
    EXPECT_EQ(log_text(),
              "Translated server no-such-host.invalid to IP addy: 0.0.0.0 and port = 80\n" +
                  fail_line("http://no-such-host.invalid:80/f", dest,
                            "the name no-such-host.invalid was not found", 0, down_err_no_server));
}

// A transfer that cannot end on its own still ends, with a failure, so that the caller can
// move on to another server.
TEST_F(Slots, TransfersThatCannotCompleteFail) {
    struct Case {
        const char* name;
        std::vector<script_step> script;
        std::string cause; // the end of the log line, after the file
    };
    const std::string head = http_head("HTTP/1.1 200 OK", "Content-Length: 100\r\n");
    // The "stall" case announces 100 bytes but sends 3 and then keeps the connection open. In the
    // chunked case, 64 is the hexadecimal chunk size (100 bytes), of which only "abc" arrives
    // before the close. The last two cases reset the connection, once after body bytes and once
    // before any answer.
    const Case cases[] = {
        {"stall",
         {send_bytes(head + "abc"), hold_connection()},
         ": nothing came from the server for 300 ms [state 3, error 110]\n"},
        {"cut inside a chunk",
         {send_bytes(http_head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "64\r\nabc")},
         ": the connection ended before the end of the answer [state 3, error 0]\n"},
        {"reset in the body",
         {send_bytes(head + "abc"), pause_ms(50), reset_connection()},
         ": the connection was reset [state 3, error 0]\n"},
        {"no answer at all",
         {reset_connection()},
         ": the connection was reset [state 3, error 0]\n"},
    };
    // A 300 ms stall limit makes the stall case end quickly; TearDown puts back
    // net_stall_default_ms.
    netio.timing.stall_limit_ms = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        script_server server(c.script);
        // The timer measures the whole poll, so the check below shows the slot ended the transfer
        // by itself well within poll_slot's five seconds.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(poll_slot(5, server.host(), "/f", dir.file("f")), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        const std::string log = log_text();
        EXPECT_NE(log.find("Transfer failed: http://" + server.host() + "/f into " + dir.file("f") +
                           c.cause),
                  std::string::npos)
            << log;
        // With no answer at all no body byte arrived. Every other case must have kept the three
        // bytes it received in the destination file.
        if (std::string(c.name) != "no answer at all") {
            EXPECT_EQ(read_file_bytes(dir.file("f")), "abc");
        }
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
    // The first three cases make the same write fail with bodies of 4 bytes, 200000 bytes and 3 <<
    // 20 bytes (3145728); their names give the write path each one is meant to reach. The last
    // case names a file in a folder that does not exist, which gives ENOENT.
    const Case cases[] = {
        {"full disk, the body in the last buffer", "data", "/dev/full", ENOSPC,
         "Cannot write /dev/full: No space left on device.  Perhaps your hard drive is full\n"},
        {"full disk, the body past the buffer", std::string(200000, 'x'), "/dev/full", ENOSPC,
         "Cannot write /dev/full: No space left on device"},
        {"full disk, the body written by the writer's thread", std::string(3 << 20, 'x'),
         "/dev/full", ENOSPC, "Cannot write /dev/full: No space left on device"},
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
        // local_error keeps the system error number for the caller, and the failure line's "error"
        // field logs the same number.
        EXPECT_EQ(http.local_error[2], c.error);
        const std::string log = log_text();
        EXPECT_NE(log.find(", error " + std::to_string(c.error) + "]\n"), std::string::npos) << log;
        // rfind with position 0 matches only at the start, so this checks that fail_cause begins
        // with the file's name; the system's own text after the colon is not pinned.
        EXPECT_EQ(http.fail_cause[2].rfind("the file " + c.dest + " could not be written: ", 0), 0u)
            << http.fail_cause[2];
        EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
    // After the failures, slot 2 is used once more for a plain two-byte transfer.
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
    // The cap passed below is 1000, so a body of 1001 bytes is one byte too many.
    const std::string body(1001, 'b');
    // The first case announces 1001 bytes and should fail without waiting for them. The second
    // sends 1001 bytes with no length and holds the connection, so it can only fail by counting
    // bytes, not by the close. The third sends exactly 1000 bytes (the body without its first
    // byte) and succeeds.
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
        // The sixth argument is the byte cap given to net_check.
        EXPECT_EQ(poll_slot(0, server.host(), "/serverlist.txt", dir.file("list"), 5000, 1000),
                  c.verdict);
        const std::string log = log_text();
        // A failure writes two lines: one naming the file, the server and the sizes, and the usual
        // failure line whose cause repeats the sizes.
        if (c.verdict == 2) {
            const std::string line = "Transfer stopped: " + dir.file("list") + " from " +
                                     server.host() +
                                     " would take 1001 bytes, more than the 1000 allowed\n";
            EXPECT_NE(log.find(line), std::string::npos) << log;
            EXPECT_NE(log.find(": the answer would take 1001 bytes, more than the 1000 allowed "
                               "[state 3, error 27]\n"),
                      std::string::npos)
                << log;
        }
    }
}

// A port is taken only after the last colon, only if it is all digits and between 1 and 65535.
// Otherwise the function returns 0 and the string is unchanged. For example "a:b:81" gives 81 and
// leaves "a:b", while "h:0" and "h:65536" stay whole.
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

// The proxy is used only when both ProxyHost and ProxyPort are set. gProxyExclude entries match
// the end of the host name, letter for letter: "files.corp.example" ends in ".corp.example" and
// goes direct, while "corp.example.org" and "files.CORP.example" do not end in it and still use
// the proxy.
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
    // The exclusion list is set once for all cases; TearDown empties it.
    netio.proxy.gProxyExclude = {".corp.example"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.ProxyHost = c.proxy_host;
        http.ProxyPort = c.proxy_port;
        EXPECT_EQ(UseProxy(c.host, 80), c.expected);
    }
}

// On success net_parse_proxy fills the address and leaves why empty. On refusal it leaves the
// address as it was and puts a reason in why. A bracketed IPv6 host keeps its brackets; a missing
// port, port 0, another scheme, credentials, a path, an unbracketed IPv6 address and an empty host
// are all refused.
TEST(Proxy, ValuesAsTheProxyVariablesHoldThem) {
    struct Case {
        const char* name;
        std::string text, host; // host empty: refused
        uint16_t port;
    } cases[] = {
        {"host and port", "proxy.example:3128", "proxy.example", 3128},
        {"URL", "http://10.0.0.1:8080/", "10.0.0.1", 8080},
        {"URL without a slash, upper-case scheme", "HTTP://proxy.example:3128", "proxy.example",
         3128},
        {"IPv6", "http://[::1]:3128", "[::1]", 3128},
        {"no port", "http://proxy.example/", "", 0},
        {"port 0", "proxy.example:0", "", 0},
        {"TLS to the proxy", "https://proxy.example:3128", "", 0},
        {"SOCKS", "socks5://proxy.example:1080", "", 0},
        {"credentials", "http://u:p@proxy.example:3128", "", 0},
        {"a path", "http://proxy.example:3128/x", "", 0},
        {"IPv6 without brackets", "::1:3128", "", 0},
        {"no host", ":3128", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "unchanged" and port 1 are markers, so the checks can tell a refused value from one that
        // overwrote the address.
        net_proxy_address a{"unchanged", 1};
        std::string why;
        EXPECT_EQ(net_parse_proxy(c.text, &a, &why), !c.host.empty()) << why;
        EXPECT_EQ(a.host, c.host.empty() ? "unchanged" : c.host);
        EXPECT_EQ(a.port, c.host.empty() ? 1 : c.port);
        EXPECT_EQ(why.empty(), !c.host.empty());
    }
}

TEST(Proxy, NoProxyEntriesMatchAHostAndTheNamesUnderIt) {
    const std::vector<std::string> entries =
        net_parse_no_proxy(" localhost,.corp.example  Example.ORG,,127.0.0.1,::1,host.example.");
    EXPECT_EQ(entries.size(), 6u);
    struct Case {
        const char* host;
        bool direct;
    } cases[] = {
        {"localhost", true},         {"files.corp.example", true},
        {"corp.example", true},      {"notcorp.example", false},
        {"a.b.example.org", true},   {"EXAMPLE.org.", true},
        {"example.org.evil", false}, {"127.0.0.1", true},
        {"127.0.0.10", false},       {"[::1]", true},
        {"host.example", true},      {"mirror.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(net_no_proxy_match(entries, c.host), c.direct);
    }
    // "*" sends every host direct, and an empty list sends none.
    EXPECT_TRUE(net_no_proxy_match({"*"}, "anything.example"));
    EXPECT_FALSE(net_no_proxy_match({}, "anything.example"));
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
    // origin.invalid can never resolve, so success shows that only the proxy's name was looked up.
    // The space in "/a b/c.zip" becomes %20 in the absolute target. Port 80 is left out of both
    // the target and the Host line, while 8080 is kept in both.
    const Case cases[] = {
        {"with a port", "origin.invalid:8080", "http://origin.invalid:8080/a%20b/c.zip",
         "origin.invalid:8080"},
        {"port 80", "origin.invalid", "http://origin.invalid/a%20b/c.zip", "origin.invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server proxy(
            {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok")});
        // The script server plays the proxy; every request of the case reaches it.
        http.ProxyHost = "127.0.0.1";
        http.ProxyPort = proxy.port();
        EXPECT_EQ(poll_slot(2, c.server, "/a b/c.zip", dir.file("c.zip")), 1);
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0], "GET " + c.target +
                                           " HTTP/1.1\r\nAccept-Encoding: identity\r\n" +
                                           "Connection: keep-alive\r\nHost: " + c.host_field +
                                           "\r\n" + user_agent_line + "\r\n");
    }
}

TEST_F(Slots, AnExcludedServerIsReachedDirectly) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok")});
    // The proxy name can never resolve, so the transfer could not succeed if it tried the proxy.
    http.ProxyHost = "no-such-proxy.invalid";
    http.ProxyPort = 3128;
    netio.proxy.gProxyExclude = {"127.0.0.1"};
    EXPECT_EQ(poll_slot(2, server.host(), "/f", dir.file("f")), 1);
    // The request line is "GET /f HTTP/1.1\r\n", 17 characters. Its bare path, not an absolute
    // URL, shows the exclusion sent the request straight to the server.
    EXPECT_EQ(server.requests().at(0).substr(0, 17), "GET /f HTTP/1.1\r\n");
}

TEST_F(Slots, AnUnresolvableProxyFailsLikeAnUnresolvableServer) {
    http.ProxyHost = "no-such-proxy.invalid";
    http.ProxyPort = 3128;
    // With a proxy set and no exclusion, only the proxy's name is looked up. Its lookup failure
    // ends the transfer on the first call, with a cause that names the proxy.
    EXPECT_EQ(http.net_check(2, "origin.invalid", "/f", dir.file("f")), 2);
    EXPECT_NE(log_text().find(": the name no-such-proxy.invalid (the proxy) was not found [state "
                              "0, error 20011]\n"),
              std::string::npos)
        << log_text();
}

// What servers send besides the plain answer with a length, each over a real connection.
TEST_F(Slots, TakesAnswersAsServersSendThem) {
    struct Case {
        const char* name;
        std::string answer;
    };
    const std::string body = "0123456789abcdef";
    // Chunk sizes are hexadecimal: "a" is 10 bytes and "6;ext=1" is 6 bytes with an extension to
    // skip. The zero chunk is followed by a trailer field. The chunks decode to the 16 bytes of
    // body.
    const std::string chunked = "a\r\n0123456789\r\n6;ext=1\r\nabcdef\r\n0\r\nX-Trailer: y\r\n\r\n";
    // In "chunked beside a length", the raw chunked text is longer than 16 bytes, so the file
    // equals body only if chunking wins over Content-Length. The last two cases have no length and
    // must read up to the close.
    const Case cases[] = {
        {"chunked", http_head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + chunked},
        {"chunked beside a length",
         http_head("HTTP/1.1 200 OK", "Content-Length: 16\r\nTransfer-Encoding: chunked\r\n") +
             chunked},
        {"lower-case names", http_head("HTTP/1.1 200 OK", "content-length: 16\r\n") + body},
        {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 16\n\n" + body},
        {"HTTP/1.0, body up to the close", http_head("HTTP/1.0 200 OK") + body},
        {"HTTP/1.1, body up to the close",
         http_head("HTTP/1.1 200 OK", "Connection: close\r\n") + body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The header in small pieces, the rest at once.
        const size_t cut = std::min<size_t>(c.answer.size(), 30);
        script_server server(
            {trickle_bytes(c.answer.substr(0, cut), 0), send_bytes(c.answer.substr(cut))});
        const std::string dest = dir.file("out");
        EXPECT_EQ(poll_slot(2, server.host(), "/f", dest), 1);
        // Every framing must give the same 16 bytes, with no chunk size lines or trailer in the
        // file.
        EXPECT_EQ(read_file_bytes(dest), body);
    }
    EXPECT_EQ(log_text(), "");
}

// An answer that cannot be a good transfer fails it, with a log line saying why, and the
// retry (the next call) asks again.
TEST_F(Slots, BadAnswersFailWithALogLineAndAreAskedAgain) {
    struct Case {
        const char* name;
        std::string answer;
        std::string log;
        std::string cause; // in the failure's log line and fail_cause
    };
    // Each cause is the text that the failure line and fail_cause must both hold. A Location with
    // a CR, a space, user information or a bracketed name is refused, not followed. In the CR case
    // the cause shows the CR as the four characters \x0d rather than as a raw CR.
    const Case cases[] = {
        {"broken chunk size",
         http_head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "2\r\nab\r\nxyz\r\n",
         "a broken chunk size \"xyz\"", "a broken chunk size \"xyz\""},
        {"redirect without Location", http_head("HTTP/1.1 302 Found", "Content-Length: 0\r\n"),
         "Redirect (302) without a Location from http://127.0.0.1:",
         "a redirect (302) without a Location"},
        {"redirect to another scheme",
         http_head("HTTP/1.1 301 Moved", "Location: ftp://h/f\r\nContent-Length: 0\r\n"),
         "Redirect (301) from http://127.0.0.1:",
         "a redirect (301) to an address this program cannot fetch: ftp://h/f"},
        // A host is only what a host name or address may hold: a CR or a space in it would
        // reach the Host line of the next request.
        {"redirect to a host with a CR",
         http_head("HTTP/1.1 302 Found", "Location: http://evil\rX-Injected: 1/f\r\n"
                                         "Content-Length: 0\r\n"),
         "Redirect (302) from http://127.0.0.1:",
         "a redirect (302) to an address this program cannot fetch: "
         "http://evil\\x0dX-Injected: 1/f"},
        {"redirect to a host with a space",
         http_head("HTTP/1.1 302 Found", "Location: http://a b/f\r\nContent-Length: 0\r\n"),
         "Redirect (302) from http://127.0.0.1:",
         "a redirect (302) to an address this program cannot fetch: http://a b/f"},
        {"redirect with user information",
         http_head("HTTP/1.1 302 Found", "Location: http://u@h/f\r\nContent-Length: 0\r\n"),
         "Redirect (302) from http://127.0.0.1:",
         "a redirect (302) to an address this program cannot fetch: http://u@h/f"},
        {"redirect to a bracketed name",
         http_head("HTTP/1.1 302 Found", "Location: http://[evil.example]/f\r\n"
                                         "Content-Length: 0\r\n"),
         "Redirect (302) from http://127.0.0.1:",
         "a redirect (302) to an address this program cannot fetch: http://[evil.example]/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        script_server server({send_bytes(c.answer)});
        // Both attempts fail in the same way, which shows the slot keeps no state from the bad
        // answer that would change the retry.
        EXPECT_EQ(poll_slot(2, server.host(), "/f", dir.file("f")), 2);
        EXPECT_EQ(poll_slot(2, server.host(), "/f", dir.file("f")), 2);
        EXPECT_EQ(server.requests().size(), 2u);
        // Two connections for two requests means each failure dropped its connection and no
        // redirect was followed to another place.
        EXPECT_EQ(server.connections(), 2) << "no request went anywhere else";
        EXPECT_EQ(http.fail_cause[2], c.cause);
        const std::string log = log_text();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_NE(log.find("Transfer failed: http://" + server.host() + "/f into " + dir.file("f") +
                           ": " + c.cause + " [state "),
                  std::string::npos)
            << log;
    }
}

// A slot keeps its connection for the next transfer from the same server while the server
// allows it, and opens a new one when the server has closed it or refuses to keep it.
TEST_F(Slots, KeepsTheConnectionForTheNextTransfer) {
    const std::string ok = http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok";
    const std::string ok_close =
        http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\nConnection: close\r\n") + "ok";
    struct Case {
        const char* name;
        // Each inner vector is the script for one connection. Where only one script is given, each
        // connection gets it, as the case with three connections shows.
        std::vector<std::vector<script_step>> scripts;
        int connections;
        size_t requests;
    };
    // The cases expect: one connection for three transfers when the server keeps waiting; a new
    // connection for every transfer when the server closes after one answer; when the server
    // closes as the second request arrives, that request goes again on a new connection (four
    // requests, two connections); and no reuse after "Connection: close" or an HTTP/1.0 answer.
    const Case cases[] = {
        {"kept for three transfers",
         {{send_bytes(ok), await_request(), send_bytes(ok), await_request(), send_bytes(ok),
           await_request()}},
         1,
         3},
        {"closed by the server between transfers", {{send_bytes(ok)}}, 3, 3},
        {"closed by the server as the request arrives: sent again on a new one",
         {{send_bytes(ok), await_request()},
          {send_bytes(ok), await_request(), send_bytes(ok), await_request()}},
         2,
         4},
        {"Connection: close", {{send_bytes(ok_close), await_request(), send_bytes(ok)}}, 3, 3},
        {"HTTP/1.0",
         {{send_bytes(http_head("HTTP/1.0 200 OK", "Content-Length: 2\r\n") + "ok"),
           await_request(), send_bytes(ok)}},
         3,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server server(c.scripts);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // Each transfer asks for a different path, /f0, /f1 and /f2, with the same
            // destination.
            EXPECT_EQ(poll_slot(3, server.host(), "/f" + std::to_string(i), dir.file("f")), 1);
            EXPECT_EQ(read_file_bytes(dir.file("f")), "ok");
        }
        EXPECT_EQ(server.connections(), c.connections);
        EXPECT_EQ(server.requests().size(), c.requests);
        // The last request is for /f2, so the third transfer was sent even in the case that needed
        // a repeated request.
        EXPECT_EQ(server.requests().back().substr(0, 18), "GET /f2 HTTP/1.1\r\n");
    }
    EXPECT_EQ(log_text(), "");
}

namespace {
std::vector<plat_sockaddr> dead_then_loopback_v4(const char*, uint16_t port) {
    std::vector<plat_sockaddr> dead = plat_resolve("::1", free_loopback_port());
    std::vector<plat_sockaddr> live = plat_resolve("127.0.0.1", port);
    dead.insert(dead.end(), live.begin(), live.end());
    return dead;
}
} // namespace

// A name with several addresses: one that refuses is passed over for the next.
TEST_F(Slots, TriesEachAddressInTurn) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 2\r\n") + "ok")});
    // sLookupOverride is static and replaces lookups for every socket. It is put back to nullptr
    // straight after the poll, before any assertion, so later tests resolve names normally.
    VoskSocket::sLookupOverride = dead_then_loopback_v4;
    const int r =
        poll_slot(2, "mirror.example:" + std::to_string(server.port()), "/f", dir.file("f"));
    VoskSocket::sLookupOverride = nullptr;
    EXPECT_EQ(r, 1);
    EXPECT_EQ(read_file_bytes(dir.file("f")), "ok");
    // The refused address is logged with the server name and the address in brackets; the transfer
    // then succeeds on the next address.
    EXPECT_NE(log_text().find("Cannot connect to mirror.example at [::1]:"), std::string::npos)
        << log_text();
}

// With resume on, what arrived of a failed transfer stays for the next attempt, which asks
// for the rest when the file is still the same.
TEST_F(Slots, ResumesWhatArrivedBefore) {
    const std::string whole = "0123456789";
    auto answer = [](const std::string& status, const std::string& fields,
                     const std::string& body) {
        return send_bytes(
            http_head(status, fields + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
            body);
    };
    struct Case {
        const char* name;
        std::string partial;   // "-": no file
        std::string validator; // "-": no file
        std::vector<std::vector<script_step>> scripts;
        std::vector<int> verdicts;
        std::string file;
        std::string validator_after;
        std::vector<std::string> ranges; // per request: the Range value sent, "-" none
    };
    // Each row gives the starting part and validator, the scripts, the verdict of each poll, and
    // the file, validator and Range values expected afterwards. For example, with the part "0123"
    // of 4 bytes and a validator, the request asks "bytes=4-", and the 206 for bytes 4-9 is
    // appended to give the whole 10 bytes.
    const Case cases[] = {
        {"206 appends",
         "0123",
         "\"v1\"",
         {{answer("HTTP/1.1 206 Partial Content", "Content-Range: bytes 4-9/10\r\n", "456789")}},
         {1},
         whole,
         "-",
         {"bytes=4-"}},
        {"200 starts over",
         "abcd",
         "\"old\"",
         {{answer("HTTP/1.1 200 OK", "ETag: \"v2\"\r\n", whole)}},
         {1},
         whole,
         "-",
         {"bytes=4-"}},
        {"416 starts over without a range",
         "0123456789X",
         "\"v1\"",
         {{answer("HTTP/1.1 416 Range Not Satisfiable", "", "")},
          {answer("HTTP/1.1 200 OK", "ETag: \"v3\"\r\n", whole)}},
         {1},
         whole,
         "-",
         {"bytes=11-", "-"}},
        {"206 from another byte starts over",
         "0123",
         "\"v1\"",
         {{answer("HTTP/1.1 206 Partial Content", "Content-Range: bytes 2-9/10\r\n", "23456789")},
          {answer("HTTP/1.1 200 OK", "", whole)}},
         {1},
         whole,
         "-",
         {"bytes=4-", "-"}},
        {"no validator, no range",
         "0123",
         "-",
         {{answer("HTTP/1.1 200 OK", "", whole)}},
         {1},
         whole,
         "-",
         {"-"}},
        {"a cut keeps the part and its validator, the next attempt asks for the rest",
         "-",
         "-",
         {{send_bytes(http_head("HTTP/1.1 200 OK", "ETag: \"v1\"\r\nContent-Length: 10\r\n") +
                      "01234"),
           pause_ms(50), reset_connection()},
          {answer("HTTP/1.1 206 Partial Content", "Content-Range: bytes 5-9/10\r\n", "56789")}},
         {2, 1},
         whole,
         "-",
         {"-", "bytes=5-"}},
        {"a weak ETag gives way to Last-Modified",
         "-",
         "-",
         {{send_bytes(http_head("HTTP/1.1 200 OK",
                                "ETag: W/\"w\"\r\nLast-Modified: Sat, 01 Jan 2000 00:00:00 "
                                "GMT\r\nContent-Length: 10\r\n") +
                      "01234")}},
         {2},
         "01234",
         "Sat, 01 Jan 2000 00:00:00 GMT",
         {"-"}},
        {"an error page leaves the part alone",
         "0123",
         "\"v1\"",
         {{answer("HTTP/1.1 503 Busy", "", "busy")}},
         {2},
         "0123",
         "\"v1\"",
         {"bytes=4-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = dir.file("part.zip");
        // The test writes the validator directly as "part.zip.validator", so it relies on
        // net_validator_file(dest) giving that same name.
        const std::string vfile = net_validator_file(dest);
        // All cases share one destination, so whatever the previous case left is removed first.
        std::filesystem::remove(dest);
        std::filesystem::remove(vfile);
        if (c.partial != "-") dir.write("part.zip", c.partial);
        if (c.validator != "-") dir.write("part.zip.validator", c.validator);
        script_server server(c.scripts);
        for (int v : c.verdicts)
            EXPECT_EQ(poll_slot(4, server.host(), "/part.zip", dest, 5000, 0, true), v);
        EXPECT_EQ(read_file_bytes(dest), c.file);
        // "-" means the validator file must be gone. After a finished file this holds in every
        // case that sets it.
        if (c.validator_after == "-")
            EXPECT_FALSE(std::filesystem::exists(vfile));
        else
            EXPECT_EQ(read_file_bytes(vfile), c.validator_after);
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), c.ranges.size());
        for (size_t i = 0; i < requests.size(); ++i) {
            const size_t at = requests[i].find("\r\nRange: ");
            if (c.ranges[i] == "-") {
                EXPECT_EQ(at, std::string::npos) << requests[i];
                continue;
            }
            // Every request that carries a Range must also carry If-Range; the value sent is not
            // checked.
            EXPECT_NE(requests[i].find("\r\nRange: " + c.ranges[i] + "\r\n"), std::string::npos)
                << requests[i];
            EXPECT_NE(requests[i].find("\r\nIf-Range: "), std::string::npos) << requests[i];
        }
    }
}

namespace {
std::string deflated(const std::string& data, int window_bits) {
    // Window bits 15 give data in the zlib format and -15 give raw deflate data, as the two
    // deflate cases use.
    return deflated_bytes(data, window_bits);
}

std::string gzipped(const std::string& data) {
    // gzipped calls deflated_bytes with its default window setting, and the tests use its output
    // as gzip data.
    return deflated_bytes(data);
}
} // namespace

// A server may send a body in gzip or deflate although the request asked for none: the file
// gets the decoded bytes, whole or in pieces, framed by length, chunks or the close. Any other
// coding, or coded data that is broken or cut, fails with a log line saying so.
TEST_F(Slots, DecodesABodySentInGzipOrDeflate) {
    std::string body;
    // 20000 numbered lines make a body of a few hundred kilobytes, so the coded data spans many
    // reads and must be decoded in pieces.
    for (int i = 0; i < 20000; ++i)
        body += "line " + std::to_string(i) + "\n";
    const std::string gz = gzipped(body);
    const std::string half = body.substr(0, body.size() / 2);
    // The Content-Length is the size of the coded data, not of the decoded body.
    auto coded = [](const std::string& coding, const std::string& data) {
        return send_bytes(http_head("HTTP/1.1 200 OK", "Content-Encoding: " + coding +
                                                           "\r\nContent-Length: " +
                                                           std::to_string(data.size()) + "\r\n") +
                          data);
    };
    struct Case {
        const char* name;
        std::vector<script_step> script;
        int verdict;
        std::string log; // "": none; else a part of the failure's lines
    };
    // Accepted codings are gzip and x-gzip in any letter case, with identity ignored beside them,
    // and deflate in both formats. Concatenated gzip members decode one after the other. Refused
    // are br, a coding applied twice, broken data, data cut short and bytes after the end of the
    // deflate data.
    const Case cases[] = {
        {"gzip", {coded("gzip", gz)}, 1, ""},
        {"x-gzip, in capitals, beside identity", {coded("identity, X-GZIP", gz)}, 1, ""},
        {"gzip one byte at a time",
         {trickle_bytes(http_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n"
                                                     "Content-Length: " +
                                                         std::to_string(gz.size()) + "\r\n") +
                            gz.substr(0, 300),
                        0),
          send_bytes(gz.substr(300))},
         1,
         ""},
        {"gzip in chunks, then the close",
         {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n"
                                                  "Transfer-Encoding: chunked\r\n") +
                     "10\r\n" + gz.substr(0, 16) + "\r\n" +
                     [&] {
                         // The second chunk's size is written in hexadecimal, as chunk sizes are;
                         // the first chunk is "10", that is 16 bytes.
                         std::string rest = gz.substr(16);
                         char size[20];
                         std::snprintf(size, sizeof size, "%zx", rest.size());
                         return std::string(size) + "\r\n" + rest + "\r\n0\r\n\r\n";
                     }())},
         1,
         ""},
        {"gzip up to the close",
         {send_bytes(http_head("HTTP/1.0 200 OK", "Content-Encoding: gzip\r\n") + gz)},
         1,
         ""},
        {"two gzip members",
         {coded("gzip", gzipped(half) + gzipped(body.substr(half.size())))},
         1,
         ""},
        {"deflate in the zlib format", {coded("deflate", deflated(body, 15))}, 1, ""},
        {"bare deflate", {coded("deflate", deflated(body, -15))}, 1, ""},
        {"brotli",
         {coded("br", "not decoded")},
         2,
         "the answer comes in a content coding this program cannot read: br\n"},
        {"two codings", {coded("gzip, gzip", gzipped(gz))}, 2, "cannot read: gzip, gzip\n"},
        {"broken gzip", {coded("gzip", "this is no gzip data")}, 2, "data is broken: "},
        {"gzip cut short",
         {coded("gzip", gz.substr(0, gz.size() - 10))},
         2,
         "the answer's gzip data is cut short\n"},
        {"bytes after the deflate data",
         {coded("deflate", deflated(body, 15) + "xx")},
         2,
         "data is broken: bytes after the end of the deflate data\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        std::filesystem::remove(dir.file("f"));
        script_server server(c.script);
        EXPECT_EQ(poll_slot(2, server.host(), "/f", dir.file("f")), c.verdict);
        ASSERT_EQ(server.requests().size(), 1u);
        // The request still asks for identity; each answer below codes its body anyway.
        EXPECT_NE(server.requests()[0].find("\r\nAccept-Encoding: identity\r\n"),
                  std::string::npos);
        const std::string log = log_text();
        if (c.verdict == 1) {
            EXPECT_EQ(read_file_bytes(dir.file("f")), body);
            // A decoded success writes no line that starts with "Transfer".
            EXPECT_EQ(log.find("Transfer"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
            // The log text minus its last character is searched for: for most cases that drops the
            // newline, and for "data is broken: " it drops the trailing space, since fail_cause
            // holds the cause without them.
            EXPECT_NE(http.fail_cause[2].find(c.log.substr(0, c.log.size() - 1)), std::string::npos)
                << http.fail_cause[2];
        }
    }
}

// The cap holds for the decoded bytes (a small coded body may unpack to gigabytes) and for the
// coded bytes as they come.
TEST_F(Slots, TheCapHoldsForDecodedBytes) {
    const std::string zeros(50'000'000, '\0');
    // 50000000 zero bytes compress to a small body, while the cap below is 1 << 20, that is
    // 1048576 bytes.
    const std::string bomb = gzipped(zeros); // about 50 kB
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n"
                                                 "Content-Length: " +
                                                     std::to_string(bomb.size()) + "\r\n") +
                    bomb)});
    EXPECT_EQ(poll_slot(0, server.host(), "/serverlist.txt", dir.file("list"), 5000, 1 << 20), 2);
    // The file is at most the cap, so the slot stopped writing when the decoded count passed the
    // cap, not when the download ended.
    EXPECT_LE(std::filesystem::file_size(dir.file("list")), 1u << 20);
    EXPECT_NE(log_text().find("bytes once decoded, more than the 1048576 allowed\n"),
              std::string::npos)
        << log_text();

    // Coded data that decodes to nothing much but never ends.
    std::string endless;
    // Empty gzip members are added until there are at least 200000 coded bytes. They decode to
    // nothing, so only a cap on coded bytes can stop this transfer while the connection stays
    // open.
    while (endless.size() < 200000)
        endless += gzipped("");
    script_server endless_server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n") + endless),
         hold_connection()});
    EXPECT_EQ(poll_slot(0, endless_server.host(), "/serverlist.txt", dir.file("list"), 5000, 1000),
              2);
    // The limit in the cause is coded_cap(1000), not the cap of 1000 itself.
    EXPECT_NE(
        http.fail_cause[0].find("more than the " + std::to_string(coded_cap(1000)) + " allowed"),
        std::string::npos)
        << http.fail_cause[0];
}

// A coded body is never continued by a range, whose bytes would be coded ones: a cut one
// starts again, and a 206 in a coding starts the file again.
TEST_F(Slots, ACodedBodyIsNotResumed) {
    const std::string whole(100000, 'z');
    const std::string gz = gzipped(whole);
    const std::string dest = dir.file("part.zip");
    const std::string head =
        http_head("HTTP/1.1 200 OK", "ETag: \"v1\"\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                         std::to_string(gz.size()) + "\r\n");
    {
        // Cut half-way: no validator stays, so the next attempt asks for the whole file.
        script_server server(std::vector<std::vector<script_step>>{
            {send_bytes(head + gz.substr(0, gz.size() / 2)), pause_ms(50), reset_connection()},
            {send_bytes(head + gz)}});
        // The cut leaves no validator because the body was coded, so the next request has no Range
        // and decodes the whole file again.
        EXPECT_EQ(poll_slot(4, server.host(), "/part.zip", dest, 5000, 0, true), 2);
        EXPECT_FALSE(std::filesystem::exists(net_validator_file(dest)));
        EXPECT_EQ(poll_slot(4, server.host(), "/part.zip", dest, 5000, 0, true), 1);
        EXPECT_EQ(read_file_bytes(dest), whole);
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].find("\r\nRange: "), std::string::npos);
    }
    {
        // A part kept from a plain transfer, answered with a 206 in gzip.
        dir.write("part.zip", whole.substr(0, 4000));
        dir.write("part.zip.validator", "\"v1\"");
        // The first connection answers the Range with a 206 in gzip; the second connection sends
        // the whole coded file.
        script_server server(std::vector<std::vector<script_step>>{
            {send_bytes(http_head("HTTP/1.1 206 Partial Content",
                                  "Content-Encoding: gzip\r\nContent-Range: bytes 4000-99999/"
                                  "100000\r\nContent-Length: 10\r\n") +
                        "0123456789")},
            {send_bytes(head + gz)}});
        // The gzip 206 is not appended to the 4000 plain bytes. The same poll asks again without a
        // range and gets the whole file, so one verdict covers two requests.
        EXPECT_EQ(poll_slot(4, server.host(), "/part.zip", dest, 5000, 0, true), 1);
        EXPECT_EQ(read_file_bytes(dest), whole);
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_NE(server.requests()[0].find("\r\nRange: bytes=4000-\r\n"), std::string::npos);
        EXPECT_EQ(server.requests()[1].find("\r\nRange: "), std::string::npos);
        EXPECT_NE(log_text().find("in gzip from byte 4000: starting it again\n"),
                  std::string::npos);
    }
}

// Where a transfer went and why it failed, for the lines the user reads.
TEST_F(Slots, SaysWhereAndWhyATransferFailed) {
    // Nothing listens on the free port, so connecting to it is refused. The silent server accepts
    // the connection and never sends a byte.
    const uint16_t closed = free_loopback_port();
    script_server silent({hold_connection()});
    struct Case {
        const char* name;
        std::string server;
        std::string url;
        std::string cause;
    };
    // An https server name keeps its scheme in the URL and gains port 443. "bad host" is refused
    // for the space in its name, which no host name may hold.
    const Case cases[] = {
        {"refused", "127.0.0.1:" + std::to_string(closed),
         "http://127.0.0.1:" + std::to_string(closed) + "/serverlist.txt",
         "the connection to the server was refused"},
        {"no name", "https://no-such-host.invalid",
         "https://no-such-host.invalid:443/serverlist.txt",
         "the name no-such-host.invalid was not found"},
        {"silent", silent.host(), "http://" + silent.host() + "/serverlist.txt",
         "nothing came from the server for 300 ms"},
        {"a host no name may be", "bad host", "http://bad host/serverlist.txt",
         "the server name holds characters no host name may hold"},
    };
    // 300 ms is also the time the silent case's cause must name.
    netio.timing.stall_limit_ms = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        EXPECT_EQ(poll_slot(0, c.server, "/serverlist.txt", dir.file("list")), 2);
        EXPECT_EQ(http.fail_url[0], c.url);
        EXPECT_EQ(http.fail_cause[0], c.cause);
        EXPECT_NE(log_text().find("Transfer failed: " + c.url), std::string::npos) << log_text();
    }
}

// A part of a file: only a 206 from the first byte asked for arrives; a server that sends the
// whole file, or other bytes, or more than asked, fails the transfer.
TEST_F(Slots, APartOfAFileIsTakenOnlyAsAsked) {
    struct Case {
        const char* name;
        std::string answer;
        int verdict;
        std::string body;
    };
    const Case cases[] = {
        {"the part",
         http_head("HTTP/1.1 206 Partial Content",
                   "Content-Range: bytes 4-9/20\r\nContent-Length: 6\r\n") +
             "456789",
         1, "456789"},
        {"the whole file instead",
         http_head("HTTP/1.1 200 OK", "Content-Length: 20\r\n") + "01234567890123456789", 2, ""},
        {"another part",
         http_head("HTTP/1.1 206 Partial Content",
                   "Content-Range: bytes 0-5/20\r\nContent-Length: 6\r\n") +
             "012345",
         2, ""},
        {"more than asked",
         http_head("HTTP/1.1 206 Partial Content",
                   "Content-Range: bytes 4-19/20\r\nContent-Length: 16\r\n") +
             "4567890123456789",
         2, ""},
        {"not there", http_head("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n"), 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server server({send_bytes(c.answer)});
        int verdict = 0;
        // poll_slot only calls net_check, so the range request is polled here with the same
        // five-second limit.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (verdict == 0 && std::chrono::steady_clock::now() < end) {
            // 4 and 9 are the first and last byte, both included, so the part is 6 bytes. The part
            // lands in http.body[2], and only a 206 whose Content-Range starts at 4 and ends at 9
            // is accepted.
            verdict = http.net_check_range(2, server.host(), "/p.pack", 4, 9);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_EQ(verdict, c.verdict);
        if (verdict == 1) {
            EXPECT_EQ(http.body[2], c.body);
        }
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_NE(server.requests()[0].find("\r\nRange: bytes=4-9\r\n"), std::string::npos);
        // A range request asks for a fixed part, not the rest of a stored file, so it carries no
        // If-Range.
        EXPECT_EQ(server.requests()[0].find("If-Range"), std::string::npos);
    }
}
