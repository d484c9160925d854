#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/plat_folders.h"
#include "tests/support/temp_dir.h"

TEST(PlatFolders, TemporaryFolderIsPrivateAndStable) {
    const std::string& tmp = plat_temp_folder();
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(tmp.back(), '/');
    struct stat st;
    ASSERT_EQ(stat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(&plat_temp_folder(), &tmp);
}

TEST(PlatFolders, TemporaryFolderIsRemovedAtNormalExit) {
    // The child is this program run again for this test alone, so its temporary folder is
    // made afresh; it learns where to report it from the parent's environment.
    TempDir parent("tmpdir parent");
    if (!getenv("CORVALE_TEST_MADE")) setenv("CORVALE_TEST_MADE", parent.file("made").c_str(), 1);
    std::string made_path = getenv("CORVALE_TEST_MADE");
    EXPECT_EXIT(
        {
            const std::string& t = plat_temp_folder();
            FILE* f = fopen((t + "serverlist.txt").c_str(), "w");
            fputs("x", f);
            fclose(f);
            FILE* m = fopen(made_path.c_str(), "w");
            fputs(t.c_str(), m);
            fclose(m);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::string made = read_file_bytes(made_path);
    unsetenv("CORVALE_TEST_MADE");
    ASSERT_FALSE(made.empty());
    struct stat st;
    EXPECT_NE(stat(made.c_str(), &st), 0) << made << " still exists";
}

TEST(PlatFolders, FreeSpaceIsMeasuredAtTheNearestExistingParent) {
    TempDir dir("free space");
    int64_t here = plat_free_space(dir.path());
    ASSERT_GT(here, 0);
    int64_t deep = plat_free_space(dir.path() + "not yet/made/either/");
    EXPECT_GT(deep, 0);
    // Same file system: the two readings are close (other writers may move them a little).
    EXPECT_LT(std::llabs(deep - here), int64_t(1) << 30);
}

TEST(PlatFolders, ProgramFolderEndsWithSeparatorAndCanBeOverridden) {
    std::string saved = plat_program_folder();
    plat_set_program_folder("");
    std::string real = plat_program_folder();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.back(), '/');
    plat_set_program_folder("/some folder");
    EXPECT_EQ(plat_program_folder(), "/some folder/");
    plat_set_program_folder(saved);
}
