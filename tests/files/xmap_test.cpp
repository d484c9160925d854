// The mapped text scanner on real files: mapping and its failures, the header check and the
// TXT_ operations. The operations run on data that ends right in front of an unreadable page,
// so a read past mEnd faults instead of passing unnoticed.
#include "files/xmap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>        // open for the guarded mapping
#include <sys/mman.h>     // a file mapped in front of an unreadable page
#include <sys/resource.h> // RLIMIT_AS, to make a view fail
#include <unistd.h>       // sysconf, chdir

#include "log/hl_log.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "tests/support/temp_dir.h"

namespace {

// Version list handed to check_file: the header tests get 810 and 900 back and 0 for 811, so only
// listed versions are accepted.
const int kVersions[] = {810, 900, 0};

// A file of whole pages whose last bytes are `bytes`, mapped directly in front of a reserved
// page that cannot be read. A scanner attached to it sees only `bytes`.
class GuardedFile {
  public:
    // The file is padded with '#' to whole pages, so the data ends exactly on a page boundary.
    // Take a 4096-byte page: 5 bytes give size_ 4096 and pad_ 4091, while 4096 bytes give size_
    // 8192 and pad_ 4096, so pad_ is never 0. An empty string gives one page of padding.
    GuardedFile(const TempDir& dir, const std::string& bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() / page_ + 1) * page_;
        pad_ = size_ - bytes.size();
        const std::string path = dir.write("guarded.dat", std::string(pad_, '#') + bytes);
        // The whole span, file pages plus one guard page, is reserved as unreadable first. The
        // guard page then sits right after the file and nothing else can be placed there.
        void* area = mmap(nullptr, size_ + page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::runtime_error("cannot reserve the guarded area");
        base_ = static_cast<char*>(area);
        const int fd = open(path.c_str(), O_RDONLY);
        // MAP_FIXED lays the file over the first size_ bytes of the reservation and leaves the
        // last page unreadable. Because the file is whole pages long, no zero-filled page tail
        // lies between the data and the guard.
        const bool mapped =
            fd >= 0 && mmap(base_, size_, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) != MAP_FAILED;
        // The mapping stays valid after the descriptor is closed.
        if (fd >= 0) close(fd);
        if (!mapped) throw std::runtime_error("cannot map the guarded file");
    }
    // Unmaps the file pages and the guard page together.
    ~GuardedFile() { munmap(base_, size_ + page_); }
    // A copy would unmap the same area a second time.
    GuardedFile(const GuardedFile&) = delete;
    GuardedFile& operator=(const GuardedFile&) = delete;

    // Points the scanner at the data alone, past the padding. mEnd is then the first byte of the
    // guard page, so a read at or past mEnd faults.
    void attach(xmap_class& x) const {
        x.mBegin = x.mCrt = base_ + pad_;
        x.mEnd = base_ + size_;
    }

  private:
    size_t page_ = 0, size_ = 0, pad_ = 0;
    char* base_ = nullptr;
};

// The marker stands in for an unmapped scanner, so a failed expectation shows that case instead of
// an empty string.
std::string mapped_bytes(const xmap_class& x) {
    return x.mBegin ? std::string(x.mBegin, x.mEnd) : std::string("<nothing mapped>");
}

TEST(XmapRetry, MapsTheWholeFileUnderAnySeparator) {
    TempDir dir("xmap");
    dir.write("data/list.txt", "I\n810\n");
    dir.write("empty.txt", "");
    struct Case {
        const char* name;
        std::string path;
        const char* want; // null: nothing mapped
    } cases[] = {
        {"slashes", dir.file("data/list.txt"), "I\n810\n"},
        {"colons", dir.file("data:list.txt"), "I\n810\n"},
        {"backslashes", dir.file("data\\list.txt"), "I\n810\n"},
        {"missing file", dir.file("data:none.txt"), nullptr},
        {"empty file", dir.file("empty.txt"), nullptr},
        {"folder", dir.file("data:"), nullptr},
    };
    // Every path must map the same file as the slash form. Anything that cannot be mapped leaves
    // both ends null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xmap_class x(c.path);
        if (c.want == nullptr) {
            EXPECT_EQ(x.mBegin, nullptr);
            EXPECT_EQ(x.mEnd, nullptr);
            // check_file on a scanner that holds nothing returns 0.
            EXPECT_EQ(x.check_file(10001, kVersions, nullptr, nullptr), 0);
        } else {
            EXPECT_EQ(mapped_bytes(x), c.want);
            EXPECT_EQ(x.mCrt, x.mBegin);
        }
    }
}

