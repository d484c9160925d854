// Downloads from a real nginx, alone and on four slots at once, past 2 GB, and through a real
// squid. Each test program starts its own servers on free loopback ports and stops them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "log/hl_log.h"
#include "net/http.h"
#include "net/tls.h"
#include "platform/plat_folders.h"
#include "tests/net/peers.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"

namespace {
constexpr int64_t big_size = 100'000'000;
constexpr int64_t huge_size = 2'200'000'000; // past 2^31

// Names the publisher accepts that a request must escape, each served holding its own name.
const char* const escaped_names[] = {
    "what?.zip",       "a#b.zip",         "100% sure.zip", "%41.zip",
    "caf\xc3\xa9.zip", "+45-118.dsf.zip", "a;b=c&d'e.zip", "tab\there~.zip",
};

// Polls every slot in `slots` until each has its verdict; the verdicts in the same order.
std::vector<int> poll_slots(const std::vector<int>& slots, const std::string& server,
                            const std::vector<std::string>& paths,
                            const std::vector<std::string>& dests, int limit_ms = 60000) {
    std::vector<int> verdict(slots.size(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    size_t open = slots.size();
    while (open > 0 && std::chrono::steady_clock::now() < end) {
        for (size_t i = 0; i < slots.size(); ++i) {
            if (verdict[i] != 0) continue;
            verdict[i] = http.net_check(slots[i], server, paths[i], dests[i]);
            if (verdict[i] != 0) --open;
        }
    }
    return verdict;
}

int poll_slot(int slot, const std::string& server, const std::string& path,
              const std::string& dest) {
    return poll_slots({slot}, server, {path}, {dest})[0];
}

// The same for a transfer that may resume a part kept in `dest`; bounded by time, not by a
// count of polls, which a busy machine's body writer can outlast.
int poll_resuming_slot(int slot, const std::string& server, const std::string& path,
                       const std::string& dest) {
    int verdict = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (verdict == 0 && std::chrono::steady_clock::now() < end)
        verdict = http.net_check(slot, server, path, dest, 0, true);
    return verdict;
}

void expect_same_bytes(const std::string& expected, const std::string& got) {
    std::string why;
    EXPECT_TRUE(same_file_bytes(expected, got, &why)) << got << ": " << why;
}

// The files nginx serves, made once per test program, and nginx itself.
class Nginx : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        work_ = new TempDir("nginx");
        www_ = work_->path() + "www/";
        work_->write("www/a b/c d.zip", "spaces in both names\n");
        for (const char* name : escaped_names)
            work_->write(std::string("www/") + name, name);
        write_pattern_file(work_->file("www/one mb.bin"), 1'000'000);
        write_pattern_file(work_->file("www/big.bin"), big_size);
        write_sparse_file(work_->file("www/huge.bin"), huge_size);
        nginx_ = new nginx_peer(www_, work_->path());
    }
    static void TearDownTestSuite() {
        delete nginx_;
        delete work_;
    }
    void SetUp() override {
        ASSERT_EQ(nginx_->error(), "") << "nginx did not start";
        xer_open();
    }
    void TearDown() override { xer_close(); }

    static std::string server() { return "127.0.0.1:" + std::to_string(nginx_->port()); }

    static TempDir* work_;
    static std::string www_;
    static nginx_peer* nginx_;
    TempDir out_{"downloads"};
};
TempDir* Nginx::work_ = nullptr;
std::string Nginx::www_;
nginx_peer* Nginx::nginx_ = nullptr;
} // namespace

TEST_F(Nginx, DownloadsAPathWithSpaces) {
    EXPECT_EQ(poll_slot(0, server(), ":a b:c d.zip", out_.file("c d.zip")), 1);
    expect_same_bytes(www_ + "a b/c d.zip", out_.file("c d.zip"));
}

// Characters that mean something in a URL, and bytes that are not ASCII, are names too.
TEST_F(Nginx, DownloadsNamesThatAreNotPlainInAURL) {
    for (const char* name : escaped_names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(poll_slot(2, server(), std::string("/") + name, out_.file("got")), 1);
        expect_same_bytes(www_ + name, out_.file("got"));
    }
}

TEST_F(Nginx, DownloadsAHundredMegabytesWhole) {
    EXPECT_EQ(poll_slot(2, server(), "/big.bin", out_.file("big.bin")), 1);
    expect_same_bytes(www_ + "big.bin", out_.file("big.bin"));
}

