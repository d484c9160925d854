// The manifest reader: header and line rules, histories, the comparison with the disk and the
// sums per option, the progress calls, unsafe paths, and hostile input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "manifest/directory.h"
#include "manifest/manifest_state.h"
#include "manifest/scan_record.h"
#include "manifest/sim_info.h"
#include "platform/plat_message_box.h"
#include "state/stg.h"
#include "tests/manifest/manifest_fixture.h"

#include <sys/stat.h> // mkfifo: a named pipe in place of a file

namespace {

using DirectoryTest = ManifestTest;

// Replaces every occurrence of `from` and resumes the search just past the inserted text. Turning
// "\n" into "\r\n" at index 4 therefore resumes at 6, so the "\n" it has just written is never
// matched again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

namespace fs = std::filesystem;

// A time long enough ago that a file stamped with it counts as settled.
const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

// How many files the latest comparison read, from its log line ("..., N of them read"); -1
// when there is none.
int files_read(const std::string& log) {
    // rfind picks the last "Compared " in the log, so earlier comparisons in the same log are
    // ignored. A missing line keeps `at` at npos, which gives -1.
    const size_t line = log.rfind("Compared ");
    const size_t at = line == std::string::npos ? line : log.find(", ", line);
    if (at == std::string::npos) return -1;
    // atoi reads the digits after ", " and stops at the next space, so "..., 2 of them read" gives
    // 2.
    return std::atoi(log.c_str() + at + 2);
}

// `record` as the installers before the change time was kept wrote it: version 1, each line
// without its change time, closed by a right END line.
std::string record_without_change_times(const std::string& record) {
    // The rebuilt record starts with a version-1 header and keeps the SCAN line. Its body is
    // copied from just after the original "SCAN\n".
    std::string out = "I\n1 version\nSCAN\n";
    size_t lines = 0;
    size_t at = record.find("SCAN\n") + 5;
    for (size_t eol; (eol = record.find('\n', at)) != std::string::npos; at = eol + 1) {
        std::string line = record.substr(at, eol - at);
        // The first END line ends the copy, and anything after it is dropped.
        if (line.rfind("END ", 0) == 0) break;
        // <md5> <size> <mtime> <ctime> <inode> <path>: the fourth field goes.
        size_t f = 0;
        // After three steps `f` is the start of the fourth field. For "m 5 100 200 7 T/x" it
        // points at "200", and erasing through the following space leaves "m 5 100 7 T/x".
        for (int k = 0; k < 3; ++k)
            f = line.find(' ', f) + 1;
        line.erase(f, line.find(' ', f) + 1 - f);
        out += line + "\n";
        ++lines;
    }
    // The closing line carries the body line count and the md5 of everything written before it,
    // header included, so the result is a whole record of the older format.
    return out + "END " + std::to_string(lines) + " " + md5_of(out) + "\n";
}

// Counts the versions across all histories, which bounds what any read of a manifest can have
// produced.
size_t version_count() {
    size_t n = 0;
    for (const file_history_struct& h : sim_info.files)
        n += h.versions.size();
    return n;
}

} // namespace

