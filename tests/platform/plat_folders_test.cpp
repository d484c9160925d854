#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/file.h> // flock: the hold of a run that is still alive
#include <sys/stat.h>
#include <unistd.h>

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

TEST(PlatFolders, TemporaryFoldersOfKilledRunsAreRemovedAndLiveOnesKept) {
    namespace fs = std::filesystem;
    // The child below is this program run again; it finds the area through the environment
    // and must not make one of its own, which its death would leave behind.
    std::optional<TempDir> made_here;
    if (!getenv("CORVALE_TEST_TMP_AREA")) {
        made_here.emplace("tmp area");
        setenv("CORVALE_TEST_TMP_AREA", made_here->path().c_str(), 1);
    }
    const std::string area = getenv("CORVALE_TEST_TMP_AREA");

    // A run killed in the middle of a download: its folder and a partial archive stay.
    EXPECT_EXIT(
        {
            setenv("TMPDIR", area.c_str(), 1);
            const std::string& t = plat_temp_folder();
            FILE* f = fopen((t + "0.zip").c_str(), "w");
            fputs("partial", f);
            fclose(f);
            FILE* m = fopen((area + "made").c_str(), "w");
            fputs(t.c_str(), m);
            fclose(m);
            raise(SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    unsetenv("CORVALE_TEST_TMP_AREA");
    const std::string dead = read_file_bytes(area + "made");
    ASSERT_FALSE(dead.empty());
    ASSERT_TRUE(fs::exists(dead + "0.zip"));

    // A run still going, holding its lock; a folder with no lock file (left alone, as its
    // owner cannot be told); a link named like ours, pointing at a free lock; another
    // program's folder.
    for (const char* f : {"corvale-installer.live01", "corvale-installer.nolck1", "link target",
                          "other-program.abc123"})
        fs::create_directories(area + f);
    for (const char* f : {"corvale-installer.live01/.lock", "link target/.lock",
                          "link target/0.zip", "other-program.abc123/.lock"})
        std::fclose(std::fopen((area + f).c_str(), "w"));
    fs::create_directory_symlink(area + "link target", area + "corvale-installer.link01");
    int live = open((area + "corvale-installer.live01/.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);

    const char* saved = getenv("TMPDIR");
    const std::string saved_tmpdir = saved ? saved : "";
    setenv("TMPDIR", area.c_str(), 1);
    EXPECT_EQ(plat_remove_stale_temp_folders(), 1);
    if (saved)
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
        unsetenv("TMPDIR");
    close(live);

    EXPECT_FALSE(fs::exists(fs::symlink_status(dead.substr(0, dead.size() - 1)))) << dead;
    for (const char* f : {"corvale-installer.live01/.lock", "corvale-installer.nolck1",
                          "link target/0.zip", "other-program.abc123/.lock"})
        EXPECT_TRUE(fs::exists(area + f)) << f;
    EXPECT_TRUE(fs::is_symlink(area + "corvale-installer.link01"));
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

// A $TMPDIR that cannot hold the folder (missing, not a folder one may write to) or that is
// relative (it would put the files beside the caller) gives way to /tmp.
TEST(PlatFolders, AnUnusableTmpdirFallsBackToTmp) {
    for (const char* tmpdir : {"/nonexistent/corvale", "/proc/self/fd", "relative/folder"}) {
        SCOPED_TRACE(tmpdir);
        // exit, not _exit: the child's folder is removed at its normal exit.
        EXPECT_EXIT(
            {
                setenv("TMPDIR", tmpdir, 1);
                const std::string& t = plat_temp_folder();
                std::fprintf(stderr, "made: %s\n", t.c_str());
                exit(t.rfind("/tmp/corvale-installer.", 0) == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