TEST(XmapRetry, ReplacesWhatItHeld) {
    TempDir dir("xmap");
    const std::string first = dir.write("first.txt", "one");
    const std::string second = dir.write("second.txt", "two two");
    xmap_class x(first);
    // Moves the cursor off the first byte, so the check below shows that retry puts it back at the
    // start.
    x.TXT_str_scan_space(nullptr);
    EXPECT_EQ(x.retry(second), x.mBegin);
    EXPECT_EQ(mapped_bytes(x), "two two");
    EXPECT_EQ(x.mCrt, x.mBegin);
    // A failed retry clears the cursor and the end as well as the beginning.
    EXPECT_EQ(x.retry(dir.file("gone.txt")), nullptr);
    EXPECT_EQ(x.mCrt, nullptr);
    EXPECT_EQ(x.mEnd, nullptr);

    xmap_class unnamed("");
    EXPECT_EQ(unnamed.mBegin, nullptr);
}

// Only the colon at index 1 is kept, so "x:y:z.txt" opens x:y/z.txt. The name is relative, which
// is why the test changes into the temporary folder.
TEST(XmapRetry, KeepsTheCharacterAtIndexOne) {
    TempDir dir("xmap");
    dir.write("x:y/z.txt", "kept");
    const std::string here = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    xmap_class x("x:y:z.txt");
    // The bytes are read before the working folder is restored. The assertion on the way back
    // returns early on failure, so the check comes last.
    const std::string got = mapped_bytes(x);
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(got, "kept");
}

// 499 characters are accepted and merely fail to open, while 500 end the program with code 3.
TEST(XmapRetryDeathTest, PathOf500CharactersIsFatal) {
    const std::string longest(499, 'p');
    xmap_class x(longest); // too long a name for the system, not for the scanner
    EXPECT_EQ(x.mBegin, nullptr);
    EXPECT_EXIT(xmap_class(longest + "p"), testing::ExitedWithCode(3), "");
}