// The first line is judged only by its first character ("A whatever" and "It works!" both pass
// it). The second line needs a number, which may be followed by words. The third needs exactly the
// word, followed by a line end, a space or the end of the file.
TEST_F(DirectoryTest, OnlyTheOneHeaderIsAcceptedAndARejectionOverTheNetEndsTheProgram) {
    struct Case {
        const char* name;
        std::string text;
        bool exists;
        int expected;
        // A rejection does not always count as newer. "INSTALLERS" with a newer version still
        // gives 0, so the word is checked before the version is judged newer, and a cut header
        // after a newer version also gives 0.
        int verdict; // header_verdict: 1 ours, -1 a newer format, 0 no manifest at all
    } cases[] = {
        {"I, bare version", "I\n810\nINSTALLER\n", true, 1, 1},
        {"A, words after", "A whatever\n810 version\nINSTALLER and more\n", true, 1, 1},
        {"CR line ends", "I\r810\r\rINSTALLER\r", true, 1, 1},
        {"no body line end", "I\n810\nINSTALLER", true, 1, 1},
        {"missing file", "", false, 0, 0},
        {"empty file", "", true, 0, 0},
        {"leading blank", " I\n810\nINSTALLER\n", true, 0, 0},
        {"byte-order mark", "\xEF\xBB\xBFI\n810\nINSTALLER\n", true, 0, 0},
        {"server list version", "I\n820\nINSTALLER\n", true, 0, -1},
        {"newer version, words after", "A\n900 version\nINSTALLER more\n", true, 0, -1},
        {"older version", "I\n800\nINSTALLER\n", true, 0, 0},
        {"wrong word", "I\n810\nSERVERS\n", true, 0, 0},
        {"longer word", "I\n810\nINSTALLERS\n", true, 0, 0},
        {"newer, longer word", "I\n900\nINSTALLERS\n", true, 0, 0},
        {"cut after version", "I\n810\n", true, 0, 0},
        {"cut newer header", "I\n900\n", true, 0, 0},
        {"a portal's page", "<html><body>Log in to continue</body></html>\n", true, 0, 0},
        {"text starting with I", "It works!\n900 ways\nINSTALLER\n", true, 0, -1},
        {"version not a number", "I\n9x0\nINSTALLER\n", true, 0, 0},
        {"binary", std::string("\x00\x01\xff\x7f", 4), true, 0, 0},
    };
    // Every case runs once read from a DVD and once over the net, because only the net read reacts
    // to a rejection.
    for (const Case& c : cases) {
        for (int net : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (net ? " (net)" : " (DVD)"));
            // SetUp and TearDown are called by hand around each sub-case so that app_done, the
            // step, the message boxes and the URLs seen start empty every time.
            SetUp();
            const std::string path = work_.file("directory.txt");
            // Removing the file first makes "missing file" truly missing, whatever an earlier
            // sub-case wrote.
            std::remove(path.c_str());
            if (c.exists) write_work("directory.txt", c.text);

            // header_verdict takes the expected version and word as arguments and does not depend
            // on the net flag.
            EXPECT_EQ(header_verdict(path, 810, "INSTALLER"), c.verdict);
            EXPECT_EQ(read_directory(path, net), c.expected);
            // Only a rejected manifest read over the net shows a message box, opens one URL, sets
            // app_done and moves the step to finished. A rejected DVD read leaves the step at
            // choosing and shows nothing.
            const bool notice = c.expected == 0 && net == 1;
            EXPECT_EQ(core.app_done, notice ? 1 : 0);
            EXPECT_EQ(stg.step, notice ? step_finished : step_choosing);
            ASSERT_EQ(plat_recorded_message_boxes().size(), notice ? 1u : 0u);
            ASSERT_EQ(hooks_seen.urls.size(), notice ? 1u : 0u);
            if (notice) {
                EXPECT_NE(plat_recorded_message_boxes()[0].find("newer than I can understand!"),
                          std::string::npos);
                EXPECT_EQ(hooks_seen.urls[0].rfind("http://", 0), 0u);
                EXPECT_EQ(hooks_seen.urls[0].substr(hooks_seen.urls[0].size() - 10), "/demo.html");
            }
            TearDown();
        }
    }
}

// A body line counts only if it starts, after any leading blanks, with DIR or FILE followed by a
// blank. Other lines, the bare "DIR" and "FILE" lines and "FILEX" give no entry. A bare "DIR" also
// keeps the current prefix, as SIG2 still lands under Tree/Resources.
TEST_F(DirectoryTest, BodyLinesGiveTheirEntriesWhateverTheLineEnds) {
    const std::string body = "DIR Tree:Resources:\n"
                             "FILE 0 0 82002 12 40 SIG1 plugins:readme.txt\n"
                             "this line is a comment, skipped whole\n"
                             "\n"
                             "DIR\n"
                             "FILE\n"
                             "FILEX 1 1 1 1 1 SIGX not:an:entry\n"
                             "   FILE\t5 2 82002 300 900 SIG2 sounds:engine one.wav  \n"
                             "FILE 9 -1 7 1 2 SIG3 a\\b/c\n"
                             "DIR   Other/\n"
                             "FILE 3 7 1 1 1 SIG4 x:y\n"
                             "FILE 0 0 1 0 0 GONE sounds\\old.wav\n";
    // The fields run use, os, version, download size, disk size, signature and path. use_dvd and
    // use_net differ because a use of 0 reads as 5 over the net.
    struct Expect {
        int use_dvd, use_net, os, version;
        float down, disk;
        const char* sig;
        const char* path;
    } expected[] = {
        {0, 5, 0, 82002, 12, 40, "SIG1", "Tree/Resources/plugins/readme.txt"},
        {5, 5, 2, 82002, 300, 900, "SIG2", "Tree/Resources/sounds/engine one.wav  "},
        // The character at index 1 of each converted piece keeps its form.
        {6, 6, 0, 7, 1, 2, "SIG3", "Tree/Resources/a\\b/c"},
        {3, 3, 3, 1, 1, 1, "SIG4", "Other/x:y"},
        {0, 5, 0, 1, 0, 0, "GONE", "Other/sounds/old.wav"},
    };
    // Only the body's line ends are swapped, and CR alone must split lines just as LF and CRLF do.
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        for (int net : {0, 1}) {
            // eol[1] is nonzero only for "\r\n", which tells CRLF from a lone CR.
            SCOPED_TRACE(std::string(eol == std::string("\n") ? "LF"
                                     : eol[1]                 ? "CRLF"
                                                              : "CR") +
                         (net ? " net" : " DVD"));
            SetUp();
            const std::string path =
                write_work("directory.txt", manifest_text(replace_all(body, "\n", eol)));
            ASSERT_EQ(read_directory(path, net), 1);
            // Twelve body lines yield five entries, each its own history of one version.
            ASSERT_EQ(sim_info.files.size(), std::size(expected));
            for (size_t k = 0; k < std::size(expected); ++k) {
                const Expect& e = expected[k];
                SCOPED_TRACE(e.path);
                ASSERT_EQ(sim_info.files[k].versions.size(), 1u);
                const file_version_struct& v = sim_info.files[k].versions[0];
                EXPECT_EQ(v.use_type, net ? e.use_net : e.use_dvd);
                EXPECT_EQ(v.os_type, e.os);
                EXPECT_EQ(v.version_num, e.version);
                EXPECT_EQ(v.down_size, e.down);
                EXPECT_EQ(v.disk_size, e.disk);
                EXPECT_EQ(v.sig_want, e.sig);
                EXPECT_EQ(v.path, e.path);
            }
            TearDown();
        }
    }
}

