// The server list reader: header, records, the release name by the beta switch, the ten-server
// limit, the random draw and the first-server switch; and the release-name check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alert/hl_alert.h"
#include "manifest/server_list.h"
#include "platform/plat_message_box.h"
#include "state/stg.h"
#include "tests/manifest/manifest_fixture.h"

namespace {

using ServerListTest = ManifestTest;

// Builds the three header lines the reader accepts ahead of the given body; the unknown-format
// cases below each change one of these lines and are rejected.
std::string list_text(const std::string& body) {
    return "I\n820 version\nSERVERS\n" + body;
}

// The server the reader must end on: the draw follows every record, the last one stands.
int expected_draw(unsigned seed, int records) {
    // Models the reader's draw over the stored records. Record k replaces the choice with a value
    // in 0..n-1, where n is k capped at 10, and no rand() call is made while n is 1. Every earlier
    // draw still advances the rand() sequence, so the model must make exactly as many calls as the
    // reader does. Example with 3 records: k=1 gives 0 without a call, k=2 gives r*2/32768 (0 or
    // 1), and k=3 gives r*3/32768 (0..2). That last value stands. Masking to 15 bits keeps
    // r*n/32768 below n.
    std::srand(seed);
    int sel = 0;
    for (int k = 1; k <= records; ++k) {
        const int n = std::min(k, 10);
        sel = n == 1 ? 0 : (std::rand() % 32768) * n / 32768;
    }
    return sel;
}

// Builds FINAL Rel, then count SERVER records of three lines each (host, path, description), then
// ENDOFLIST. Record k is named host<k>, so tests can tell which record reached a slot.
std::string servers_body(int count) {
    std::string body = "FINAL Rel\n";
    for (int k = 0; k < count; ++k) {
        const std::string n = std::to_string(k);
        body += "SERVER host" + n + "\n/p" + n + "/\ndesc " + n + "\n";
    }
    return body + "ENDOFLIST\n";
}

} // namespace

