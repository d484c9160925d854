// The driver while the server list cannot be had: the status lines say where it was asked
// for, why it failed and when the next attempt starts, the log names the address, and an
// unattended run gives up with the same reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driver/driver_state.h"
#include "gui/HL_GRAPH.h"
#include "installer/driver.h"
#include "log/hl_log.h"
#include "net/down.h"
#include "net/http.h"
#include "net/net_state.h"
#include "net/tls.h"
#include "platform/plat_folders.h"
#include "state/stg.h"
#include "tests/net/peers.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"

// Each case breaks the server-list fetch in its own way, then checks both status lines, the fault
// an unattended run reports, row 5's message and the log.
TEST(ServerListFaults, SayWhereWhyAndWhen) {
    TempDir work("list faults");
    for (const char* d : {"portal", "empty", "nginx portal", "nginx tls", "certs"})
        std::filesystem::create_directories(work.file(d));
    // An HTML page served where the list should be, for the "not a server list" case.
    std::ofstream(work.file("portal/serverlist.txt"))
        << "<html>Sign in to the hotel network</html>\n";
    nginx_peer portal(work.file("portal"), work.file("nginx portal/"));
    ASSERT_EQ(make_test_certificates(work.file("certs/")), "");
    nginx_options tls;
    tls.cert = work.file("certs/localhost.pem");
    tls.key = work.file("certs/localhost.key");
    // This server's certificate is trusted only once net_set_ca_file names the test CA, and its
    // empty root answers 404 when the TLS check passes.
    nginx_peer untrusted(work.file("empty"), work.file("nginx tls/"), tls);
    ASSERT_EQ(portal.error(), "");
    ASSERT_EQ(untrusted.error(), "");
    // A peer that holds the connection open and sends nothing, for the timeout case.
    script_server silent({hold_connection()});
    const std::string closed = "127.0.0.1:" + std::to_string(free_loopback_port());
    const std::string p = "127.0.0.1:" + std::to_string(portal.port());
    const std::string t = "localhost:" + std::to_string(untrusted.port());

    struct Case {
        const char* name;
        std::string host; // as --server-list gives it
        std::string url;  // where the lines say it was asked for
        std::string cause;
    };
    const Case cases[] = {
        {"refused", closed, "http://" + closed + "/serverlist.txt",
         "the connection to the server was refused"},
        {"name not found", "no-such-host.invalid", "http://no-such-host.invalid:80/serverlist.txt",
         "the name no-such-host.invalid was not found"},
        {"timed out", silent.host(), "http://" + silent.host() + "/serverlist.txt",
         "nothing came from the server for 300 ms"},
        {"certificate not accepted", "https://" + t, "https://" + t + "/serverlist.txt",
         "TLS failure: certificate not accepted: unable to get local issuer certificate"},
        {"HTTP status", "https://" + t, "https://" + t + "/serverlist.txt", ""}, // trusted: 404
        {"not a server list", p, "http://" + p + "/serverlist.txt",
         "the answer is not a server list"},
    };
    netio.timing.stall_limit_ms = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "HTTP status" reuses the TLS server with the CA trusted, so the request gets past TLS to
        // the 404.
        const bool trusted = std::string(c.name) == "HTTP status";
        // An empty CA path for every other case makes the certificate case fail verification.
        ASSERT_TRUE(net_set_ca_file(trusted ? work.file("certs/ca.pem") : ""));
        const std::string cause = trusted ? "the server answered 404 Not Found" : c.cause;
        // A fresh log and fresh driver values for each case, so no fault carries over from the one
        // before.
        xer_open();
        driver_start_values();
        drv.fetch.server_list_host = c.host;
        io.paths.tmp_path = work.path();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A nonzero pause means the fetch failed and the retry is being paced; the ten-second
        // bound stops a hung case.
        while (drv.fetch.server_list_pace.pause() == 0.0 &&
               std::chrono::steady_clock::now() < end) {
            driver_fetch(driver_pass{});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One work pass turns the recorded fault into the status lines and the row message checked
        // below.
        driver_work(driver_pass{});
        const std::string sentence =
            "I could not get the list of servers from " + c.url + ": " + cause + ".";
        EXPECT_EQ(drv.shown.status_line[0], sentence);
        EXPECT_EQ(drv.shown.status_col[0], col_error);
        EXPECT_EQ(drv.shown.status_line[1], "I will try again in 1 second.");
        EXPECT_EQ(driver_fetch_fault(), sentence) << "what an unattended run gives up with";
        int colour = 0;
        EXPECT_EQ(driver_row_message(5, &colour),
                  "I have not found the servers yet: the lines below say why.");
        const std::string log = read_file_bytes(plat_program_folder() + "Error.out");
        EXPECT_NE(log.find(c.url), std::string::npos) << log;
        EXPECT_NE(log.find(cause), std::string::npos) << log;
        // The cause is logged in words, never as a bare "HTTP Error".
        EXPECT_EQ(log.find("HTTP Error"), std::string::npos) << log;
    }
    netio.timing.stall_limit_ms = net_stall_default_ms;
    net_set_ca_file("");
    xer_close();
}