// Versions 1, 2 and 3 of T/a.txt are consecutive and form one history. The later T/a.txt line
// comes after T/b.txt, so it is a third history.
TEST_F(DirectoryTest, ConsecutiveLinesOfOnePathFormOneHistoryAndOnlyItsLastIsCompared) {
    write_work("unused", "");
    dest_.write("a.txt", "three");
    const std::string path =
        write_work("directory.txt", manifest_text("FILE 0 0 1 1 1 " + md5_of("one") +
                                                  " T/a.txt\n"
                                                  "FILE 0 0 2 1 1 " +
                                                  md5_of("two") +
                                                  " T/a.txt\n"
                                                  "FILE 0 0 3 1 1 " +
                                                  md5_of("three") +
                                                  " T/a.txt\n"
                                                  "FILE 0 0 1 1 1 SIGB T/b.txt\n"
                                                  "FILE 0 0 4 1 1 SIGA T/a.txt\n"));
    ASSERT_EQ(read_directory(path, 0), 1);
    ASSERT_EQ(sim_info.files.size(), 3u);
    const auto& a = sim_info.files[0].versions;
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].version_num, 1);
    EXPECT_EQ(a[2].version_num, 3);
    // Earlier versions of a history are not compared with the disk, so their sig_have stays empty.
    EXPECT_EQ(a[0].sig_have, "");
    EXPECT_EQ(a[1].sig_have, "");
    // The last version gets the md5 of the file on disk. on_disk is 1 because that md5 equals its
    // sig_want.
    EXPECT_EQ(a[2].sig_have, md5_of("three"));
    EXPECT_EQ(a[2].on_disk, 1);
    EXPECT_EQ(sim_info.files[1].versions.size(), 1u);
    // The same path after another one starts a second history.
    ASSERT_EQ(sim_info.files[2].versions.size(), 1u);
    // The second history of a.txt reads the same file, but SIGA does not match, so on_disk is 0.
    EXPECT_EQ(sim_info.files[2].versions[0].sig_have, md5_of("three"));
    EXPECT_EQ(sim_info.files[2].versions[0].on_disk, 0);
}