TEST_F(Nginx, DownloadsOnFourSlotsAtOnce) {
    std::vector<std::string> dests;
    for (int i = 0; i < 4; ++i)
        dests.push_back(out_.file("big " + std::to_string(i) + ".bin"));
    std::vector<int> verdicts =
        poll_slots({2, 3, 4, 5}, server(), std::vector<std::string>(4, "/big.bin"), dests);
    EXPECT_EQ(verdicts, std::vector<int>({1, 1, 1, 1}));
    for (const std::string& d : dests)
        expect_same_bytes(www_ + "big.bin", d);
}

TEST_F(Nginx, DownloadsPastTwoGigabytes) {
    // The bytes go to /dev/null: only the counts matter here.
    int64_t announced = -2;
    int verdict = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (verdict == 0 && std::chrono::steady_clock::now() < end) {
        verdict = http.net_check(2, server(), "/huge.bin", "/dev/null");
        if (verdict == 0 && http.down[2]->mIncomingLength != -1)
            announced = http.down[2]->mIncomingLength;
    }
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(announced, huge_size);
}

TEST_F(Nginx, AMissingFileIsA404Failure) {
    EXPECT_EQ(poll_slot(1, server(), "/missing.zip", out_.file("missing.zip")), 2);
    const std::string log = read_file_bytes(plat_program_folder() + "Error.out");
    EXPECT_NE(log.find("Transfer failed: http://" + server() + "/missing.zip into " +
                       out_.file("missing.zip") + ": the server answered 404 Not Found ["),
              std::string::npos)
        << log;
}

namespace {
// Beside the plain nginx: nginx over HTTPS with a certificate for localhost and one for
// another name (both from a CA made here), nginx on [::1], and a plain nginx that redirects.
class Mirrors : public Nginx {
  protected:
    static void SetUpTestSuite() {
        Nginx::SetUpTestSuite();
        certs_ = work_->path() + "certs/";
        std::filesystem::create_directories(certs_);
        cert_error_ = make_test_certificates(certs_);
        nginx_options tls;
        tls.cert = certs_ + "localhost.pem";
        tls.key = certs_ + "localhost.key";
        tls.access_log = true;
        tls.server_lines = "    location = /tohttp { return 301 http://127.0.0.1:" +
                           std::to_string(nginx_->port()) + "/one%20mb.bin; }\n";
        tls_ = new nginx_peer(www_, dir("tls"), tls);
        tls.cert = certs_ + "other.pem";
        tls.key = certs_ + "other.key";
        other_ = new nginx_peer(www_, dir("other"), tls);
        nginx_options v6;
        v6.listen = "[::1]";
        v6_ = new nginx_peer(www_, dir("v6"), v6);
        nginx_options r;
        r.access_log = true;
        r.server_lines = "    absolute_redirect off;\n"
                         "    location = /r301 { return 301 /one%20mb.bin; }\n"
                         "    location = /r302 { return 302 http://127.0.0.1:PORT/one%20mb.bin; }\n"
                         "    location = /dir/r303 { return 303 ../one%20mb.bin; }\n"
                         "    location = /r307 { return 307 /dir/./r308; }\n"
                         "    location = /dir/r308 { return 308 //127.0.0.1:PORT/one%20mb.bin; }\n"
                         "    location = /tohttps { return 301 https://localhost:" +
                         std::to_string(tls_->port()) +
                         "/one%20mb.bin; }\n"
                         "    location = /loop1 { return 302 /loop2; }\n"
                         "    location = /loop2 { return 302 /loop1; }\n"
                         "    location ~ ^/hop([1-5])$ { return 302 /hop$1x; }\n"
                         "    location ~ ^/hop([1-5])x$ { return 302 /hop$1y; }\n"
                         "    location = /hop5y { return 302 /one%20mb.bin; }\n"
                         "    location = /hop4y { return 302 /hop5y; }\n"
                         "    location = /hop3y { return 302 /hop4y; }\n"
                         "    location = /hop2y { return 302 /hop3y; }\n"
                         "    location = /hop1y { return 302 /hop2y; }\n"
                         "    location = /nowhere { return 302; }\n";
        redirects_ = new nginx_peer(www_, dir("redirects"), r);
        // Servers that send gzip whatever the request asks: the .gz beside a file with
        // `gzip_static always`; and one that compresses on the fly only when asked.
        const std::string gz = work_->path() + "gz/";
        std::filesystem::create_directories(gz);
        write_pattern_file(gz + "big.bin", 10'000'000);
        std::ofstream(gz + "big.bin.gz", std::ios::binary)
            << deflated_bytes(read_file_bytes(gz + "big.bin"));
        std::ofstream(gz + "list.txt") << "a server list\n";
        std::ofstream(gz + "list.txt.gz", std::ios::binary) << deflated_bytes("a server list\n");
        nginx_options s;
        s.access_log = true;
        s.server_lines = "    gzip_static always;\n";
        gzip_static_ = new nginx_peer(gz, dir("gzip-static"), s);
        nginx_options on;
        on.server_lines = "    gzip on;\n    gzip_types *;\n    gzip_min_length 1;\n";
        gzip_on_ = new nginx_peer(gz, dir("gzip-on"), on);
    }
    static void TearDownTestSuite() {
        delete gzip_on_;
        delete gzip_static_;
        delete redirects_;
        delete v6_;
        delete other_;
        delete tls_;
        Nginx::TearDownTestSuite();
    }
    void SetUp() override {
        Nginx::SetUp();
        ASSERT_EQ(cert_error_, "");
        for (nginx_peer* p : {tls_, other_, v6_, redirects_, gzip_static_, gzip_on_})
            ASSERT_EQ(p->error(), "") << "nginx did not start";
        ASSERT_TRUE(net_set_ca_file(certs_ + "ca.pem"));
    }
    void TearDown() override {
        net_set_ca_file("");
        Nginx::TearDown();
    }
    static std::string dir(const std::string& name) {
        const std::string d = work_->path() + name + "/";
        std::filesystem::create_directories(d);
        return d;
    }
    static std::string log() { return read_file_bytes(plat_program_folder() + "Error.out"); }
    // The lines nginx logged for requests, from the `from`th on.
    static std::vector<std::string> access_lines(const nginx_peer* p, const std::string& which) {
        std::vector<std::string> lines;
        std::ifstream in(work_->path() + which + "/access.log");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        (void)p;
        return lines;
    }