// Every rejected list must return 0, set num_servers to -1, leave the tables as they were, end the
// program's steps, and show exactly one message box.
TEST_F(ServerListTest, UnknownFormatGivesTheNoticeAndLeavesTheTables) {
    struct Case {
        const char* name;
        std::string text;
        bool exists;
    } cases[] = {
        {"missing", "", false},
        {"empty", "", true},
        {"manifest version", "I\n810\nSERVERS\n", true},
        {"manifest word", "I\n820\nINSTALLER\n", true},
        {"blank first", " I\n820\nSERVERS\n", true},
        {"binary", std::string("\x00I\n820\n", 7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop runs several cases in one test, so each case gets its own SetUp/TearDown pair
        // on top of the pair gtest runs around the test body. This resets the tables, the flags
        // and the recorded message boxes.
        SetUp();
        // These values are planted so that a rejected list can be seen to leave them untouched.
        servers.install_name = "keep";
        servers.server_name[0] = "kept.example";
        const std::string path = work_.file("serverlist.txt");
        // Removed first so that the "missing" case really finds no file left by an earlier case.
        std::remove(path.c_str());
        if (c.exists) write_work("serverlist.txt", c.text);
        EXPECT_EQ(read_server_list_with(path, 0, 0), 0);
        EXPECT_EQ(stg.num_servers, -1);
        EXPECT_EQ(servers.install_name, "keep");
        EXPECT_EQ(servers.server_name[0], "kept.example");
        EXPECT_EQ(core.app_done, 1);
        EXPECT_EQ(stg.step, step_finished);
        EXPECT_EQ(plat_recorded_message_boxes().size(), 1u);
        TearDown();
    }
}

// A record's path is its path line, then the release name current when the record is read, then
// "/". A record ahead of FINAL therefore gets the name held before it. Leading blanks are stripped
// and trailing blanks are kept. A line missing at the end reads as empty, so a record cut after
// its host gets just "F/" as its path.
TEST_F(ServerListTest, RecordsFillTheServerTables) {
    struct Case {
        const char* name;
        std::string body;
        int beta;
        std::string install;
        std::vector<std::string> names, paths, descs;
    } cases[] = {
        {"final taken without beta",
         "BETA B 1\nFINAL F 1\nSERVER h\n/p/\nd\n",
         0,
         "F 1",
         {"h"},
         {"/p/F 1/"},
         {"d"}},
        {"beta taken with beta",
         "BETA B 1\nFINAL F 1\nSERVER h\n/p/\nd\n",
         1,
         "B 1",
         {"h"},
         {"/p/B 1/"},
         {"d"}},
        {"server before any name",
         "SERVER h:8080\n/p/\nd\nFINAL F\n",
         0,
         "F",
         {"h:8080"},
         {"/p/Not Yet Scanned/"},
         {"d"}},
        {"blanks, blank lines, trailing blanks kept",
         "  FINAL   F  \n\n\tSERVER  a b \n\n  /x y/\n\n desc  two \n",
         0,
         "F  ",
         {"a b "},
         {"/x y/F  /"},
         {"desc  two "}},
        {"SERVERS is not a record, unknown lines skipped",
         "FINAL F\nSERVERS x\n/no/\nno\nremark\nSERVER h\n/p/\nd\n",
         0,
         "F",
         {"h"},
         {"/p/F/"},
         {"d"}},
        {"after ENDOFLIST nothing counts",
         "FINAL F\nSERVER h\n/p/\nd\nENDOFLIST\nSERVER x\n/y/\nz\n",
         0,
         "F",
         {"h"},
         {"/p/F/"},
         {"d"}},
        {"no ENDOFLIST, CR line ends",
         "FINAL F\rSERVER h\r/p/\rd\rSERVER i\r\n/q/\r\ne\r\n",
         0,
         "F",
         {"h", "i"},
         {"/p/F/", "/q/F/"},
         {"d", "e"}},
        {"record cut short", "FINAL F\nSERVER h\n/p/", 0, "F", {"h"}, {"/p/F/"}, {""}},
        {"record cut after host", "FINAL F\nSERVER h", 0, "F", {"h"}, {"F/"}, {""}},
        {"keyword alone", "FINAL\nSERVER\n/p/\nd\n", 0, "", {""}, {"/p//"}, {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A fixed seed lets the chosen server be checked against expected_draw for the same record
        // count.
        seed_server_draw(7);
        ASSERT_EQ(read_server_list_with(write_work("serverlist.txt", list_text(c.body)), c.beta, 0),
                  1);
        EXPECT_EQ(servers.install_name, c.install);
        // ASSERT, because the loop below indexes the tables by the expected count.
        ASSERT_EQ(stg.num_servers, static_cast<int>(c.names.size()));
        for (size_t k = 0; k < c.names.size(); ++k) {
            EXPECT_EQ(servers.server_name[k], c.names[k]);
            EXPECT_EQ(servers.server_path[k], c.paths[k]);
            EXPECT_EQ(servers.server_desc[k], c.descs[k]);
        }
        EXPECT_EQ(stg.sel_server, expected_draw(7, stg.num_servers));
        TearDown();
    }
}

// Twelve records run through 200 seeds. The count stays at ten, every draw matches the model, and
// all ten indexes turn up at least once.
TEST_F(ServerListTest, DrawFollowsEveryRecordStaysInTheFirstTenAndSpreads) {
    const std::string path = write_work("serverlist.txt", list_text(servers_body(12)));
    std::set<int> drawn;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        seed_server_draw(seed);
        ASSERT_EQ(read_server_list_with(path, 0, 0), 1);
        EXPECT_EQ(stg.num_servers, 10);
        EXPECT_EQ(stg.sel_server, expected_draw(seed, 12));
        drawn.insert(stg.sel_server);
    }
    EXPECT_EQ(drawn.size(), 10u);
    // The eleventh and twelfth records share the spare slot; the last one stays there.
    EXPECT_EQ(servers.server_name[9], "host9");
    // Slot 10 lies past the ten counted servers. Record 11 (host10) is written there first and
    // record 12 (host11) then overwrites it.
    EXPECT_EQ(servers.server_name[10], "host11");
}

// The reader's rand() calls are detected by seeding twice. If the reader made none, the next
// rand() after reading is the first value of the seed-11 sequence.
TEST_F(ServerListTest, OneServerIsChosenWithoutDrawing) {
    seed_server_draw(11);
    const int first = std::rand();
    seed_server_draw(11);
    ASSERT_EQ(read_server_list_with(write_work("serverlist.txt", list_text(servers_body(1))), 0, 0),
              1);
    EXPECT_EQ(stg.sel_server, 0);
    EXPECT_EQ(std::rand(), first);
}

// With the third argument set, the list keeps only its first record and no index other than 0 is
// chosen, whatever the seed.
TEST_F(ServerListTest, FirstServerSwitchKeepsServerZeroOnly) {
    const std::string path = write_work("serverlist.txt", list_text(servers_body(5)));
    for (unsigned seed = 1; seed <= 20; ++seed) {
        seed_server_draw(seed);
        ASSERT_EQ(read_server_list_with(path, 0, 1), 1);
        EXPECT_EQ(stg.num_servers, 1);
        EXPECT_EQ(stg.sel_server, 0);
    }
    // An empty list stays empty.
    ASSERT_EQ(read_server_list_with(write_work("empty list", list_text("FINAL F\n")), 0, 1), 1);
    EXPECT_EQ(stg.num_servers, 0);
}

// With no seed given, the draw is seeded from the clock. The 2 ms sleep lets the clock move
// between the two seedings. Comparing four values rather than one keeps a single chance match from
// passing as a repeat.
TEST(ServerDraw, SeedsFromTheClockDifferBetweenStarts) {
    std::vector<int> a, b;
    seed_server_draw();
    for (int k = 0; k < 4; ++k)
        a.push_back(std::rand());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seed_server_draw();
    for (int k = 0; k < 4; ++k)
        b.push_back(std::rand());
    EXPECT_NE(a, b);
}