// Each entry is compared with the destination, and the sizes of entries that are missing or wrong
// are added to the row their use selects. Entries for another os, GONE entries and the .dsf entry
// add to no row in these traces.
TEST_F(DirectoryTest, ComparisonSetsSignaturesAndSumsWhatIsMissingPerOption) {
    dest_.write("cur.txt", "current");
    dest_.write("stale.txt", "old");
    dest_.write("empty.txt", "");
    dest_.write("gone.txt", "still here");
    dest_.write("sub/mac.txt", "old");
    const std::string body =
        "FILE 0 0 1 1 2 " + md5_of("current") + " T/cur.txt\n" + "FILE 0 0 1 10 20 " +
        md5_of("new") + " T/stale.txt\n" + "FILE 3 0 1 5 7 " + md5_of("x") + " T/missing.txt\n" +
        "FILE 4 0 1 3 4 " + md5_of("x") + " T/empty.txt\n" +
        "FILE 2 0 1 100 100 GONE T/gone.txt\n" + "FILE 1 0 1 50 60 " + md5_of("x") +
        " T/+45-118.dsf\n" + "FILE 2 1 1 70 80 " + md5_of("new") + " T/sub/mac.txt\n" +
        "FILE 2 3 1 6 9 " + md5_of("new") + " T/sub/linux.txt\n";
    const std::string path = write_work("directory.txt", manifest_text(body));

    struct Expect {
        const char* path;
        const char* sig_have;
        int on_disk;
    } files[] = {
        {"T/cur.txt", nullptr, 1},     {"T/stale.txt", nullptr, 0},    {"T/missing.txt", "NONE", 0},
        {"T/empty.txt", "NONE", 0},    {"T/gone.txt", nullptr, 0},     {"T/+45-118.dsf", "NONE", 0},
        {"T/sub/mac.txt", nullptr, 0}, {"T/sub/linux.txt", "NONE", 0},
    };
    struct Row {
        int avail;
        float down, disk;
    };
    // Rows start at 100 so that the clearing of the sums shows; row 6 was available before.
    const Row dvd[7] = {{1, 10, 20}, {0, 0, 0},     {1, 6, 9}, {1, 5, 7},
                        {1, 3, 4},   {0, 100, 100}, {1, 0, 0}};
    // Over the net, rows 2 to 4 add onto the 100 already there (106/109 from linux). Row 5 is
    // cleared and takes stale's 10/20, because use 0 reads as 5. Rows 0 and 1 are left unavailable
    // at 100.
    const Row net[7] = {{0, 100, 100}, {0, 100, 100}, {1, 106, 109}, {1, 105, 107},
                        {1, 103, 104}, {1, 10, 20},   {1, 100, 100}};
    for (int n : {0, 1}) {
        SCOPED_TRACE(n ? "net" : "DVD");
        SetUp();
        stg.download_os = os_linux;
        for (ins_optn_struct& row : ins_optn)
            row.down_req = row.disk_req = 100;
        // Row 6 is made available beforehand to show that DVD mode zeroes its sums without taking
        // the availability away.
        ins_optn[6].opt_avail = 1;
        // An unpacking file left by a killed run goes; a hidden file of the user's stays.
        dest_.write("sub/.corvale-unzip-7.tmp", "partial");
        dest_.write("sub/.corvale-unzip-mine.tmp", "the user's");
        ASSERT_EQ(read_directory(path, n), 1);
        EXPECT_FALSE(std::filesystem::exists(dest_.file("sub/.corvale-unzip-7.tmp")));
        EXPECT_TRUE(std::filesystem::exists(dest_.file("sub/.corvale-unzip-mine.tmp")));
        ASSERT_EQ(sim_info.files.size(), std::size(files));
        for (size_t k = 0; k < std::size(files); ++k) {
            SCOPED_TRACE(files[k].path);
            const file_version_struct& v = sim_info.files[k].versions.back();
            EXPECT_EQ(v.path, files[k].path);
            if (files[k].sig_have != nullptr) {
                EXPECT_EQ(v.sig_have, files[k].sig_have);
            }
            EXPECT_EQ(v.on_disk, files[k].on_disk);
        }
        EXPECT_EQ(sim_info.files[1].versions[0].sig_have, md5_of("old"));
        // A GONE entry still records the signature of what is on disk, yet on_disk stays 0.
        EXPECT_EQ(sim_info.files[4].versions[0].sig_have, md5_of("still here"));
        for (int r = 0; r < 7; ++r) {
            SCOPED_TRACE("row " + std::to_string(r));
            const Row& e = n ? net[r] : dvd[r];
            EXPECT_EQ(ins_optn[r].opt_avail, e.avail);
            EXPECT_EQ(ins_optn[r].down_req, e.down);
            EXPECT_EQ(ins_optn[r].disk_req, e.disk);
        }
        // The expectation is exactly one wrl update after a DVD comparison and none after a net
        // comparison.
        EXPECT_EQ(hooks_seen.wrl_updates, n ? 0 : 1);
        TearDown();
    }
}

// Below 200 entries every entry redraws the box. From 200 up the step is entries/100 (200→2,
// 250→2, 1000→10), so 250 entries give 125 calls at 0, 2, …, 248.
TEST_F(DirectoryTest, ProgressBoxIsDrawnAboutAHundredTimes) {
    struct Case {
        int entries;
        int every;
    } cases[] = {{0, 1}, {1, 1}, {50, 1}, {199, 1}, {200, 2}, {250, 2}, {1000, 10}};
    for (const Case& c : cases) {
        for (int net : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.entries) + (net ? " net" : " DVD"));
            SetUp();
            std::string body;
            for (int k = 0; k < c.entries; ++k)
                body += "FILE 0 0 1 1 1 SIG T/f" + std::to_string(k) + "\n";
            ASSERT_EQ(read_directory(write_work("directory.txt", manifest_text(body)), net), 1);
            std::vector<float> expected_cur;
            // The expected cur values run from 0 in steps of `every` while below `entries`, so an
            // empty body expects no progress call at all.
            for (int j = 0; j < c.entries; j += c.every)
                expected_cur.push_back(float(j));
            ASSERT_EQ(hooks_seen.progress.size(), expected_cur.size());
            for (size_t k = 0; k < expected_cur.size(); ++k) {
                const progress_call& p = hooks_seen.progress[k];
                EXPECT_EQ(p.net, net);
                EXPECT_EQ(p.lo, 0.0f);
                // Each call spans 0 to the entry count, so the box shows a fraction of the whole
                // manifest.
                EXPECT_EQ(p.hi, float(c.entries));
                EXPECT_EQ(p.cur, expected_cur[k]);
            }
            TearDown();
        }
    }
}

