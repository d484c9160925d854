// The program's own files and folders in a folder others may write to: links are never
// followed, what is not ours is left alone; and the folder write grants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h> // mkfifo, chmod
#include <unistd.h>

#include "platform/plat_files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Returns the permission bits (set-id and sticky bits included) of what the path resolves to,
// following links through stat. A failed stat gives 0, so a missing folder reads as mode 0.
unsigned mode_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

} // namespace

// Each case opens one path through plat_open_write_nofollow. After every case, failing ones too,
// the victim file outside the folder must still hold "precious", so no write went through a link.
TEST(PlatFiles, OpeningForWritingNeverFollowsALinkNorWaitsOnAPipe) {
    TempDir dir("own files");
    const std::string victim = dir.write("victim", "precious");
    dir.write("folder/plain", "old");
    fs::create_symlink(victim, dir.file("folder/link"));
    // The "folder link" link makes a case whose last component is a plain file but whose parent is
    // reached only through a link.
    fs::create_directory_symlink(dir.file("folder"), dir.file("folder link"));
    // A FIFO with no reader would block an ordinary open for writing. The EISDIR expected below
    // shows the pipe is refused without waiting.
    ASSERT_EQ(mkfifo(dir.file("folder/pipe").c_str(), 0600), 0);

    struct Case {
        const char* name;
        std::string path;
        bool append;
        int err;             // 0: opened
        // Stays nullptr for the cases that must fail, and is compared only when a stream came
        // back.
        const char* content; // of the file after "+" is written, when opened
    } cases[] = {
        {"plain file, emptied", dir.file("folder/plain"), false, 0, "+"},
        {"plain file, appended", dir.file("folder/plain"), true, 0, "old+"},
        {"missing file, made", dir.file("folder/new"), false, 0, "+"},
        {"link to a file", dir.file("folder/link"), false, ELOOP, nullptr},
        {"link to a file, appended", dir.file("folder/link"), true, ELOOP, nullptr},
        {"file in a folder that is a link", dir.file("folder link/plain"), false, ELOOP, nullptr},
        {"named pipe", dir.file("folder/pipe"), false, EISDIR, nullptr},
        {"folder", dir.file("folder"), false, EISDIR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The emptying case leaves "+" in the plain file. Without this reset, the append case
        // would read "++" instead of "old+".
        dir.write("folder/plain", "old");
        int err = 0;
        std::FILE* f = plat_open_write_nofollow(c.path.c_str(), c.append, &err);
        EXPECT_EQ(err, c.err) << plat_error_text(err);
        // The stream and the error must agree: a stream only when the error is 0. A mismatch stops
        // the test before anything is written to an unexpected handle.
        ASSERT_EQ(f != nullptr, c.err == 0);
        if (f != nullptr) {
            std::fputs("+", f);
            std::fclose(f);
            EXPECT_EQ(read_file_bytes(c.path), c.content);
        }
        EXPECT_EQ(read_file_bytes(victim), "precious");
    }
}

TEST(PlatFiles, RemovingOurFolderDeletesOnlyItsPlainFilesAndNothingThroughALink) {
    TempDir dir("own folder");
    dir.write("victim/precious.txt", "precious");
    dir.write("ours/a.zip", "a");
    dir.write("ours/a.zip.validator", "v");

    std::vector<std::string> left;
    fs::create_directory_symlink(dir.file("victim"), dir.file("linked"));
    // Given a link to a folder, the call returns ELOOP and leaves the link itself in place.
    EXPECT_EQ(plat_remove_own_folder(dir.file("linked").c_str(), &left), ELOOP);
    EXPECT_TRUE(fs::is_symlink(dir.file("linked")));

    // A planted link to the victim and an empty subfolder are left in place. Their names come back
    // in left, and the call returns ENOTEMPTY while the plain files are still deleted.
    fs::create_directory_symlink(dir.file("victim"), dir.file("ours/planted"));
    fs::create_directory(dir.file("ours/sub"));
    EXPECT_EQ(plat_remove_own_folder(dir.file("ours").c_str(), &left), ENOTEMPTY);
    // Sorted because the order of the names in left follows the folder's listing, which is not
    // fixed.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"planted", "sub"}));
    EXPECT_FALSE(fs::exists(dir.file("ours/a.zip")));
    EXPECT_FALSE(fs::exists(dir.file("ours/a.zip.validator")));
    EXPECT_EQ(read_file_bytes(dir.file("victim/precious.txt")), "precious");

    fs::remove(dir.file("ours/planted"));
    fs::remove(dir.file("ours/sub"));
    left.clear();
    EXPECT_EQ(plat_remove_own_folder(dir.file("ours").c_str(), &left), 0);
    EXPECT_FALSE(fs::exists(dir.file("ours")));
    // A second call on a folder that no longer exists returns 0 as well.
    EXPECT_EQ(plat_remove_own_folder(dir.file("ours").c_str(), &left), 0) << "already gone";
}

// Grants of one folder overlap when jobs unpack into it at the same time: the folder stays
// writable until the last one ends, and only then gets its mode back.
TEST(PlatFiles, OverlappingGrantsPutTheFoldersModeBackOnlyAtTheLast) {
    TempDir dir("grants");
    dir.write("locked/f", "x");
    const std::string folder = dir.file("locked");
    // 0550 leaves the owner without write permission, so a grant has to add it.
    ASSERT_EQ(chmod(folder.c_str(), 0550), 0);
    {
        // The first grant gets a trailing slash and the second none. Both must still count as the
        // same folder for the second to see it already opened.
        auto first = std::make_unique<plat_folder_write_grant>(folder + "/");
        EXPECT_TRUE(first->added());
        // mode() reports the mode from before the grant, while the folder itself now carries the
        // owner write bit: 0550 | 0200 = 0750.
        EXPECT_EQ(first->mode(), 0550u);
        EXPECT_EQ(mode_of(folder), 0750u);
        plat_folder_write_grant second(folder);
        EXPECT_FALSE(second.added()) << "the folder was opened already";
        // The first grant is released while the second is still alive.
        first.reset();
        EXPECT_EQ(mode_of(folder), 0750u) << "the second grant still holds it";
    }
    EXPECT_EQ(mode_of(folder), 0550u);

    // With 0755 the owner can already write. The grant adds nothing and reports added() false.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    {
        plat_folder_write_grant writable(folder);
        EXPECT_FALSE(writable.added());
    }
    EXPECT_EQ(mode_of(folder), 0755u) << "a writable folder is not touched";
}
