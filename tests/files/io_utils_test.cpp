// Paths and file operations on real files in a temporary folder whose name has spaces: the
// path conversion, each operation's success and error code, the error texts, folder
// listings, the output-file header, and the fatal alerts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include "files/IO_UTILS.h"
#include "files/xmap.h"
#include "platform/plat_files.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Uses the error_code overload, so a path that cannot be checked counts as absent instead of
// throwing out of the test.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Each test gets a fresh temporary folder named with a space, so every path the code builds must
// survive spaces. The DeathTest alias shares this setup under a suite name that gtest runs before
// the other tests.
class IoUtils : public testing::Test {
  protected:
    // The recorded alerts and io_err are shared by the whole process; clearing them here keeps an
    // earlier test's alert or error location from satisfying this test's checks.
    void SetUp() override {
        plat_recorded_message_boxes().clear();
        io_err.sErrFile.clear();
        io_err.sErrLine = 0;
    }
    TempDir dir{"io utils"};
};
using IoUtilsDeathTest = IoUtils;

} // namespace

// Each ':' or '\' becomes '/', except the character at index 1. For example, "a:b:c" keeps its
// colon at index 1 and converts the one at index 3, giving "a:b/c".
TEST(ToOsPath, SeparatorsBecomeSlashesExceptAtIndexOne) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"product path after a folder", "/home/a user/Corvale 8/Output:FMS plans",
         "/home/a user/Corvale 8/Output/FMS plans"},
        {"colon at index 1 stays", "a:b:c", "a:b/c"},
        {"backslash at index 1 stays", "x\\y\\z:w/v", "x\\y/z/w/v"},
        {"mixed, folder form", "\\top:mid\\end:", "/top/mid/end/"},
        {"empty", "", ""},
        {"no separators", "plain name.txt", "plain name.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string s = c.in;
        to_os_path(s);
        EXPECT_EQ(s, c.out);
    }
    // 499 characters is the longest path that is converted without exiting; the next test shows
    // that 500 is fatal.
    std::string longest(499, 'p');
    to_os_path(longest);
    EXPECT_EQ(longest.size(), 499u);
}

TEST(ToOsPathDeathTest, FiveHundredCharactersAreFatal) {
    // EXPECT_EXIT runs the block in a child process, so the exit code 3 ends only that child.
    EXPECT_EXIT(
        {
            std::string s(500, 'p');
            to_os_path(s);
        },
        testing::ExitedWithCode(3), "");
}

// Kind 5 gives the temporary folder, ending in '/'. Kinds 3 and 4 both give the program folder.
TEST(GetOsAbsPath, TemporaryAndProgramFolders) {
    std::string out = "unchanged";
    ASSERT_EQ(get_OS_abs_path(5, out), 1);
    EXPECT_EQ(out, plat_temp_folder());
    EXPECT_EQ(out.back(), '/');

    // The program folder is process-wide; it is restored afterwards so later tests see the
    // original.
    const std::string saved = plat_program_folder();
    for (int kind : {3, 4}) {
        SCOPED_TRACE(kind);
        plat_set_program_folder("/Top Level/");
        ASSERT_EQ(get_OS_abs_path(kind, out), 1);
        EXPECT_EQ(out, "/Top Level/");
    }
    plat_set_program_folder(saved);
    ASSERT_EQ(get_OS_abs_path(4, out), 1);
    EXPECT_EQ(out, saved);
}