// An entry is dropped if its joined path, once the first component is trimmed, is empty, absolute
// or has a ".." component outside the first one. "...", "..x" and a name with no separator are
// kept.
TEST_F(DirectoryTest, EntriesWithUnsafePathsAreDroppedWithOneLogLineEach) {
    struct Case {
        const char* dir;       // DIR line before the entry
        const char* file_path; // as written after the signature
        bool kept;
        const char* stored = ""; // the entry's path when kept
    } cases[] = {
        {"", "T/ok.txt", true, "T/ok.txt"},
        {"", "T/...", true, "T/..."},
        {"", "T/..x", true, "T/..x"},
        {"", "single", true, "single"}, // no separator: left whole
        {"", "T:..:x", true, "T:../x"}, // ".." stays in the first component, never used on disk
        {"", "T/", false},              // nothing left
        {"", "T/sub/../../x", false},
        {"", "T:a:..:..:x", false}, // ":" form
        {"T/", "a:..", false},      // ":" kept at index 1, still a separator on disk
        {"T/", "a\\..", false},     // "\" form
        {"", "..", false},
        {"", "T//etc/passwd", false}, // absolute once trimmed
        {"T/", "", false},            // empty
    };
    std::string body;
    for (const Case& c : cases)
        body += std::string("DIR ") + c.dir + "\nFILE 0 0 1 5 5 SIG " + c.file_path + "\n";
    // This clears the prefix so the history lines below are read without the last case's "T/".
    body += "DIR \n";
    // A dropped line between two lines of one path does not split its history.
    body += "FILE 0 0 1 5 5 SIG1 T/h.txt\nFILE 0 0 1 5 5 SIG T/../h.txt\nFILE 0 0 2 5 5 SIG2 "
            "T/h.txt\n";
    // A dropped history of three lines is logged once.
    body += "FILE 0 0 1 5 5 S T/../y\nFILE 0 0 2 5 5 S T/../y\nFILE 0 0 3 5 5 S T/../y\n";
    ASSERT_EQ(read_directory(write_work("directory.txt", manifest_text(body)), 0), 1);

    // The first version of each kept history gives the stored path, in manifest order.
    std::vector<std::string> kept;
    for (const file_history_struct& h : sim_info.files)
        kept.push_back(h.versions[0].path);
    std::vector<std::string> expected_kept;
    size_t dropped = 0;
    for (const Case& c : cases) {
        if (c.kept) {
            expected_kept.push_back(c.stored);
        } else {
            ++dropped;
        }
    }
    expected_kept.push_back("T/h.txt");
    EXPECT_EQ(kept, expected_kept);
    // The dropped T/../h.txt line sits between the two T/h.txt lines, yet they stay one history of
    // two versions.
    EXPECT_EQ(sim_info.files.back().versions.size(), 2u);
    // Only the kept entries are counted, each a missing file of 5 kilobytes.
    EXPECT_EQ(ins_optn[0].down_req, 5.0f * float(expected_kept.size()));

    const std::string log = log_text();
    size_t lines = 0;
    for (size_t at = log.find("unsafe path"); at != std::string::npos;
         at = log.find("unsafe path", at + 1))
        ++lines;
    // There is one "unsafe path" line per dropped case, one for the lone bad line inside h's
    // history, and one for the whole three-line T/../y history.
    EXPECT_EQ(lines, dropped + 2) << log;
    EXPECT_NE(log.find("unsafe path: T/sub/../../x\n"), std::string::npos) << log;
}

// A DIR prefix or a file path of 500 characters, or a manifest path that long, ends the process
// with code 3 rather than being truncated. EXPECT_EXIT runs each call in a child process.
TEST_F(DirectoryTest, PathsOfFiveHundredCharactersOrMoreAreFatal) {
    const std::string long_piece(500, 'p');
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"DIR prefix", "DIR " + long_piece + "\n"},
        {"FILE path", "FILE 0 0 1 1 1 SIG " + long_piece + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_work("directory.txt", manifest_text(c.body));
        EXPECT_EXIT(read_directory(path, 1), testing::ExitedWithCode(3), "");
    }
    EXPECT_EXIT(read_directory(work_.path() + std::string(500, 'd'), 1), testing::ExitedWithCode(3),
                "");
}

