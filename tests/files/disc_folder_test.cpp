// The disc's "zip files" folder, found whatever the case of its name.
#include "files/disc_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

TEST(DvdZipFolder, FoundWhateverItsCase) {
    struct Case {
        const char* name;
        std::vector<std::string> folders; // made on the disc
        std::vector<std::string> files;
        std::string expected; // under the disc, "/" for the system's separator
    } cases[] = {
        {"small letters", {"zip files"}, {}, "zip files/"},
        {"capitals", {"Zip Files"}, {}, "Zip Files/"},
        {"all capitals", {"ZIP FILES", "Other"}, {}, "ZIP FILES/"},
#ifndef _WIN32 // two spellings of one name are one folder on a file system that ignores case
        {"both spellings: the small one", {"Zip Files", "zip files"}, {}, "zip files/"},
#endif
        {"none yet", {"Other"}, {}, "zip files/"},
        {"a file of that name is not the folder", {}, {"Zip Files"}, "zip files/"},
        {"a longer name is another folder", {"Zip Files old"}, {}, "zip files/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir disc("disc");
        for (const std::string& f : c.folders)
            std::filesystem::create_directories(disc.file(f));
        for (const std::string& f : c.files)
            disc.write(f, "x");
        const std::string expected = disc.file(c.expected);
        EXPECT_EQ(dvd_zip_folder(disc.path()), expected);
        // The disc's path may come without its separator.
        std::string bare = disc.path();
        bare.pop_back();
        EXPECT_EQ(dvd_zip_folder(bare), expected);
    }
}
