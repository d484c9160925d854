// Downloads from a real nginx, alone and on four slots at once, past 2 GB, and through a real
// squid. Each test program starts its own servers on free loopback ports and stops them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "gui/hl_log.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "tests/net/peers.h"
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
    EXPECT_NE(
        read_file_bytes(plat_program_folder() + "Error.out").find("   response   =Not Found\n"),
        std::string::npos);
}

namespace {
class Squid : public Nginx {
  protected:
    static void SetUpTestSuite() {
        Nginx::SetUpTestSuite();
        squid_ = new squid_peer();
    }
    static void TearDownTestSuite() {
        delete squid_;
        Nginx::TearDownTestSuite();
    }
    void SetUp() override {
        Nginx::SetUp();
        ASSERT_EQ(squid_->error(), "") << "squid did not start";
        http.ProxyHost = "127.0.0.1";
        http.ProxyPort = squid_->port();
    }
    void TearDown() override {
        http.ProxyHost.clear();
        http.ProxyPort = 0;
        Nginx::TearDown();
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