// Every prefix of the text, from empty to whole, is read in turn without resetting the fixture.
// The bound of 4 versions would break if a read added to the results of the one before.
TEST_F(DirectoryTest, EveryTruncationOfAManifestReadsSafely) {
    const std::string text =
        manifest_text("DIR Tree:Resources:\nFILE 0 0 82002 12 40 SIG1 plugins:readme.txt\n"
                      "comment\nFILE 5 2 82002 300 900 SIG2 sounds:engine one.wav\n"
                      "FILE 5 2 82002 300 900 SIG2 sounds:engine one.wav\n"
                      "FILE 5 2 82002 0 0 GONE sounds:old.wav\n");
    for (size_t len = 0; len <= text.size(); ++len) {
        SCOPED_TRACE(len);
        const std::string path = write_work("directory.txt", text.substr(0, len));
        const int ok = read_directory(path, 0);
        EXPECT_LE(version_count(), 4u);
        if (len == text.size()) {
            EXPECT_EQ(ok, 1);
            // The full text gives readme, a two-version history for the repeated engine line and
            // the GONE old.wav entry: 4 versions in 3 histories.
            EXPECT_EQ(version_count(), 4u);
            EXPECT_EQ(sim_info.files.size(), 3u);
        }
    }
}

// The quick re-scan: after a first comparison the destination holds a scan record; then one
// change is made behind its back. The quick comparison, a --verify comparison, and a quick one
// after that must find what each row says. "target" starts as "old-content" and becomes
// "new-content" (the same size) unless the row says otherwise; "other" never changes.
TEST_F(DirectoryTest, QuickComparisonReadsOnlyFilesChangedBehindTheRecord) {
    // Both files are listed with the "before" signatures, so the target is on disk only while it
    // still holds old-content.
    const std::string before = "old-content", after = "new-content";
    const std::string manifest = write_work(
        "directory.txt", manifest_text("FILE 0 0 1 1 1 " + md5_of(before) + " T/sub/target\n" +
                                       "FILE 0 0 1 1 1 " + md5_of("other") + " T/other\n"));
    enum found { old_one, new_one, longer, none };
    struct Case {
        const char* name;
        std::function<void(const std::string& dest)> change;
        found quick;      // what the quick comparison finds in the target
        int quick_read;   // files it reads
        found truth;      // what --verify finds
        int settled_read; // files the quick comparison after --verify reads
    };
    auto rewrite = [](const std::string& path, const std::string& bytes) {
        // Truncating in place keeps the file's inode, so only size, times or content can show the
        // change.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; // same inode
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, old_one, 0, old_one, 0},
        // The change time moves with the write, whatever the modification time is set to.
        {"content changed in place, time put back (touch -d)",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
         },
         new_one, 1, new_one, 0},
        {"size changed, time kept",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after + "!");
             fs::last_write_time(d + "sub/target", long_ago);
         },
         longer, 1, longer, 0},
        {"time changed, size and inode kept",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago + std::chrono::nanoseconds(1));
         },
         new_one, 1, new_one, 0},
        {"replaced by another file: inode changed, size and time kept",
         [&](const std::string& d) {
             rewrite(d + "sub/replacement", after);
             fs::last_write_time(d + "sub/replacement", long_ago);
             fs::rename(d + "sub/replacement", d + "sub/target");
         },
         new_one, 1, new_one, 0},
        // A stamp is trusted once the file system's clock has surely ticked past it: after
        // 3 s where stamps are whole seconds (or coarser), after 100 ms where they are finer.
        {"changed a moment ago (stamped ahead of our clock): read until its time is settled",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target",
                                 fs::file_time_type::clock::now() + std::chrono::minutes(1));
         },
         new_one, 1, new_one, 1},
        {"changed within the second, on a file system of whole seconds: read until settled",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target",
                                 std::chrono::floor<std::chrono::seconds>(
                                     fs::file_time_type::clock::now()));
         },
         new_one, 1, new_one, 1},
        {"changed a second ago, on a file system of fine stamps: settled",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", fs::file_time_type::clock::now() -
                                                       std::chrono::seconds(1) +
                                                       std::chrono::nanoseconds(1234));
         },
         new_one, 1, new_one, 0},
        {"deleted", [](const std::string& d) { fs::remove(d + "sub/target"); }, none, 0, none, 0},
        {"replaced by a named pipe, never opened",
         [](const std::string& d) {
             fs::remove(d + "sub/target");
             ASSERT_EQ(mkfifo((d + "sub/target").c_str(), 0600), 0);
         },
         none, 0, none, 0},
        // A record that cannot be trusted means reading every file: the change the stamps
        // cannot show is found at once.
        {"record cut",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
             fs::resize_file(d + ".corvale-scan", fs::file_size(d + ".corvale-scan") - 10);
         },
         new_one, 2, new_one, 0},
        {"record of a later format",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
             std::string text = read_file_bytes(d + ".corvale-scan");
             rewrite(d + ".corvale-scan", replace_all(text, "\n2 version\n", "\n3 version\n"));
         },
         new_one, 2, new_one, 0},
        {"whole record of the earlier format, without change times",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
             rewrite(d + ".corvale-scan",
                     record_without_change_times(read_file_bytes(d + ".corvale-scan")));
         },
         new_one, 2, new_one, 0},
        {"record with a recorded signature edited",
         [&](const std::string& d) {
             std::string text = read_file_bytes(d + ".corvale-scan");
             rewrite(d + ".corvale-scan", replace_all(text, md5_of(before), md5_of(after)));
         },
         old_one, 2, old_one, 0},
        {"record that is someone else's file",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
             rewrite(d + ".corvale-scan", "I\n82011 version\n_stream_count 2\n");
         },
         new_one, 2, new_one, 0},
        // Unreadable as a file, and it cannot be replaced either: every comparison reads all.
        {"record is a folder",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
             fs::remove(d + ".corvale-scan");
             fs::create_directory(d + ".corvale-scan");
         },
         new_one, 2, new_one, 2},
        {"check every file (preference)",
         [&](const std::string& d) {
             rewrite(d + "sub/target", after);
             fs::last_write_time(d + "sub/target", long_ago);
             stg.check_every_file = 1;
         },
         new_one, 2, new_one, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Each case gets its own destination folder, numbered by its index, so one case's record,
        // pipe or folder never meets the next.
        io.paths.dest_dir_path = dest_.path() + std::to_string(&c - cases) + "/";
        const std::string dest = io.paths.dest_dir_path;
        // The suffix past dest_.path() (for example "3/") lets the fixture's writer place files in
        // this case's folder.
        dest_.write(dest.substr(dest_.path().size()) + "sub/target", before);
        dest_.write(dest.substr(dest_.path().size()) + "other", "other");
        // Old stamps make both files settled, so the record written by the first comparison can
        // vouch for them.
        for (const char* f : {"sub/target", "other"})
            fs::last_write_time(dest + f, long_ago);

        // The first comparison has no record and reads both files. It leaves the record behind,
        // and the second comparison reads nothing.
        ASSERT_EQ(read_directory(manifest, 1), 1);
        EXPECT_EQ(files_read(log_text()), 2);
        ASSERT_TRUE(fs::is_regular_file(dest + ".corvale-scan"));
        ASSERT_EQ(read_directory(manifest, 1), 1);
        EXPECT_EQ(files_read(log_text()), 0) << "an untouched tree is not read again";

        c.change(dest);
        auto expect = [&](found f, const char* when) {
            SCOPED_TRACE(when);
            const file_version_struct& target = sim_info.files[0].versions.back();
            const file_version_struct& other = sim_info.files[1].versions.back();
            const std::string sig = f == old_one   ? md5_of(before)
                                    : f == new_one ? md5_of(after)
                                    : f == longer  ? md5_of(after + "!")
                                                   : std::string("NONE");
            EXPECT_EQ(target.sig_have, sig);
            EXPECT_EQ(target.on_disk, f == old_one ? 1 : 0);
            EXPECT_EQ(other.sig_have, md5_of("other"));
            EXPECT_EQ(other.on_disk, 1);
        };
        ASSERT_EQ(read_directory(manifest, 1), 1);
        expect(c.quick, "quick");
        EXPECT_EQ(files_read(log_text()), c.quick_read);

        // The flag is cleared right after the --verify pass so that the last pass is a quick one
        // again.
        mfst.options.verify_every_file = true;
        ASSERT_EQ(read_directory(manifest, 1), 1);
        mfst.options.verify_every_file = false;
        expect(c.truth, "--verify");
        // A --verify pass reads every file present. It reads 1 when the target is deleted or
        // became a pipe, since the pipe is never opened.
        EXPECT_EQ(files_read(log_text()), c.truth == none ? 1 : 2);

        ASSERT_EQ(read_directory(manifest, 1), 1);
        expect(c.truth, "quick after --verify");
        // A recent stamp is not yet trusted after --verify, so it is read once more. A folder in
        // place of the record, or the preference, makes every pass read both files.
        EXPECT_EQ(files_read(log_text()), c.settled_read);
        EXPECT_TRUE(plat_recorded_message_boxes().empty());
        TearDown();
    }
}

