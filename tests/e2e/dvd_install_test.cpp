// The DVD variant end to end, in-process: a folder standing for the disc (the manifest and the
// archives under "Zip Files"), the options chosen on the rows, the world
// scenery chosen tile by tile on the map, and the install from the disc.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "driver/next.h"
#include "files/IO_UTILS.h"
#include "gui/hl_mnw.h"
#include "installer/driver.h"
#include "installer/startup.h"
#include "installer/sub_wins.h"
#include "manifest/sim_info.h"
#include "manifest/zip_member.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "platform/plat_window.h"
#include "state/stg.h"
#include "tests/support/scripted_input.h"
#include "tests/support/temp_dir.h"
#include "tools/publish.h"

namespace fs = std::filesystem;

namespace {

// Row k of the five DVD rows: its selector's middle.
int row_selector_y(int k) {
    return 595 - 82 * k + 43;
}
// The middle of world tile (longitude index i, latitude index j) on the map.
int tile_x(int i) {
    return 9 + 28 * i + 13;
}
int tile_y(int j) {
    return 143 + 28 * j + 13;
}

} // namespace

TEST(DvdInstall, InstallsTheChosenOptionsAndTilesFromTheDisc) {
    TempDir work("dvd work");
    TempDir dest("dvd dest");
    const std::string rel = "release/";
    work.write(rel + "Airfoils/wing.dat", "wing\n");
    work.write(rel + "Instructions/readme.txt", "read me\n");
    work.write(rel + "Output/situations/a.sit", "sit\n");
    work.write(rel + "Resources/base.txt", "base\n");
    work.write(rel + "Custom Scenery/World/+30-120.dat", "tile 30N 120W\n");
    work.write(rel + "Custom Scenery/World/+40-080.dat", "tile 40N 80W\n");
    work.write(rel + "Custom Scenery/USA/usa.dat", "usa\n");
    work.write(rel + "Custom Scenery/Mars/mars.dat", "mars\n");
    work.write(rel + "Resources/orbit/orbit.dat", "orbit\n");

    // Published as for a mirror, then laid out as the disc holds it.
    publish_options o;
    o.release_dir = work.file("release");
    o.name = "Disc";
    o.out_dir = work.file("mirror");
    o.rules = {{"Custom Scenery/World/*", 1, 0},
               {"Custom Scenery/USA/*", 2, 0},
               {"Custom Scenery/Mars/*", 3, 0},
               {"Resources/orbit/*", 4, 0}};
    std::ostringstream out, err;
    ASSERT_EQ(publish_release(o, out, err), 0) << err.str();
    const std::string disc = work.file("disc/");
    // Discs spell the folder "zip files" or "Zip Files"; this one has the capitals.
    fs::create_directories(disc + "Zip Files");
    ASSERT_EQ(
        zip_to_file(work.file("mirror/Disc/directory.txt.zip"), disc + "Zip Files/directory.txt"),
        0);
    fs::copy(work.file("mirror/Disc/Disc"), disc + "Zip Files/Disc", fs::copy_options::recursive);

    plat_set_url_seam(true);
    io.paths.dvd_path = disc;
    installer_init();
    ASSERT_EQ(core.ogl_inited, 1);
    io.paths.dest_dir_path = dest.path();
    check_dest_path(&io.paths.dest_dir_path);
    MACIBM_startwind(0, "test");
    ASSERT_TRUE(run_passes_until([] { return stg.dir_scan != scan_pending; }, 10))
        << "the disc was not read";
    ASSERT_EQ(stg.dir_scan, scan_done);
    EXPECT_EQ(stg.wrl_disk[6][12], 0) << "the map knows the tiles with scenery";
    EXPECT_EQ(stg.wrl_disk[0][0], 1);

    // Base (row 0) and U.S.A. (row 2); then world scenery (row 1), which opens the map: one
    // tile is chosen there, and the map is left.
    std::vector<plat_scripted_event> s;
    scripted_click(&s, 0.1, 64, row_selector_y(0));
    scripted_click(&s, 0.4, 64, row_selector_y(2));
    scripted_click(&s, 0.7, 64, row_selector_y(1));
    scripted_click(&s, 1.2, tile_x(6), tile_y(12));
    scripted_click(&s, 1.6, 980, 123);
    plat_run_script(s);
    ASSERT_TRUE(run_passes_until([] { return !plat_script_running(); }, 20));
    for (int i = 0; i < 5; ++i)
        MACIBM_event_proc();
    EXPECT_EQ(stg.step, step_choosing);
    EXPECT_EQ(stg.wrl_sel[6][12], 1);
    EXPECT_EQ(ins_optn[0].opt_req, 1);
    EXPECT_EQ(ins_optn[1].opt_req, 1);
    EXPECT_EQ(ins_optn[2].opt_req, 1);
    EXPECT_EQ(ins_optn[3].opt_req, 0);

    std::vector<plat_scripted_event> go;
    scripted_click(&go, 0.1, 491, 89);
    scripted_click(&go, 0.6, 262 + 430, 234 + 21);
    plat_run_script(go);
    ASSERT_TRUE(run_passes_until([] { return stg.step == step_finished; }, 60))
        << "step " << stg.step;
    EXPECT_EQ(stg.got_failed_install, 0);

    const std::string root = dest.path() + "Corvale/";
    EXPECT_EQ(io.paths.dest_dir_path, root) << "no rename after a disc install";
    for (const char* f :
         {"Airfoils/wing.dat", "Instructions/readme.txt", "Output/situations/a.sit",
          "Resources/base.txt", "Custom Scenery/USA/usa.dat", "Custom Scenery/World/+30-120.dat"})
        EXPECT_EQ(read_file_bytes(root + f), read_file_bytes(work.file(rel + f))) << f;
    for (const char* f : {"Custom Scenery/World/+40-080.dat", "Custom Scenery/Mars/mars.dat",
                          "Resources/orbit/orbit.dat"})
        EXPECT_FALSE(fs::exists(root + f)) << f << " was not chosen";
    MACIBM_finishup(0);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    plat_set_message_box_seam(true);
    TempDir program_folder("dvd program");
    plat_set_program_folder(program_folder.path());
    // A disc build keeps its preferences in the home folder: a private one here.
    setenv("HOME", program_folder.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
