// Pipelining on the download slots: requests for the planned files go out ahead on a kept
// connection, the bytes past one answer are handed to the next transfer, and a server that
// ends its connections early or answers a request sent ahead badly is asked one request at a
// time from then on, every file still arriving whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/hl_log.h"
#include "net/http.h"
#include "net/net_state.h"
#include "platform/plat_folders.h"
#include "tests/net/peers.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"

namespace {
constexpr int slot = 4;

std::string log_text() {
    return read_file_bytes(plat_program_folder() + "Error.out");
}

std::string answer(const std::string& body, const std::string& fields = "") {
    return http_head("HTTP/1.1 200 OK",
                     "Content-Length: " + std::to_string(body.size()) + "\r\n" + fields) +
           body;
}

std::string chunked(const std::string& body) {
    std::ostringstream size;
    size << std::hex << body.size();
    return http_head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + size.str() + "\r\n" +
           body + "\r\n0\r\n\r\n";
}

class Pipeline : public testing::Test {
  protected:
    void SetUp() override {
        xer_open();
        net_pipeline_forget();
    }
    void TearDown() override {
        xer_close();
        netio.timing.stall_limit_ms = net_stall_default_ms;
        for (down_class*& d : http.down) {
            delete d;
            d = nullptr;
        }
        net_pipeline_forget();
    }

    // Between cases: no transfer, connection or memory of a server is left.
    void drop() {
        delete http.down[slot];
        http.down[slot] = nullptr;
        net_pipeline_forget();
        for (const char* f : {"a", "b", "c"})
            std::remove(dir.file(f).c_str());
    }

    // Fetches /a, /b and /c in turn on the slot, as the driver does: before each, the slot is
    // told the files that come after it. Expects each to arrive with its own body.
    void fetch_abc(const std::string& server, bool* ahead = nullptr) {
        const std::vector<std::string> names = {"a", "b", "c"};
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int verdict = net_running;
            while (verdict == net_running && std::chrono::steady_clock::now() < end) {
                std::vector<net_next_file> plan;
                for (size_t j = i + 1; j < names.size(); ++j)
                    plan.push_back({"/" + names[j], dir.file(names[j])});
                http.net_plan(slot, server, plan);
                verdict = http.net_check(slot, server, "/" + names[i], dir.file(names[i]));
                if (verdict == net_running)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ASSERT_EQ(verdict, net_arrived) << http.fail_cause[slot];
            EXPECT_EQ(read_file_bytes(dir.file(names[i])), "body of " + names[i]);
            if (ahead) ahead[i] = http.arrived_ahead[slot];
        }
    }
    TempDir dir{"pipeline"};
};
} // namespace

TEST_F(Pipeline, TheNextAnswersComeOnTheSameConnectionAndAreHandedOn) {
    struct Case {
        const char* name;
        script_step rest; // the answers to /b and /c, once their requests are in
    };
    const Case cases[] = {
        {"by length, in one piece", send_bytes(answer("body of b") + answer("body of c"))},
        {"chunked, then one by length", send_bytes(chunked("body of b") + answer("body of c"))},
        {"a byte at a time", trickle_bytes(answer("body of b") + chunked("body of c"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first answer, then both requests sent ahead, then their answers together.
        script_server server({send_bytes(answer("body of a")), await_request(), pause_ms(100),
                              c.rest, hold_connection()});
        bool ahead[3] = {};
        fetch_abc(server.host(), ahead);
        EXPECT_EQ(server.connections(), 1);
        EXPECT_FALSE(ahead[0]);
        EXPECT_TRUE(ahead[1]);
        EXPECT_TRUE(ahead[2]);
        // The server read up to the request for /b: it went out behind the one for /a.
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].find("GET /b HTTP/1.1\r\n"), 0u) << requests[1];
        drop();
    }
    EXPECT_EQ(log_text(), "");
}

TEST_F(Pipeline, AServerThatFailsItIsAskedOneRequestAtATime) {
    struct Case {
        const char* name;
        std::vector<std::vector<script_step>> scripts; // connection by connection
        const char* why;                               // in the log line
        int connections;
    };
    const std::string close = "Connection: close\r\n";
    const Case cases[] = {
        {"ends each connection after one answer without a word",
         {{send_bytes(answer("body of a"))},
          {send_bytes(answer("body of b"))},
          {send_bytes(answer("body of c"))}},
         "the server ended the connection before answering requests sent ahead after 1 answer",
         3},
        {"ends each connection after one answer and says so",
         {{send_bytes(answer("body of a", close))},
          {send_bytes(answer("body of b", close))},
          {send_bytes(answer("body of c", close))}},
         "the server does not keep its connections after 1 answer",
         3},
        {"garbles the answer to a request sent ahead",
         {{send_bytes(answer("body of a")), await_request(),
           send_bytes(http_head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "zz\r\n")},
          {send_bytes(answer("body of b", close))},
          {send_bytes(answer("body of c", close))}},
         "it answered a request sent ahead badly (a broken chunk size \"zz\")",
         3},
        {"never answers a request sent ahead",
         // (The server takes one connection at a time: this one ends a while after the
         // stall limit, and the next one is served.)
         {{send_bytes(answer("body of a")), await_request(), pause_ms(600)},
          {send_bytes(answer("body of b", close))},
          {send_bytes(answer("body of c", close))}},
         "it answered a request sent ahead badly (nothing came from the server for 400 ms)",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xer_open();
        netio.timing.stall_limit_ms = 400;
        script_server server(c.scripts);
        fetch_abc(server.host());
        EXPECT_EQ(server.connections(), c.connections);
        const std::string line = "Pipelining turned off for http://" + server.host() + ": " +
                                 c.why + "; one request at a time from now on\n";
        const std::string log = log_text();
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find("Pipelining"), log.rfind("Pipelining")) << "said once: " << log;
        // The last request went alone on a connection of its own.
        const std::vector<std::string> requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().find("GET /c HTTP/1.1\r\n"), 0u) << requests.back();
        drop();
    }
}