// Every shorter prefix of a valid record, and every copy with one byte's 0x04 bit flipped, must be
// rejected in full, so a damaged record never vouches for a file.
TEST_F(DirectoryTest, EveryCutOrFlippedByteOfTheRecordMeansReadingEveryFile) {
    const std::string manifest = write_work(
        "directory.txt", manifest_text("FILE 0 0 1 1 1 " + md5_of("a") + " T/a\n" +
                                       "FILE 0 0 1 1 1 " + md5_of("b b") + " T/dir/b b\n"));
    dest_.write("a", "a");
    dest_.write("dir/b b", "b b");
    // The record holds only files with settled stamps, so the long-ago times are what let the
    // second read skip both files.
    for (const char* f : {"a", "dir/b b"})
        fs::last_write_time(dest_.file(f), long_ago);
    ASSERT_EQ(read_directory(manifest, 0), 1);
    const std::string record = read_file_bytes(dest_.file(".corvale-scan"));
    ASSERT_GT(record.size(), 100u);
    ASSERT_EQ(read_directory(manifest, 0), 1);
    ASSERT_EQ(files_read(log_text()), 0);

    auto expect_full = [&](const std::string& bytes) {
        { std::ofstream(dest_.file(".corvale-scan"), std::ios::binary | std::ios::trunc) << bytes; }
        ASSERT_EQ(read_directory(manifest, 0), 1);
        EXPECT_EQ(files_read(log_text()), 2);
        EXPECT_EQ(sim_info.files[1].versions.back().on_disk, 1);
        // The full comparison has put a whole record back.
        EXPECT_EQ(read_file_bytes(dest_.file(".corvale-scan")), record);
    };
    for (size_t len = 0; len < record.size(); ++len) {
        SCOPED_TRACE("cut to " + std::to_string(len));
        expect_full(record.substr(0, len));
    }
    for (size_t at = 0; at < record.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at) + " flipped");
        std::string bytes = record;
        // XOR with 0x04 changes exactly one bit of the byte.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
        expect_full(bytes);
    }
}