// delete_file accepts product paths with ':' separators. A trailing separator names a folder, and
// only an empty folder is removed.
TEST_F(IoUtils, DeleteFileRemovesFilesAndEmptyFolders) {
    std::string dest = dir.path();
    dir.write("Resources/preferences/version.txt", "8.10");
    dir.write("full folder/keep.txt", "x");
    fs::create_directory(dir.file("empty folder"));

    EXPECT_EQ(delete_file(dest + "Resources:preferences:version.txt"), 0);
    EXPECT_FALSE(exists(dir.file("Resources/preferences/version.txt")));
    EXPECT_TRUE(exists(dir.file("Resources/preferences")));

    EXPECT_EQ(delete_file(dest + "empty folder/"), 0);
    EXPECT_FALSE(exists(dir.file("empty folder")));

    struct Case {
        const char* name;
        std::string path;
        int code;
    } failures[] = {
        {"empty path", "", 2},
        {"missing file", dest + "no such file", ENOENT},
        {"folder not empty", dest + "full folder:", ENOTEMPTY},
        {"folder named without its separator", dest + "full folder", EISDIR},
    };
    // A path without its trailing separator is taken as a file, so a folder named that way fails
    // with EISDIR rather than being removed.
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(delete_file(c.path), c.code);
    }
    EXPECT_TRUE(exists(dir.file("full folder/keep.txt")));
    // Any failure records where it happened in io_err; SetUp cleared it, so these values come from
    // this test's calls.
    EXPECT_EQ(io_err.sErrFile, "IO_UTILS");
    EXPECT_GT(io_err.sErrLine, 0);
}

// Starting from 0444, only the owner's write bit is added, giving 0644; group and others stay
// read-only.
TEST_F(IoUtils, UnlockFileGivesTheOwnerWriteBitBack) {
    std::string path = dir.write("locked file.txt", "x");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(unlock_file(path), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(unlock_file(path), 0); // already writable: nothing to do

    std::string missing = dir.file("missing file");
    // A missing file gives ENOENT, and unlock_file does not create it.
    EXPECT_EQ(unlock_file(missing), ENOENT);
    EXPECT_FALSE(exists(missing));
}

// The old and new names are resolved inside the folder given as the first argument.
TEST_F(IoUtils, RenameFileWithinAFolder) {
    dir.write("Corvale 8.10/a.txt", "a");
    EXPECT_EQ(rename_file(dir.path(), "Corvale 8.10", "Corvale 8.20"), 0);
    EXPECT_TRUE(exists(dir.file("Corvale 8.20/a.txt")));
    EXPECT_FALSE(exists(dir.file("Corvale 8.10")));

    EXPECT_EQ(rename_file(dir.path(), "Corvale 8.10", "other"), ENOENT);
    EXPECT_EQ(io_err.sErrFile, "IO_UTILS");

    // An existing target, even an empty folder, is never replaced.
    dir.write("Corvale 8.30/keep.txt", "k");
    fs::create_directories(dir.file("Empty"));
    EXPECT_EQ(rename_file(dir.path(), "Corvale 8.20", "Corvale 8.30"), EEXIST);
    EXPECT_EQ(rename_file(dir.path(), "Corvale 8.20", "Empty"), EEXIST);
    EXPECT_TRUE(exists(dir.file("Corvale 8.20/a.txt")));
    EXPECT_TRUE(exists(dir.file("Corvale 8.30/keep.txt")));
}

// A folder name with a trailing ':' and one with no trailing separator are both created.
TEST_F(IoUtils, MakeFolderCreatesOneFolder) {
    EXPECT_EQ(make_folder(dir.path() + "New Folder:"), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("New Folder")));
    EXPECT_EQ(make_folder(dir.path() + "plain"), 0);
    EXPECT_TRUE(fs::is_directory(dir.file("plain")));

    EXPECT_EQ(make_folder(dir.path() + "New Folder/"), EEXIST);
    // The test requires EEXIST to be 17 on the system it runs on.
    EXPECT_EQ(EEXIST, 17);
    // Only the last folder of a path is made; a missing parent gives ENOENT, and no intermediate
    // folder is left behind.
    EXPECT_EQ(make_folder(dir.path() + "no parent/child/"), ENOENT);
    EXPECT_FALSE(exists(dir.file("no parent")));
}

