// The release name from the server list: refused when it cannot name a folder, and the
// destination folder renamed to it only when it can.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/IO_UTILS.h"
#include "manifest/release_folder.h"
#include "platform/plat_errors.h"
#include "state/stg.h"
#include "tests/manifest/manifest_fixture.h"

namespace fs = std::filesystem;

namespace {
using ReleaseFolderTest = ManifestTest;
} // namespace

// release_name_usable writes to the log only when it refuses a name, so the log growing must match
// usable being 0; "..." passes while "." and ".." do not.
TEST_F(ReleaseFolderTest, NamesThatCannotNameAFolderAreRefusedAndLogged) {
    struct Case {
        std::string name;
        int usable;
    } cases[] = {
        {"Corvale 8.21", 1},
        {"v8.21-beta", 1},
        {"...", 1},
        {"", 0},
        {".", 0},
        {"..", 0},
        {"a/b", 0},
        {"a:b", 0},
        {"a\\b", 0},
        {"/", 0},
        {std::string("a\0b", 3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = log_text().size();
        EXPECT_EQ(release_name_usable(c.name), c.usable);
        EXPECT_EQ(log_text().size() > before, c.usable == 0);
    }
}

// rename_dest_folder returns 0 after moving, plat_err_exists when a folder of the release name is
// already there, and 22 for names release_name_usable refuses. On any failure dest_dir_path and
// the old folder stay as they were.
TEST_F(ReleaseFolderTest, DestinationTakesTheReleaseNameOnlyWhenItCanSafely) {
    struct Case {
        const char* name;
        std::string release;
        bool taken_before; // a folder of that name is already there
        int result;
    } cases[] = {
        {"renamed", "New", false, 0},
        {"name taken", "New", true, plat_err_exists},
        {"empty", "", false, 22},
        {"parent", "..", false, 22},
        {"climbs out", "../Elsewhere", false, 22},
        {"absolute", "/tmp", false, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so each one starts with only Old inside it.
        TempDir games("games");
        games.write("Old/file.txt", "mine");
        if (c.taken_before) games.write("New/other.txt", "theirs");
        // The destination path ends in a separator; on success it becomes the sibling folder named
        // after the release, with the same ending.
        io.paths.dest_dir_path = games.file("Old/");
        servers.install_name = c.release;

        EXPECT_EQ(rename_dest_folder(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(io.paths.dest_dir_path, games.file(c.release + "/"));
            EXPECT_EQ(read_file_bytes(games.file("New/file.txt")), "mine");
            EXPECT_FALSE(fs::exists(games.file("Old")));
        } else {
            EXPECT_EQ(io.paths.dest_dir_path, games.file("Old/"));
            EXPECT_EQ(read_file_bytes(games.file("Old/file.txt")), "mine");
        }
        if (c.taken_before) {
            EXPECT_EQ(read_file_bytes(games.file("New/other.txt")), "theirs");
        }
        // Counting entries shows nothing was made beside Old or New: one folder, or two when New
        // was there before.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(games.path()))
            ++entries;
        EXPECT_EQ(entries, c.taken_before ? 2u : 1u);
    }
}
