// Entry of every test program: alerts never block (the message box is recorded), and the
// program's folder is a private temporary folder, so Error.out and the preferences file of
// one test program never meet another's or the build tree.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run this program for each death test; "threadsafe" keeps that sound
    // when the job runner's threads are alive.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plat_set_message_box_seam(true);
    // A death test's child is this program run again: it inherits the folder through the
    // environment, so parent and child share Error.out and the preferences file. The child
    // dies without unwinding, so its own temporary folders are made inside that folder,
    // which the parent removes.
    const char* inherited = std::getenv("CORVALE_TEST_PROGRAM_FOLDER");
    if (inherited != nullptr && *inherited != '\0') {
        plat_set_program_folder(inherited);
        set_env("TMPDIR", inherited);
        return RUN_ALL_TESTS();
    }
    TempDir program_folder("program folder");
    set_env("CORVALE_TEST_PROGRAM_FOLDER", program_folder.path());
    plat_set_program_folder(program_folder.path());
    return RUN_ALL_TESTS();
}