    static std::string certs_, cert_error_;
    static nginx_peer *tls_, *other_, *v6_, *redirects_, *gzip_static_, *gzip_on_;
};
std::string Mirrors::certs_, Mirrors::cert_error_;
nginx_peer *Mirrors::tls_ = nullptr, *Mirrors::other_ = nullptr, *Mirrors::v6_ = nullptr,
           *Mirrors::redirects_ = nullptr, *Mirrors::gzip_static_ = nullptr,
           *Mirrors::gzip_on_ = nullptr;
} // namespace

TEST_F(Mirrors, DownloadsOverHttpsAndIpv6) {
    struct Case {
        const char* name;
        std::string server;
    };
    const Case cases[] = {
        {"https by name", "https://localhost:" + std::to_string(tls_->port())},
        {"https by address", "https://127.0.0.1:" + std::to_string(tls_->port())},
        {"scheme in capitals", "HTTPS://localhost:" + std::to_string(tls_->port())},
        {"IPv6 address", "[::1]:" + std::to_string(v6_->port())},
        {"plain with its scheme", "http://127.0.0.1:" + std::to_string(nginx_->port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out_.file("got"));
        EXPECT_EQ(poll_slot(2, c.server, "/one mb.bin", out_.file("got")), 1);
        expect_same_bytes(www_ + "one mb.bin", out_.file("got"));
    }
}

// A TLS fault fails the transfer with a log line naming it, and nothing reaches the file.
TEST_F(Mirrors, TlsFailuresFailWithALogLine) {
    script_server cut({without_request(), pause_ms(50)});
    struct Case {
        const char* name;
        std::string server;
        bool trust_ca;
        std::string log;
    };
    // The log line names the server with its port.
    const std::string tls = "localhost:" + std::to_string(tls_->port());
    const std::string other = "localhost:" + std::to_string(other_->port());
    const std::string plain = "127.0.0.1:" + std::to_string(nginx_->port());
    const std::string cut_at = "127.0.0.1:" + std::to_string(cut.port());
    const Case cases[] = {
        {"no trusted CA", "https://" + tls, false,
         " from " + tls +
             ": TLS failure: certificate not accepted: unable to get local issuer certificate\n"},
        {"certificate for another name", "https://" + other, true,
         " from " + other + ": TLS failure: certificate not accepted: hostname mismatch\n"},
        {"plain HTTP answers", "https://" + plain, true,
         " from " + plain + ": TLS failure: handshake failed: "},
        {"handshake cut", "https://" + cut_at, true,
         " from " + cut_at + ": TLS failure: the connection ended during the handshake\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        ASSERT_TRUE(net_set_ca_file(c.trust_ca ? certs_ + "ca.pem" : ""));
        std::filesystem::remove(out_.file("got"));
        EXPECT_EQ(poll_slot(2, c.server, "/one mb.bin", out_.file("got")), 2);
        EXPECT_FALSE(std::filesystem::exists(out_.file("got")));
        EXPECT_NE(log().find(c.log), std::string::npos) << log();
        // The reason given to the user is the same, and where names the port.
        const std::string& where = http.fail_url[2];
        const std::string said =
            " from " + where.substr(8, where.find('/', 8) - 8) + ": " + http.fail_cause[2] + "\n";
        EXPECT_EQ(said.rfind(c.log, 0), 0u) << said;
    }
}

// A session that could not check the certificate against the name must not start: it would
// take any certificate a trusted CA signed. An empty name would check nothing; a name too long
// for the server name indication cannot be sent.
TEST(Tls, ASessionWhoseNameCannotBeCheckedDoesNotStart) {
    EXPECT_NE(net_tls("").error().find("cannot check the certificate against the name"),
              std::string::npos);
    EXPECT_NE(net_tls(std::string(300, 'a') + ".example").error().find("server name indication"),
              std::string::npos);
    EXPECT_EQ(net_tls("localhost").error(), "");
    EXPECT_EQ(net_tls("::1").error(), "") << "an address is checked as an address";
}

// What "https://" promised ends at a redirect to plain http: it is refused.
TEST_F(Mirrors, RefusesARedirectFromHttpsToHttp) {
    const std::string from = "https://localhost:" + std::to_string(tls_->port());
    EXPECT_EQ(poll_slot(3, from, "/tohttp", out_.file("got")), 2);
    EXPECT_FALSE(std::filesystem::exists(out_.file("got")));
    const std::string to = "http://127.0.0.1:" + std::to_string(nginx_->port()) + "/one%20mb.bin";
    EXPECT_NE(log().find("Redirect (301) from " + from + "/tohttp to " + to +
                         " refused: it leaves https for plain http\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(http.fail_cause[3],
              "a redirect (301) to " + to + ", refused because it leaves https for plain http");
    EXPECT_EQ(http.fail_url[3], from + "/tohttp");
}

// nginx with `gzip_static always` sends the .gz beside a file whatever the request asks:
// the file arrives decoded, a range it answers in gzip starts the file again, and the log
// says once that the server sends gzip. With plain `gzip on` the request's "identity" is
// honoured and nothing is coded.
TEST_F(Mirrors, TakesFilesFromServersThatSendGzip) {
    const std::string gz_www = work_->path() + "gz/";
    const std::string stat = "127.0.0.1:" + std::to_string(gzip_static_->port());
    const std::string on = "127.0.0.1:" + std::to_string(gzip_on_->port());
    for (const std::string& server : {stat, on}) {
        SCOPED_TRACE(server);
        EXPECT_EQ(poll_slot(2, server, "/big.bin", out_.file("big.bin")), 1);
        expect_same_bytes(gz_www + "big.bin", out_.file("big.bin"));
        EXPECT_EQ(poll_slot(0, server, "/list.txt", out_.file("list.txt")), 1);
        EXPECT_EQ(read_file_bytes(out_.file("list.txt")), "a server list\n");
    }
    const std::string said = " sends its files in gzip although asked for none";
    EXPECT_NE(log().find("The server " + stat + said), std::string::npos) << log();
    EXPECT_EQ(log().find("The server " + on + said), std::string::npos) << log();

    // nginx compresses on the fly when asked: the identity above was honoured.
    down_class asked("127.0.0.1", gzip_on_->port(), "/list.txt", false,
                     {{"Host", "127.0.0.1"}, {"Accept-Encoding", "gzip"}}, nullptr, 0, nullptr);
    for (int i = 0; i < 20000 && !asked.IsDone() && !asked.IsErr(); ++i) {
        asked.DoProcessing();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(asked.mFields["Content-Encoding"], "gzip");

    // A part kept from before, named by the .gz's own ETag: nginx answers the range with the
    // whole .gz (200), whose decoded bytes replace the part.
    down_class head("127.0.0.1", gzip_static_->port(), "/big.bin", false, {{"Host", "127.0.0.1"}},
                    nullptr, 0, nullptr);
    for (int i = 0; i < 200000 && !head.IsDone() && !head.IsErr(); ++i) {
        head.DoProcessing();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(head.mFields["ETag"].empty());
    const std::string dest = out_.file("part");
    {
        std::ofstream(dest, std::ios::binary)
            << read_file_bytes(gz_www + "big.bin").substr(0, 300000);
    }
    { std::ofstream(net_validator_file(dest), std::ios::binary) << head.mFields["ETag"]; }
    EXPECT_EQ(poll_resuming_slot(5, stat, "/big.bin", dest), 1);
    expect_same_bytes(gz_www + "big.bin", dest);
    EXPECT_FALSE(std::filesystem::exists(net_validator_file(dest)));
    const std::vector<std::string> lines = access_lines(gzip_static_, "gzip-static");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" 200 bytes=300000- /big.bin"), std::string::npos) << lines.back();
}

TEST_F(Mirrors, FollowsRedirects) {
    struct Case {
        const char* name;
        std::string path;
        int verdict;
        int hops;        // "Redirected" lines expected
        std::string log; // a line the log must hold
    };
    const std::string here = "http://127.0.0.1:" + std::to_string(redirects_->port());
    const Case cases[] = {
        {"301 to an absolute path", "/r301", 1, 1,
         "Redirected (301) from " + here + "/r301 to " + here + "/one%20mb.bin\n"},
        {"302 to an absolute URL", "/r302", 1, 1, "Redirected (302) from " + here + "/r302"},
        {"303 to a relative path", "/dir/r303", 1, 1, "to " + here + "/one%20mb.bin\n"},
        {"307 then 308, scheme-relative", "/r307", 1, 2,
         "Redirected (308) from " + here + "/dir/r308"},
        {"to https on another port", "/tohttps", 1, 1,
         " to https://localhost:" + std::to_string(tls_->port()) + "/one%20mb.bin\n"},
        {"five hops", "/hop2x", 1, 5, ""},
        {"a sixth hop fails", "/hop1", 2, 5, "Too many redirects: "},
        {"a loop fails", "/loop1", 2, 1,
         "Redirect loop: " + here + "/loop2 leads back to " + here + "/loop1\n"},
        {"without Location", "/nowhere", 2, 0,
         "Redirect (302) without a Location from " + here + "/nowhere\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        std::filesystem::remove(out_.file("got"));
        EXPECT_EQ(poll_slot(3, here, c.path, out_.file("got")), c.verdict);
        if (c.verdict == 1)
            expect_same_bytes(www_ + "one mb.bin", out_.file("got"));
        else
            EXPECT_FALSE(std::filesystem::exists(out_.file("got")));
        const std::string text = log();
        int hops = 0;
        for (size_t at = 0; (at = text.find("Redirected (", at)) != std::string::npos; ++at)
            ++hops;
        EXPECT_EQ(hops, c.hops) << text;
        EXPECT_NE(text.find(c.log), std::string::npos) << text;
    }
}

// Twenty files one after the other on one slot go over one connection, plain and over TLS.
TEST_F(Mirrors, KeepsOneConnectionForManyFiles) {
    for (const std::string which : {"redirects", "tls"}) {
        SCOPED_TRACE(which);
        const nginx_peer* p = which == "tls" ? tls_ : redirects_;
        const std::string server =
            (which == "tls" ? "https://localhost:" : "127.0.0.1:") + std::to_string(p->port());
        const size_t before = access_lines(p, which).size();
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(
                poll_slot(4, server, std::string("/") + escaped_names[i % 8], out_.file("got")), 1);
        const std::vector<std::string> lines = access_lines(p, which);
        ASSERT_EQ(lines.size(), before + 20);
        const std::string connection = lines[before].substr(0, lines[before].find(' '));
        for (size_t i = before; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), connection) << lines[i];
    }
}

// nginx answers Range with If-Range: 206 for the file named, 200 when the validator is old.
TEST_F(Mirrors, ResumesWithRangeAndIfRange) {
    // The validators nginx gives the file.
    const int port = redirects_->port();
    down_class head("127.0.0.1", static_cast<uint16_t>(port), "/one mb.bin", false,
                    {{"Host", "127.0.0.1"}}, nullptr, 0, nullptr);
    for (int i = 0; i < 20000 && !head.IsDone() && !head.IsErr(); ++i) {
        head.DoProcessing();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const std::string etag = head.mFields["ETag"];
    const std::string modified = head.mFields["Last-Modified"];
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    struct Case {
        const char* name;
        std::string validator;
        std::string status;
    };
    const Case cases[] = {
        {"ETag", etag, "206"},
        {"Last-Modified", modified, "206"},
        {"an old ETag", "\"0-0\"", "200"},
    };
    std::ifstream in(www_ + "one mb.bin", std::ios::binary);
    std::string first(300000, '\0');
    in.read(first.data(), static_cast<std::streamsize>(first.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = out_.file("part");
        { std::ofstream(dest, std::ios::binary) << first; }
        { std::ofstream(net_validator_file(dest), std::ios::binary) << c.validator; }
        EXPECT_EQ(poll_resuming_slot(5, "127.0.0.1:" + std::to_string(port), "/one mb.bin", dest),
                  1);
        expect_same_bytes(www_ + "one mb.bin", dest);
        EXPECT_FALSE(std::filesystem::exists(net_validator_file(dest)));
        const std::vector<std::string> lines = access_lines(redirects_, "redirects");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(" " + c.status + " bytes=300000- /one%20mb.bin"),
                  std::string::npos)
            << lines.back();
    }
}

namespace {
class Squid : public Mirrors {
  protected:
    static void SetUpTestSuite() {
        Mirrors::SetUpTestSuite();
        squid_ = new squid_peer();
    }
    static void TearDownTestSuite() {
        delete squid_;
        Mirrors::TearDownTestSuite();
    }
    void SetUp() override {
        Mirrors::SetUp();
        ASSERT_EQ(squid_->error(), "") << "squid did not start";
        http.ProxyHost = "127.0.0.1";
        http.ProxyPort = squid_->port();
    }
    void TearDown() override {
        http.ProxyHost.clear();
        http.ProxyPort = 0;
        Mirrors::TearDown();
    }
    static squid_peer* squid_;
};
squid_peer* Squid::squid_ = nullptr;
} // namespace

// squid answers a request for a bare path with 400; this works only with the absolute target.
TEST_F(Squid, DownloadsThroughTheProxy) {
    EXPECT_EQ(poll_slot(2, server(), "/one mb.bin", out_.file("one mb.bin")), 1);
    expect_same_bytes(www_ + "one mb.bin", out_.file("one mb.bin"));
    EXPECT_EQ(poll_slot(3, server(), ":a b:c d.zip", out_.file("c d.zip")), 1);
    expect_same_bytes(www_ + "a b/c d.zip", out_.file("c d.zip"));
}

// Through the proxy an https name goes by CONNECT, and TLS runs end to end inside the tunnel.
TEST_F(Squid, FetchesHttpsThroughATunnel) {
    const std::string server = "https://localhost:" + std::to_string(tls_->port());
    EXPECT_EQ(poll_slot(2, server, "/one mb.bin", out_.file("one mb.bin")), 1);
    expect_same_bytes(www_ + "one mb.bin", out_.file("one mb.bin"));
    EXPECT_EQ(poll_slot(2, server, ":a b:c d.zip", out_.file("c d.zip")), 1);
    expect_same_bytes(www_ + "a b/c d.zip", out_.file("c d.zip"));
}

// Over TLS, nginx takes the requests sent ahead on the kept connection and answers them in
// turn: every file arrives whole, all of them on one connection, the later ones by requests
// sent ahead.
TEST_F(Mirrors, PipelinesOverTls) {
    net_pipeline_forget();
    const std::string server = "https://localhost:" + std::to_string(tls_->port());
    constexpr int count = 8;
    auto name = [](int i) { return "pipelined " + std::to_string(i) + ".bin"; };
    for (int i = 0; i < count; ++i) // sizes differ: an answer out of place would show
        write_pattern_file(www_ + name(i), 30'000 + 1'000 * i);
    int ahead = 0;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        std::vector<net_next_file> plan;
        for (int j = i + 1; j < count; ++j)
            plan.push_back({"/" + name(j), out_.file(name(j))});
        http.net_plan(2, server, plan);
        EXPECT_EQ(poll_slot(2, server, "/" + name(i), out_.file(name(i))), 1);
        expect_same_bytes(www_ + name(i), out_.file(name(i)));
        ahead += http.arrived_ahead[2] ? 1 : 0;
    }
    EXPECT_EQ(ahead, count - 1);
    // "$connection $connection_requests $status $http_range $request_uri"
    std::set<std::string> connections;
    int lines = 0;
    for (const std::string& line : access_lines(tls_, "tls"))
        if (line.find("/pipelined%20") != std::string::npos) {
            connections.insert(line.substr(0, line.find(' ')));
            ++lines;
        }
    EXPECT_EQ(lines, count);
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(log().find("Pipelining"), std::string::npos) << log();
    http.net_plan(2, server, {});
    net_pipeline_forget();
}