// error_str looks a code up in the program's table first and falls back to plat_error_text only
// when no row matches.
TEST(ErrorStr, TableFirstThenTheSystemText) {
    struct Case {
        int code;
        std::string text;
    } cases[] = {
        {28, "No space left on device.  Perhaps your hard drive is full"},
        {20006, "We could not open a file to read from it"},
        {20007, "We were unable to connct to the network due to an internal reconnect error"},
        {20011, "We could not find the server over the network"},
        // The table's texts win over the system's own for the same number.
        {13, "Permission denied.  Perhaps you do not have access to a directory or file system"},
        {39, "Directory not empty"},
        {30, "The destination file system is ead-only"},
        // 0 has a row of its own before the row that ends the table.
        {0, "No error detected"},
        {18, "Cross-device link"},
        // Not in the table.
        {-100, plat_error_text(-100)},
        {EOPNOTSUPP, std::strerror(EOPNOTSUPP)},
        {20013, "The unpacked file is larger than the release says"},
        {20014, plat_error_text(20014)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(error_str(c.code), c.text);
    }
}

// A code added to the program's list without a row of the table would reach the user as the
// system's "Unknown error" text; two codes sharing a sentence would hide which one failed.
TEST(ErrorStr, EveryOwnCodeHasASentenceOfItsOwn) {
    // set::insert returns false in .second when the text is already present, which flags two codes
    // sharing one sentence.
    std::set<std::string> seen;
    for (int code = own_err_first; code <= own_err_last; ++code) {
        SCOPED_TRACE(code);
        const std::string text = error_str(code);
        EXPECT_NE(text, plat_error_text(code));
        EXPECT_TRUE(seen.insert(text).second) << "also the sentence of another code: " << text;
    }
}

// Dot-files and dot-folders are skipped. The byte order puts capitals before small letters, so
// "Zeta" comes before "a dir". Type 1 marks a folder, whose path ends in '/'.
TEST_F(IoUtils, ListingIsSortedByBytesWithoutDotFiles) {
    dir.write("b file", "");
    dir.write("Zeta", "");
    dir.write(".hidden", "");
    dir.write("a dir/inner", "");
    dir.write("A", "");
    fs::create_directory(dir.file(".hidden dir"));

    io.paths.wrk_path = dir.path();
    ASSERT_EQ(opensave_getitems(0), 4);
    struct Row {
        const char* name;
        int type;
    } expected[] = {{"A", 0}, {"Zeta", 0}, {"a dir", 1}, {"b file", 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(io.listing.g_file[i], expected[i].name);
        EXPECT_EQ(io.listing.g_file_type[i], expected[i].type);
        EXPECT_EQ(io.listing.g_path_rel[i],
                  dir.path() + expected[i].name + (expected[i].type ? "/" : ""));
    }
}

// An empty folder, one holding only dot-files, and a missing folder all count 0. The product form
// with ':' is accepted here too.
TEST_F(IoUtils, ListingCountsNothingInAnEmptyOrMissingFolder) {
    fs::create_directory(dir.file("empty"));
    dir.write("dots only/.x", "");
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"empty", dir.path() + "empty/"},
        {"only dot-files, product form", dir.path() + "dots only:"},
        {"missing", dir.path() + "missing/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        io.paths.wrk_path = c.path;
        EXPECT_EQ(opensave_getitems(0), 0);
    }
}

// Five files beyond max_listed_items are created; the extras are dropped, and the kept names are
// still in strictly ascending byte order.
TEST_F(IoUtils, ListingStopsAtTheTableSize) {
    for (int i = 0; i < max_listed_items + 5; ++i)
        dir.write("f" + std::to_string(i), "");
    io.paths.wrk_path = dir.path();
    int count = opensave_getitems(0);
    EXPECT_EQ(count, max_listed_items);
    for (int i = 1; i < count; ++i)
        ASSERT_LT(io.listing.g_file[i - 1], io.listing.g_file[i]);
}

// A working path that names a file rather than a folder makes the listing exit with code 3.
TEST_F(IoUtilsDeathTest, ListingAFileNameAsWorkingPathIsFatal) {
    EXPECT_EXIT(
        {
            io.paths.wrk_path = dir.path() + "not a folder";
            opensave_getitems(0);
        },
        testing::ExitedWithCode(3), "");
}

// For type 10001 the header is "I", a newline, then the version, " version", the extra text and a
// newline. With 810 and " and more" this gives "I\n810 version and more\n", and check_file hands
// back "version and more" as the rest.
TEST_F(IoUtils, TextHeaderReadsBackThroughCheckFile) {
    struct Case {
        const char* name;
        const char* text;
        std::string bytes;
        std::string rest;
    } cases[] = {
        {"no extra text", ouf_no_text, "I\n82011 version\n", "version"},
        {"extra text", " and more", "I\n810 version and more\n", "version and more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int version = c.text == ouf_no_text ? 82011 : 810;
        // The extension is lowered; the rest of the name is kept as it is.
        ASSERT_EQ(ouf_open(dir.path() + "Header Test.PRF", 10001, version, c.text), 1);
        // The expected bytes show the stream writes floats with six decimals, so 1.5 comes out as
        // 1.500000.
        io.ouf << 1.5f << "\n";
        io.ouf.close();
        std::string path = dir.file("Header Test.prf");
        EXPECT_EQ(read_file_bytes(path), c.bytes + "1.500000\n");

        xmap_class map(path);
        // The version list ends at 0; check_file returns whichever listed version the header
        // holds.
        const int versions[] = {82011, 810, 0};
        std::string rest;
        EXPECT_EQ(map.check_file(10001, versions, nullptr, &rest), version);
        EXPECT_EQ(rest, c.rest);
    }
    // A successful open raises no alert.
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

// For type 10000 the header is 'i' followed by the version as four little-endian bytes: 810 is
// 0x32A, so 2a 03 00 00. The ".BIN" extension is lowered to ".bin".
TEST_F(IoUtils, BinaryHeaderReadsBackThroughCheckFile) {
    fs::create_directory(dir.file("bin"));
    ASSERT_EQ(ouf_open(dir.path() + "bin:data.BIN", 10000, 810, ouf_no_text), 1);
    io.ouf.close();
    std::string path = dir.file("bin/data.bin");
    EXPECT_EQ(read_file_bytes(path), std::string("i\x2a\x03\x00\x00", 5));
    xmap_class map(path);
    const int versions[] = {810, 0};
    EXPECT_EQ(map.check_file(10000, versions, nullptr, nullptr), 810);
}

// When ouf_open fails, it returns 0 and shows one alert. Writes to the unopened stream go nowhere,
// and the missing folder is not created.
TEST_F(IoUtils, OufOpenInAMissingFolderAlertsAndFails) {
    EXPECT_EQ(ouf_open(dir.path() + "missing folder/x.prf", 10001, 82011, ouf_no_text), 0);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    EXPECT_NE(plat_recorded_message_boxes()[0].find("I could not save the file!"),
              std::string::npos);
    io.ouf << "goes nowhere\n";
    io.ouf.close();
    EXPECT_FALSE(exists(dir.file("missing folder")));
}

// 10002 is neither the text nor the binary type, so ouf_open exits with code 3.
TEST_F(IoUtilsDeathTest, OufOpenWithABadTypeIsFatal) {
    EXPECT_EXIT(ouf_open(dir.path() + "x.prf", 10002, 1, ouf_no_text), testing::ExitedWithCode(3),
                "");
}

// '@', '[', '`' and '{' sit just outside the letter ranges, and 0xC4 is a non-ASCII byte; tolower
// must leave all of them unchanged.
TEST(SmallHelpers, TolowerLowersOnlyAsciiCapitals) {
    const std::string in = "AZaz09@[`{ \xc4";
    const std::string out = "azaz09@[`{ \xc4";
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        tolower(&c);
        EXPECT_EQ(c, out[i]) << "byte " << i;
    }
}

// A null source empties the destination. A 499-character source is copied whole, and 500
// characters exit with code 3.
TEST(SmallHelpersDeathTest, CToCCopiesBelowTheLimitAndDiesAtIt) {
    char dst[512] = "old";
    C_to_C(nullptr, dst);
    EXPECT_STREQ(dst, "");
    std::string src(499, 'c');
    C_to_C(src.c_str(), dst);
    EXPECT_EQ(std::string(dst), src);
    EXPECT_EXIT(
        {
            std::string big(500, 'c');
            C_to_C(big.c_str(), dst);
        },
        testing::ExitedWithCode(3), "");
}