TEST_F(DirectoryTest, AnInstallPassLeavesARecordOfWhatItInstalledAndOfWhatItLeftAlone) {
    const std::string manifest = write_work(
        "directory.txt",
        manifest_text("FILE 0 0 1 1 1 " + md5_of("v2") + " T/installed\n" + "FILE 0 0 1 1 1 " +
                      md5_of("same") + " T/current\n" + "FILE 0 0 1 1 1 " + md5_of("v2") +
                      " T/edited\n" + "FILE 0 0 1 1 1 " + md5_of("v2") + " T/fresh\n"));
    for (const char* f : {"installed", "current", "edited"})
        dest_.write(f, f == std::string("current") ? "same" : "v1");
    for (const char* f : {"installed", "current", "edited"})
        fs::last_write_time(dest_.file(f), long_ago);
    ASSERT_EQ(read_directory(manifest, 1), 1);
    // With the record removed, save_scan_record must build a record from the pass's comparison and
    // the on_disk flags alone.
    fs::remove(dest_.file(".corvale-scan"));

    // The pass installs "installed" and "fresh" (the unpacker writes a new file and sets
    // on_disk); "edited" is changed by its user meanwhile, keeping its time.
    for (const char* f : {"installed", "fresh"}) {
        // Writing to a temporary file and renaming it gives a new inode, as an unpacker writing a
        // fresh file would.
        dest_.write(std::string(f) + ".tmp", "v2");
        fs::last_write_time(dest_.file(std::string(f) + ".tmp"), long_ago);
        fs::rename(dest_.file(std::string(f) + ".tmp"), dest_.file(f));
    }
    // on_disk is set by hand for "installed" and "fresh", the two histories the pass wrote.
    sim_info.files[0].versions.back().on_disk = 1;
    sim_info.files[3].versions.back().on_disk = 1;
    dest_.write("edited.tmp", "v3");
    fs::last_write_time(dest_.file("edited.tmp"), long_ago);
    // "edited" gets a new inode and content but keeps its old time, so only its identity shows the
    // change.
    fs::rename(dest_.file("edited.tmp"), dest_.file("edited"));
    EXPECT_EQ(save_scan_record(), 0);

    ASSERT_EQ(read_directory(manifest, 1), 1);
    // Only "edited" is read. "installed" and "fresh" are taken from the record as v2, and
    // "current" as unchanged.
    EXPECT_EQ(files_read(log_text()), 1) << "only the file changed after the comparison is read";
    const char* expected[] = {"v2", "same", "v3", "v2"};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(sim_info.files[k].versions.back().path);
        EXPECT_EQ(sim_info.files[k].versions.back().sig_have, md5_of(expected[k]));
    }
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

// Everything up to and including the first "/" or ":" separator is removed, and a ":" at index 1
// does not count. So "a:b/c" loses "a:b/" and gives "c", "/abs" loses an empty component, and
// "single" has no separator to remove.
TEST(TrimDestFolder, RemovesTheFirstComponentOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Tree/a/b.txt", "a/b.txt"},
                 {"Tree/", ""},
                 {"single", "single"},
                 {"/abs", "abs"},
                 {"", ""},
                 {"a:b/c", "c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        trim_dest_folder(s);
        EXPECT_EQ(s, c.out);
    }
}
