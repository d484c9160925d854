// The release recorded in a destination: written in one step, read back, and anything that is
// not a record read as none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "manifest/release_state.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(ReleaseState, TheRecordIsReplacedWholeAndAnythingElseCountsAsNone) {
    TempDir dest("release state");
    EXPECT_EQ(installed_release_number(dest.path()), 0) << "nothing recorded";
    ASSERT_EQ(record_installed_release(dest.path(), 12, "Corvale R12"), 0);
    EXPECT_EQ(installed_release_number(dest.path()), 12);
    ASSERT_EQ(record_installed_release(dest.path(), 3, "Corvale R3"), 0);
    EXPECT_EQ(installed_release_number(dest.path()), 3) << "a downgrade the user allowed";
    EXPECT_EQ(read_file_bytes(dest.file(".corvale-release")),
              "corvale-installed-release 1\nnumber 3\nrelease Corvale R3\n");
    EXPECT_FALSE(fs::exists(dest.file(".corvale-release.new")));

    for (const std::string& bad :
         {std::string("number 12\n"), std::string("corvale-installed-release 1\nnumber x1\n"),
          std::string("corvale-installed-release 1\nnumber 99999999999\n"), std::string()}) {
        dest.write(".corvale-release", bad);
        EXPECT_EQ(installed_release_number(dest.path()), 0) << bad;
    }
    EXPECT_NE(record_installed_release(dest.file("missing/"), 1, "R"), 0);
}

// Links under the record's names are neither read through nor written through: a planted
// record elsewhere does not count, and saving replaces the link, not what it points to.
TEST(ReleaseState, LinksUnderTheRecordsNamesAreNeverFollowed) {
    TempDir dest("release state links");
    TempDir other("release state other");
    const std::string elsewhere = other.write("record", "corvale-installed-release 1\nnumber 99\n");
    const std::string victim = other.write("victim", "precious");
    std::error_code ec;
    fs::create_symlink(elsewhere, dest.file(".corvale-release"), ec);
#ifdef _WIN32
    // Windows makes a symbolic link only with a privilege, and wine cannot make one at all.
    if (ec) GTEST_SKIP() << "no symbolic link could be made here: " << ec.message();
#endif
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(installed_release_number(dest.path()), 0);

    fs::create_symlink(victim, dest.file(".corvale-release.new"));
    ASSERT_EQ(record_installed_release(dest.path(), 4, "Corvale R4"), 0);
    EXPECT_EQ(installed_release_number(dest.path()), 4);
    EXPECT_FALSE(fs::is_symlink(dest.file(".corvale-release")));
    EXPECT_EQ(read_file_bytes(elsewhere), "corvale-installed-release 1\nnumber 99\n");
    EXPECT_EQ(read_file_bytes(victim), "precious");
}