// A view that cannot be mapped is told in a logged alert, and the scanner stays empty.
TEST(XmapRetryDeathTest, FailedViewIsAlertedAndLogged) {
    // The file is grown to 256 MiB, far more than the address-space cap set in the child leaves
    // room for.
    TempDir dir("xmap");
    const std::string big = dir.file("sub/big.dat");
    std::filesystem::create_directories(dir.file("sub"));
    dir.write("sub/big.dat", "x");
    std::filesystem::resize_file(big, 256u << 20);

    // Runs in the EXPECT_EXIT child, so the lowered limit, the log and the recorded boxes never
    // touch the test process. _Exit reports only the exit code.
    auto child = [&] {
        xer_open();
        plat_recorded_message_boxes().clear();
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // The first statm field is the process size in pages. The cap is that size plus 32 MiB,
        // enough to keep running but not to view the whole file.
        limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (32u << 20);
        // Exit code 10 marks a limit that could not be measured or set, apart from the code 1 of a
        // failed check.
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(10);

        xmap_class x(dir.file("sub:big.dat"));
        const bool empty = x.mBegin == nullptr && x.mEnd == nullptr;
        const auto& boxes = plat_recorded_message_boxes();
        // Exactly one alert must be recorded, and it must carry the out-of-memory text.
        const bool alerted = boxes.size() == 1 &&
                             boxes[0].find("Xmapped file ran out of memory") != std::string::npos;
        xer_close();
        // The logged line names the file by its slash path and the errno of the failed view.
        const std::string line =
            "Mem file error.  Err=" + std::to_string(ENOMEM) + ", file=" + big + "\n";
        const bool logged =
            read_file_bytes(plat_program_folder() + "Error.out").find(line) != std::string::npos;
        std::_Exit(empty && alerted && logged ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

enum class Op { eoln, space, match, match_eol, int_scan };

std::string run(xmap_class& x, Op op, const char* word) {
    // "<untouched>" stays only when an operation writes nothing. The "no data" cases expect "",
    // which shows eoln and space write even at the end.
    std::string out = "<untouched>";
    switch (op) {
    case Op::eoln:
        x.TXT_str_scan_eoln(&out);
        break;
    case Op::space:
        x.TXT_str_scan_space(&out);
        break;
    case Op::match:
        out = std::to_string(x.TXT_str_scan_match(word, 0));
        break;
    case Op::match_eol:
        out = std::to_string(x.TXT_str_scan_match(word, 1));
        break;
    case Op::int_scan:
        out = std::to_string(x.TXT_int_scan());
        break;
    }
    return out;
}

TEST(XmapScan, OperationsUpToTheEndOfData) {
    struct Case {
        const char* name;
        std::string data;
        Op op;
        const char* word;
        std::string want;
        long cursor; // where the cursor stands afterwards, from mBegin
    } cases[] = {
        {"int: plain", "  42 rest", Op::int_scan, nullptr, "42", 4},
        {"int: negative, stops at line end", "-17\n", Op::int_scan, nullptr, "-17", 3},
        {"int: minus then plus", "-+12", Op::int_scan, nullptr, "12", 4},
        {"int: plus then minus takes the minus as a digit", "+-12", Op::int_scan, nullptr, "-288",
         4},
        {"int: a letter is a digit too", "1a", Op::int_scan, nullptr, "59", 2},
        {"int: wraps in 32 bits", "4294967298", Op::int_scan, nullptr, "2", 10},
        {"int: empty token", "  \r\n7", Op::int_scan, nullptr, "0", 2},
        {"int: sign alone at end", "-", Op::int_scan, nullptr, "0", 1},
        {"int: blanks to the end", " \t", Op::int_scan, nullptr, "0", 2},
        {"int: no data", "", Op::int_scan, nullptr, "0", 0},

        {"eoln: keeps trailing blanks, lands on the next visible byte", "  abc  \r\n\r\n   def",
         Op::eoln, nullptr, "abc  ", 14},
        {"eoln: the byte 0 ends a line", std::string("ab\0cd", 5), Op::eoln, nullptr, "ab", 3},
        {"eoln: blank line", " \n\n x", Op::eoln, nullptr, "", 4},
        {"eoln: line ends run to the end", "abc\r\n", Op::eoln, nullptr, "abc", 5},
        {"eoln: last line without line end", "  tail ", Op::eoln, nullptr, "tail ", 7},
        {"eoln: no data", "", Op::eoln, nullptr, "", 0},

        {"space: stays on the blank", "  one two", Op::space, nullptr, "one", 5},
        {"space: tab", "a\tb", Op::space, nullptr, "a", 1},
        {"space: stays on the line end", "ab\ncd", Op::space, nullptr, "ab", 2},
        {"space: nothing before a line end", "\nx", Op::space, nullptr, "", 0},
        {"space: word at the end", "one", Op::space, nullptr, "one", 3},
        {"space: no data", "", Op::space, nullptr, "", 0},

        {"match: word then blank", "FILE x", Op::match, "FILE", "1", 4},
        {"match: not a prefix of a longer word", "FILES x", Op::match_eol, "FILE", "0", 0},
        {"match: line end refused without eol_ok", "DIR\r\n", Op::match, "DIR", "0", 0},
        {"match: line end taken with eol_ok", "DIR\r\n", Op::match_eol, "DIR", "1", 3},
        {"match: the byte 0 is a line end", std::string("DIR\0", 4), Op::match_eol, "DIR", "1", 3},
        {"match: end of data refused without eol_ok", "DIR", Op::match, "DIR", "0", 0},
        {"match: end of data taken with eol_ok", "DIR", Op::match_eol, "DIR", "1", 3},
        {"match: data ends inside the word", "DI", Op::match_eol, "DIR", "0", 0},
        {"match: skipped blanks stay skipped", "  DOR", Op::match_eol, "DIR", "0", 2},
        {"match: case counts", "dir ", Op::match, "DIR", "0", 0},
        {"match: no data", "", Op::match_eol, "DIR", "0", 0},
    };
    TempDir dir("xmap");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedFile file(dir, c.data);
        xmap_class x("");
        file.attach(x);
        EXPECT_EQ(run(x, c.op, c.word), c.want);
        // The cursor is checked as well: a failed match goes back to the word's start but keeps
        // the blanks it skipped.
        EXPECT_EQ(x.mCrt - x.mBegin, c.cursor);
    }
}

TEST(XmapCheckFile, HeaderKinds) {
    struct Case {
        const char* name;
        std::string data;
        int type;
        const char* word;
        int want;
        std::string rest; // of the version line (text headers)
        std::string next; // the line after the header, when accepted
    } cases[] = {
        {"text: marker alone, version on its own line", "I\n810\nDIRECTORY\nfirst", 10001,
         "DIRECTORY", 810, "", "first"},
        {"text: rest of the version line", "A\r\n900 made by hand  \r\nfirst", 10001, nullptr, 900,
         "made by hand  ", "first"},
        {"text: rest of the marker line is skipped", "I  any text\n810\n", 10001, nullptr, 810, "",
         ""},
        {"text: keyword alone at the end of data", "I\n810\nDIRECTORY", 10001, "DIRECTORY", 810, "",
         ""},
        {"text: unknown version", "I\n811\n", 10001, nullptr, 0, "", ""},
        {"text: wrong marker", "X\n810\n", 10001, nullptr, 0, "", ""},
        {"text: binary marker", "i\n810\n", 10001, nullptr, 0, "", ""},
        {"text: keyword missing", "I\n810\nFILES\n", 10001, "FILE", 0, "", ""},
        {"text: cut after the marker", "I", 10001, nullptr, 0, "", ""},
        {"text: no data", "", 10001, nullptr, 0, "", ""},
        {"binary: a is stored the other way round", std::string("a\x00\x00\x03\x2A", 5), 10000,
         nullptr, 810, "", ""},
        {"binary: i", std::string("i\x2A\x03\x00\x00", 5), 10000, nullptr, 810, "", ""},
        {"binary: then a keyword",
         std::string("i\x2A\x03\x00\x00"
                     "DIR\nfirst",
                     14),
         10000, "DIR", 810, "", "first"},
        {"binary: version cut short", std::string("i\x2A\x03\x00", 4), 10000, nullptr, 0, "", ""},
        {"binary: text marker", std::string("I\x2A\x03\x00\x00", 5), 10000, nullptr, 0, "", ""},
    };
    TempDir dir("xmap");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedFile file(dir, c.data);
        xmap_class x("");
        file.attach(x);
        // Moving the cursor first shows that check_file rewinds to the first byte.
        x.TXT_str_scan_eoln(nullptr); // check_file starts again from the first byte
        std::string rest = "<untouched>";
        EXPECT_EQ(x.check_file(c.type, kVersions, c.word, &rest), c.want);
        if (c.want != 0) {
            if (c.type == 10001) {
                EXPECT_EQ(rest, c.rest);
            }
            std::string next;
            // After an accepted header the cursor stands on the line that follows it.
            x.TXT_str_scan_eoln(&next);
            EXPECT_EQ(next, c.next);
            if (c.type == 10000) {
                // rev_inf_bin is 1 only for the 'a' marker.
                EXPECT_EQ(x.rev_inf_bin, c.data[0] == 'a' ? 1 : 0);
            }
        }
    }
}

// The way every reader walks a data file: header, then tokens line by line to the end.
TEST(XmapCheckFile, ReadsAFileToTheEnd) {
    TempDir dir("xmap");
    const std::string path = dir.write("servers.txt", "I\n900\nSERVERS\n"
                                                      "SERVER  alpha.example 12\r\n"
                                                      "SERVER\tbeta.example -3\n"
                                                      "\n"
                                                      "END");
    xmap_class x(path);
    ASSERT_EQ(x.check_file(10001, kVersions, "SERVERS", nullptr), 900);
    std::string names;
    int sum = 0;
    int lines = 0;
    // The cap of 10 lines stops the loop if an operation ever stops moving the cursor.
    while (x.mCrt < x.mEnd && lines < 10) {
        ++lines;
        if (x.TXT_str_scan_match("SERVER", 0)) {
            std::string name;
            x.TXT_str_scan_space(&name);
            names += name + ";";
            sum += x.TXT_int_scan();
        } else {
            EXPECT_TRUE(x.TXT_str_scan_match("END", 1));
        }
        // Skips to the next visible byte, so the blank line is passed over and END is read on the
        // third pass. The two numbers sum to 12 + -3 = 9.
        x.TXT_str_scan_eoln(nullptr);
    }
    EXPECT_EQ(names, "alpha.example;beta.example;");
    EXPECT_EQ(sum, 9);
    EXPECT_EQ(lines, 3);
}

TEST(XmapCheckFileDeathTest, BadTypeIsFatal) {
    TempDir dir("xmap");
    xmap_class x(dir.write("list.txt", "I\n810\n"));
    // A type other than 10000 or 10001 ends the program with code 3.
    EXPECT_EXIT(x.check_file(10002, kVersions, nullptr, nullptr), testing::ExitedWithCode(3), "");
}

} // namespace
