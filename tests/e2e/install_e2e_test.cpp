// The installer end to end, in-process: releases published with the publishing tool into
// mirrors served by real nginx, the real driver run frame by frame on a real window (Xvfb),
// and every choice made by scripted clicks on the installer's own buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "driver/driver_state.h"
#include "driver/install_pass.h"
#include "driver/next.h"
#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "files/sha256.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_mnw.h"
#include "gui/ui_state.h"
#include "hooks/hooks.h"
#include "installer/driver.h"
#include "installer/startup.h"
#include "installer/sub_wins.h"
#include "log/hl_log.h"
#include "manifest/manifest_state.h"
#include "manifest/release_sig.h"
#include "manifest/release_state.h"
#include "manifest/server_list.h"
#include "manifest/sim_info.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "platform/plat_window.h"
#include "prefs/pref.h"
#include "state/stg.h"
#include "tests/net/peers.h"
#include "tests/support/scripted_input.h"
#include "tests/support/temp_dir.h"
#include "tools/publish.h"
#include "tools/release_sign.h"
#include "tools/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// ---- Releases and mirrors ---------------------------------------------------------------

// Release 1 and release 2 of a small simulator tree: a file that stays, one that changes
// (stale at an update), one the user will have changed, one that goes away with its folder,
// one that is new, and a program that must stay executable.
void write_release(const TempDir& dir, const std::string& name, int version) {
    // Both releases are written side by side under the work folder, each in a folder named after
    // the release, so the tests can copy, publish or compare either one.
    const std::string r = name + "/";
    // Both releases use the same seed, and the update test relies on that: it expects this file to
    // be current in an installation of release 1 and checks that its inode and modification time
    // stay the same.
    dir.write(r + "Airfoils/wing.dat", random_bytes(70000, 12345));
    dir.write(r + "Custom Scenery/area/tile.dat", "tile data\n");
    dir.write(r + "Instructions/readme.txt", "Read me.\n");
    dir.write(r + "Output/situations/start.sit", "situation\n");
    // Differs between the versions and is never edited locally, so an update must replace it
    // without asking.
    dir.write(r + "Resources/stale.txt", version == 1 ? "stale one\n" : "fresh two\n");
    // Differs between the versions as well. The update and cancel tests overwrite it in the
    // installed copy, so the installer meets a file that is neither release's and must ask about
    // it.
    dir.write(r + "Resources/mine.txt", version == 1 ? "mine one\n" : "mine two\n");
    dir.write(r + "Resources/plugins/tool.sh", "#!/bin/sh\necho tool\n");
    // Made executable in the release tree. The fresh-install test checks that all three execute
    // bits (0111) survive the trip through the archives.
    chmod(dir.file(r + "Resources/plugins/tool.sh").c_str(), 0755);
    // Only release 1 has Resources/old, so an update must delete the file and the folder it leaves
    // empty. Only release 2 has a file with a space in its name.
    if (version == 1)
        dir.write(r + "Resources/old/gone.txt", "going away\n");
    else
        dir.write(r + "Resources/new in two.txt", "new\n");
}

// An empty `previous` publishes with no history, and an empty `sign_key` publishes unsigned;
// `sign_time` is handed to the publishing tool unchanged.
void publish(const std::string& release_dir, const std::string& name, const std::string& mirror,
             const std::vector<std::string>& servers, const std::string& previous = "",
             const std::string& sign_key = "", int64_t sign_time = 0) {
    // The publishing tool's options are filled field by field from the arguments.
    publish_options o;
    o.release_dir = release_dir;
    o.name = name;
    o.out_dir = mirror;
    o.previous = previous;
    o.sign_key = sign_key;
    o.sign_time = sign_time;
    // Each host gets the display name "server 0", "server 1" and so on, in list order. That order
    // is what `stg.sel_server` and the radio buttons index.
    for (size_t i = 0; i < servers.size(); ++i)
        o.servers.push_back({servers[i], "server " + std::to_string(i)});
    // Captures the tool's output so that a failure reports its error text in the assertion
    // message.
    std::ostringstream out, err;
    // A fatal assertion in a void helper only leaves this helper. The calling test goes on, with
    // the failure already recorded.
    ASSERT_EQ(publish_release(o, out, err), 0) << err.str();
}

// Names the files of `got` that differ from or are missing in `want`, and the extra ones.
std::string tree_difference(const std::map<std::string, std::string>& got,
                            const std::map<std::string, std::string>& want) {
    // An empty result means the two trees hold the same paths with the same bytes. Each mismatch
    // adds one line, so a failure message lists every wrong file.
    std::string out;
    // First pass: every wanted file must be present and byte-equal. For example, an absent
    // "Resources/stale.txt" gives "missing: Resources/stale.txt".
    for (const auto& [name, bytes] : want) {
        auto it = got.find(name);
        if (it == got.end())
            out += "missing: " + name + "\n";
        else if (it->second != bytes)
            out += "differs: " + name + "\n";
    }
    // Second pass: any path found but not wanted is reported as extra. This is how a file that
    // should have been deleted shows up.
    for (const auto& entry : got)
        if (!want.count(entry.first)) out += "extra: " + entry.first + "\n";
    return out;
}

// Files of a tree, relative path -> bytes. The installer's scan record is no release file.
std::map<std::string, std::string> tree(const std::string& root) {
    // Keys are paths relative to `root` and values are whole file contents. The ordered map makes
    // the comparisons and their messages deterministic.
    std::map<std::string, std::string> files;
    // Only regular files count, so an empty folder is invisible here. The tests that care about
    // folders check them with fs::is_directory or fs::exists.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != ".corvale-scan")
            files[fs::relative(e.path(), root).string()] = read_file_bytes(e.path().string());
    return files;
}

// Where the buttons are: the main screen's sprites, the licence panel (500 x 300, centred)
// and the modified-file prompt (700 x 146, centred).
constexpr int install_x = 491, install_y = 89;
// Each coordinate is written as the panel's centred corner plus the button's offset inside it. The
// other clicks in the tests use the same corners with other offsets.
constexpr int accept_x = 262 + 430, accept_y = 234 + 21;
constexpr int overwrite_x = 162 + 96, overwrite_y = 311 + 53;
constexpr int keep_x = 162 + 96, keep_y = 311 + 28;
constexpr int server_radio_x = 142;
// The radio buttons sit 20 pixels apart, and y falls as the index rises: server 0 is at 578 + 4 =
// 582, server 1 at 562.
int server_radio_y(int i) {
    return 578 - 20 * i + 4;
}

// ---- The window, made once --------------------------------------------------------------

class Program : public testing::Environment {
  public:
    // Runs once for the whole test program. Every test then shares one initialised installer and
    // its window.
    void SetUp() override {
        // The URL seam is switched on before installer_init, so it is already in place when the
        // installer starts up.
        plat_set_url_seam(true);
        installer_init();
        // The installer must have set up its OpenGL drawing; without it no frame could be drawn
        // and no scripted click could land.
        ASSERT_EQ(core.ogl_inited, 1);
    }
    // Called once, after the last test. Individual tests never call the finish-up themselves.
    void TearDown() override { MACIBM_finishup(0); }
};

// Each test gets fresh work and destination folders, and both releases are written anew. The
// installer's global state is reset per run by begin_run, not here.
class Install : public testing::Test {
  protected:
    // The work folder holds the release trees, the mirrors, the nginx folders and any tampered
    // files. The destination folder is where installations go.
    TempDir work{"e2e work"};
    TempDir dest{"e2e dest"};
    // One peer per served mirror. Clearing the vector destroys the peers, which the table-driven
    // tests do before serving fresh mirrors.
    std::vector<std::unique_ptr<nginx_peer>> servers;

    void SetUp() override {
        write_release(work, "r1", 1);
        write_release(work, "r2", 2);
        // Message boxes recorded by earlier tests are dropped, so a check for an empty record only
        // sees this test's boxes.
        plat_recorded_message_boxes().clear();
    }
    void TearDown() override {
        // Any scripted input still pending is ended, so it cannot click into the next test.
        plat_end_script();
        // Every download slot is deleted and nulled, so no transfer of this test is still running
        // when the next test starts its run.
        for (int s = 0; s < http_slot_count; ++s) {
            delete http.down[s];
            http.down[s] = nullptr;
        }
    }

    // A mirror folder served by its own nginx; returns "127.0.0.1:port".
    std::string serve(const std::string& root) {
        // The root folder must exist before nginx is pointed at it.
        fs::create_directories(root);
        servers.push_back(std::make_unique<nginx_peer>(
            root, work.file("nginx " + std::to_string(servers.size()))));
        // An empty error means the peer started. The test goes on either way, and its host is
        // still returned.
        EXPECT_EQ(servers.back()->error(), "");
        return "127.0.0.1:" + std::to_string(servers.back()->port());
    }

    // Publishes release 1 then release 2 (with release 1's history) into `mirror`.
    void publish_both(const std::string& mirror, const std::vector<std::string>& hosts) {
        // Release 1 is published with no history, so it stands alone.
        publish(work.file("r1"), "Corvale R1", mirror, hosts);
        // The previous manifest is the archive publish just wrote for release 1: the mirror, then
        // the release's folder, then directory.txt.zip.
        publish(work.file("r2"), "Corvale R2", mirror, hosts,
                mirror + "/Corvale R1/directory.txt.zip");
    }

    // Two mirrors of both releases with one server list naming "bad" first, then "good";
    // `spoil` changes the bad mirror's copy of stale.txt's archive. Returns the good host.
    std::string two_mirrors(const std::function<void(const std::string& archive)>& spoil) {
        // Both mirrors are served before anything is published, so both hosts are known in time to
        // be named in the server list.
        const std::string good = serve(work.file("good"));
        const std::string bad = serve(work.file("bad"));
        // The list names the bad host first. The tests then pick index 0 to reach the bad mirror
        // and expect the installer to end on index 1.
        publish_both(work.file("good"), {bad, good});
        // The bad mirror gets a full copy, server list included. Only the spoil then tells the two
        // mirrors apart.
        fs::copy(work.file("good"), work.file("bad"), fs::copy_options::recursive);
        // An archive lives at mirror / release folder / release tree named after the release /
        // file path plus ".zip".
        spoil(work.file("bad/Corvale R2/Corvale R2/Resources/stale.txt.zip"));
        return good;
    }

    // Picks server i with its radio button on the main screen.
    void choose_server(int i) {
        // Only one click, 0.1 s into the script.
        std::vector<plat_scripted_event> s;
        scripted_click(&s, 0.1, server_radio_x, server_radio_y(i));
        plat_run_script(s);
        // Waits for the script to finish; then the selection must already be the clicked index.
        ASSERT_TRUE(run_passes_until([] { return !plat_script_running(); }, 10));
        ASSERT_EQ(stg.sel_server, i);
    }

    // A new run of the installer against `server_list` into `folder`, up to the main screen
    // with the manifest compared.
    void start_run(const std::string& server_list, const std::string& folder) {
        // Opens the window and starts fetching, but does not wait for anything.
        begin_run(server_list, folder);
        // Waits for the scan to leave scan_pending. It must end as scan_done: any other value
        // means the folder was not compared with a manifest.
        ASSERT_TRUE(run_passes_until([] { return stg.dir_scan != scan_pending; }, 30))
            << "no manifest";
        ASSERT_EQ(stg.dir_scan, scan_done);
    }

    // The start of a new run: its window opened, nothing fetched yet.
    void begin_run(const std::string& server_list, const std::string& folder) {
        // Any download left by the previous run is deleted first, so nothing of it can finish into
        // this run.
        for (int s = 0; s < http_slot_count; ++s) {
            delete http.down[s];
            http.down[s] = nullptr;
        }
        // The installer's state is global and outlives a run. Everything a previous run in this
        // process could have changed is reset before the window opens again.
        driver_start_values();
        // No option stays requested from the previous run's choices.
        for (int r = 0; r < ins_optn_count; ++r)
            ins_optn[r].opt_req = 0;
        // A new run must show the licence again, so the earlier agreement is cleared.
        drv.launch.agreed = 0;
        next.dir_done = 0;
        next.reset();
        // The previous manifest's file list is dropped. The signed refusal checks rely on it
        // staying empty when no manifest is read.
        sim_info.files.clear();
        // Cleared so that the run's passes keep going. Some tests read it afterwards to check that
        // the installer did not decide to quit.
        core.app_done = 0;
        ui.input.return_hit = 0;
        drv.fetch.server_list_host = server_list;
        io.paths.dest_dir_path = folder;
        // May rewrite the path. For an empty folder the tests then expect the "Corvale/"
        // sub-folder; a folder holding an installation stays as it is.
        check_dest_path(&io.paths.dest_dir_path);
        MACIBM_startwind(0, "test");
    }

    // Presses Install, accepts the licence, answers the prompts with the given clicks, and
    // runs until the install is over.
    void install(const std::vector<std::pair<int, int>>& prompt_clicks = {},
                 bool press_return_later = false) {
        // Timed script: Install at 0.1 s, the licence's accept button at 0.6 s, then one prompt
        // answer every 0.5 s from 1.2 s. For example, two answers land at 1.2 s and 1.7 s.
        std::vector<plat_scripted_event> s;
        scripted_click(&s, 0.1, install_x, install_y);
        scripted_click(&s, 0.6, accept_x, accept_y);
        double t = 1.2;
        for (auto [x, y] : prompt_clicks) {
            scripted_click(&s, t, x, y);
            t += 0.5;
        }
        // Return answers an alert; on the main screen it does nothing.
        if (press_return_later)
            for (int i = 0; i < 40; ++i)
                scripted_key(&s, t + 0.5 * i, 13);
        // The Return presses, if any, start 0.5 s after the last prompt slot. Forty presses 0.5 s
        // apart cover 20 s, which leaves time for an error alert to appear and be dismissed.
        plat_run_script(s);
        // On failure the message names the step and the file the installer was working on, which
        // shows where it stalled.
        ASSERT_TRUE(run_passes_until([] { return stg.step == step_finished; }, 90))
            << "step " << stg.step << ", file " << drv.file.crnt_file_path;
    }
};

} // namespace

// The simplest path: one mirror, an empty destination, and no prompts to answer.
TEST_F(Install, FreshInstallIntoAnEmptyFolder) {
    const std::string host = serve(work.file("mirror"));
    publish_both(work.file("mirror"), {host});
    start_run(host, dest.path());
    // The destination holds no installation yet, so the installer must not treat it as one.
    EXPECT_EQ(stg.dest_is_SIM, 0);
    // With both releases published, the run must offer the newest one.
    EXPECT_EQ(::servers.install_name, "Corvale R2");
    // A fresh install has everything to fetch, so the download size for option 5 must be above
    // zero.
    EXPECT_GT(ins_optn[5].down_req, 0.0f);
    // This build has no release key: the screen says so before the install, not only the log.
    MACIBM_event_proc();
    EXPECT_EQ(drv.shown.status_line[2],
              "You may install at will, but this installer has no release key "
              "built in, so it can not verify the files it fetches.");
    EXPECT_EQ(drv.shown.status_col[2], col_warning);

    // No prompt answers are passed: a fresh folder has no changed files to ask about.
    install();
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(drv.shown.status_line[0], "INSTALLATION COMPLETE!");
    // Installed into the "Corvale" sub-folder, then named after the release.
    EXPECT_EQ(io.paths.dest_dir_path, dest.path() + "Corvale R2/");
    EXPECT_EQ(tree_difference(tree(dest.path() + "Corvale R2"), tree(work.file("r2"))), "");
    struct stat st;
    // A failed stat ends the test here, because the mode bits would otherwise be read from an
    // unset struct.
    ASSERT_EQ(stat((io.paths.dest_dir_path + "Resources/plugins/tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u) << "execute bits kept";
    // These folders hold no release files, yet every one must exist after the install.
    for (const char* f :
         {"Output/FMS plans", "Output/logbooks", "Output/movies", "Resources/preferences"})
        EXPECT_TRUE(fs::is_directory(io.paths.dest_dir_path + f)) << f;

    // The preferences written at exit remember the renamed folder.
    hooks.finishup_save_prefs();
    // The file is in the program folder that main set up.
    const std::string prefs = read_file_bytes(plat_program_folder() + "Corvale Installer.prf");
    EXPECT_NE(prefs.find("_dest_dir_path " + dest.path() + "Corvale R2/\n"), std::string::npos)
        << prefs;
}

// Runs the same update twice and answers the prompt about mine.txt differently each time. Only
// that file's content may differ between the cases.
TEST_F(Install, UpdateReplacesStaleAsksAboutChangedDeletesGoneKeepsCurrent) {
    const std::string host = serve(work.file("mirror"));
    publish_both(work.file("mirror"), {host});

    struct Case {
        const char* name;
        std::pair<int, int> answer;
        const char* mine_after;
    } cases[] = {{"overwrite", {overwrite_x, overwrite_y}, "mine two\n"},
                 {"keep", {keep_x, keep_y}, "my own edit\n"}};
    // Each case starts over: the previous case's Corvale R2 is removed and release 1 is copied
    // back under its own name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An installation of release 1, one file of which the user changed.
        const std::string old = dest.path() + "Corvale R1/";
        fs::remove_all(dest.path() + "Corvale R2");
        fs::copy(work.file("r1"), old, fs::copy_options::recursive);
        // The user's edit: these bytes differ from both releases' mine.txt, so it counts as
        // changed.
        std::ofstream(old + "Resources/mine.txt") << "my own edit\n";
        struct stat before;
        // Inode and modification time are taken before the run, to prove later that the current
        // file was not written again.
        ASSERT_EQ(stat((old + "Airfoils/wing.dat").c_str(), &before), 0);

        start_run(host, old);
        EXPECT_EQ(stg.dest_is_SIM, 1);
        // A folder that is already an installation is kept as the destination, with no sub-folder
        // added.
        EXPECT_EQ(io.paths.dest_dir_path, old);
        // The one prompt is the one about mine.txt, so one answer is enough.
        install({c.answer});

        const std::string now = dest.path() + "Corvale R2/";
        // The installation now carries release 2's name, and the release 1 folder is gone.
        EXPECT_EQ(io.paths.dest_dir_path, now);
        EXPECT_FALSE(fs::exists(old));
        EXPECT_EQ(read_file_bytes(now + "Resources/stale.txt"), "fresh two\n");
        EXPECT_EQ(read_file_bytes(now + "Resources/mine.txt"), c.mine_after);
        EXPECT_EQ(read_file_bytes(now + "Resources/new in two.txt"), "new\n");
        EXPECT_FALSE(fs::exists(now + "Resources/old/gone.txt"));
        // The emptied folder is deleted too, not only gone.txt.
        EXPECT_FALSE(fs::exists(now + "Resources/old")) << "the emptied folder goes too";
        struct stat after;
        ASSERT_EQ(stat((now + "Airfoils/wing.dat").c_str(), &after), 0);
        // Same inode and nanosecond timestamp: wing.dat was neither replaced nor touched. It has
        // the same bytes in both releases.
        EXPECT_EQ(after.st_ino, before.st_ino) << "a current file is not rewritten";
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        const std::string log = read_file_bytes(xer_path());
        // The log names the changed file by its path in the old folder, where it was found before
        // the rename.
        EXPECT_NE(log.find("File: " + old + "Resources/mine.txt"), std::string::npos);
    }
}

// Release 3 only takes away: every remaining file equals release 2's, so nothing has to be
// downloaded.
TEST_F(Install, AReleaseThatOnlyDeletesFilesDeletesThem) {
    // Release 3 is release 2 less two files, one with its folder: nothing is to be fetched.
    fs::copy(work.file("r2"), work.file("r3"), fs::copy_options::recursive);
    fs::remove(work.file("r3/Resources/new in two.txt"));
    // Removes area with its tile, which leaves Custom Scenery empty in release 3.
    fs::remove_all(work.file("r3/Custom Scenery/area"));
    const std::string host = serve(work.file("mirror"));
    publish_both(work.file("mirror"), {host});
    // Release 3 is published with release 2's manifest as its history, so it knows which files
    // went away.
    publish(work.file("r3"), "Corvale R3", work.file("mirror"), {host},
            work.file("mirror/Corvale R2/directory.txt.zip"));

    const std::string old = dest.path() + "Corvale R2/";
    fs::copy(work.file("r2"), old, fs::copy_options::recursive);
    start_run(host, old);
    EXPECT_EQ(::servers.install_name, "Corvale R3");
    // Nothing to download, yet the option is still available. An install that only deletes must
    // not count as "up to date".
    EXPECT_EQ(ins_optn[5].down_req, 0.0f) << "nothing to fetch";
    EXPECT_EQ(ins_optn[5].opt_avail, 1) << "but files to delete";
    install();
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(drv.shown.status_line[0], "INSTALLATION COMPLETE!");
    // The tree comparison sees files only, so the folder checks that follow are separate.
    EXPECT_EQ(tree_difference(tree(dest.path() + "Corvale R3"), tree(work.file("r3"))), "");
    EXPECT_FALSE(fs::exists(dest.path() + "Corvale R3/Custom Scenery/area"))
        << "the emptied folder goes too";
    EXPECT_TRUE(fs::is_directory(dest.path() + "Corvale R3/Custom Scenery"))
        << "a folder an installation is known by stays, though empty";

    // Run again: the same installation, current now, so nothing is to be done.
    start_run(host, dest.path() + "Corvale R3/");
    EXPECT_EQ(stg.dest_is_SIM, 1);
    EXPECT_EQ(ins_optn[5].opt_avail, 0);
}

// Both cases abandon the run before anything is written. The destination, prepared with the
// simulator's own settings files, must stay byte for byte as it was.
TEST_F(Install, ADeclinedLicenceOrACancelledPromptLeavesTheDestinationAsItWas) {
    const std::string host = serve(work.file("mirror"));
    publish_both(work.file("mirror"), {host});

    struct Case {
        const char* name;
        std::pair<int, int> click; // after Install
        int agreed_after;
    } cases[] = {{"licence declined", {262 + 342, 234 + 21}, 0},
                 {"prompt cancelled", {accept_x, accept_y}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An installation of release 1 with the simulator's own settings and a changed file.
        const std::string old = dest.path() + "Corvale R1/";
        // Cleared at the start of each case, so both cases begin from the same folder.
        fs::remove_all(old);
        fs::copy(work.file("r1"), old, fs::copy_options::recursive);
        std::ofstream(old + "Resources/mine.txt") << "my own edit\n";
        // Output is removed and made again empty, so the run's missing standard sub-folders can
        // later prove that none were made.
        fs::remove_all(old + "Output");
        fs::create_directories(old + "Resources/preferences");
        std::ofstream(old + "Resources/preferences/Nimbrel 8 Corvale.prf") << "settings\n";
        std::ofstream(old + "Resources/preferences/version.txt") << "8.20r1\n";
        fs::create_directories(old + "Output");
        // The snapshot is taken after every local change, so only the installer's doing could make
        // it differ.
        const auto before = tree(old);

        start_run(host, old);
        std::vector<plat_scripted_event> s;
        scripted_click(&s, 0.1, install_x, install_y);
        // The second click either declines the licence or accepts it.
        scripted_click(&s, 0.6, c.click.first, c.click.second);
        // In the declined case no prompt exists at 1.2 s, so this click does nothing. In the
        // accepted case it cancels the prompt about mine.txt.
        scripted_click(&s, 1.2, 162 + 584, 311 + 28); // Cancel, on the prompt about mine.txt
        plat_run_script(s);
        // Waits for the script to finish, not for the install, which must never finish here.
        ASSERT_TRUE(run_passes_until([] { return !plat_script_running(); }, 20));
        // Ten more frames after the script ends, so the last click's effects are handled before
        // the checks.
        for (int i = 0; i < 10; ++i)
            MACIBM_event_proc();
        // Both ways lead back to the main screen, not to a finished or failed install.
        EXPECT_EQ(stg.step, step_choosing);
        // Declining leaves the licence unagreed. Accepting and then cancelling keeps the
        // agreement.
        EXPECT_EQ(drv.launch.agreed, c.agreed_after);
        EXPECT_EQ(tree_difference(tree(old), before), "");
        EXPECT_FALSE(fs::exists(old + "Output/FMS plans")) << "no folder was made";
    }
}

// The bad mirror lacks stale.txt's archive. Its 404 must be logged and then recovered from on the
// good mirror within the same install.
TEST_F(Install, AFailedDownloadIsRetriedOnAnotherServer) {
    // The first mirror lacks one archive, and the user picks it.
    const std::string good = two_mirrors([](const std::string& archive) { fs::remove(archive); });
    start_run(good, dest.path());
    ASSERT_EQ(stg.num_servers, 2);
    // Forces the bad server, index 0, which the run would not always pick by itself.
    choose_server(0);

    install();
    // The failed transfer left its line in the log; the entry then came from the other server.
    const std::string log = read_file_bytes(xer_path());
    const size_t failed = log.find("Transfer failed: http://");
    ASSERT_NE(failed, std::string::npos) << log;
    // Takes the single log line of the failed transfer, from the match to the next newline.
    const std::string line = log.substr(failed, log.find('\n', failed) - failed);
    EXPECT_NE(line.find("/Resources/stale.txt.zip: "), std::string::npos) << line;
    EXPECT_NE(line.find(": the server answered 404 Not Found ["), std::string::npos) << line;
    // A 404 is recorded while the download is failing and cleared once it succeeds elsewhere.
    EXPECT_EQ(stg.got_404, 0) << "cleared by the download that worked";
    EXPECT_FALSE(fs::exists(dest.path() + "Corvale R2/.corvale-download"))
        << "the partial archives go when the install is complete";
    // The selection follows the server that delivered, index 1.
    EXPECT_EQ(stg.sel_server, 1);
    EXPECT_EQ(tree_difference(tree(dest.path() + "Corvale R2"), tree(work.file("r2"))), "");
}

// Three kinds of spoiled archive for stale.txt. Each must be caught before it replaces the
// installed file, and each must be fetched again from the other mirror.
TEST_F(Install, ADamagedOrWrongArchiveIsFetchedAgainAndNeverReachesTheFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        const char* log_line;
    } cases[] = {
        {"CRC damaged",
         [](const std::string& archive) {
             // The CRC the local and central headers give for the member.
             std::string bytes = read_file_bytes(archive);
             // Offset 14 of a zip's first local file header holds the member's CRC-32. Flipping
             // bits there, and at offset 16 of the central directory header, keeps the two headers
             // agreeing while neither matches the data.
             bytes[14] = static_cast<char>(bytes[14] ^ 0x5a);
             bytes[bytes.find(std::string("PK\x01\x02", 4)) + 16] ^= 0x5a;
             std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
         },
         "it fails its check sum"},
        {"cut short",
         [](const std::string& archive) {
             const std::string bytes = read_file_bytes(archive);
             // Keeps the first half of the archive, so its central directory at the end is gone.
             std::ofstream(archive, std::ios::binary | std::ios::trunc)
                 << bytes.substr(0, bytes.size() / 2);
         },
         "it is not a readable zip archive"},
        {"another file's content",
         [](const std::string& archive) {
             // A well-formed archive with the right member name but different content. Only a
             // check against the release's digest can tell it apart.
             EXPECT_EQ(write_zip(archive, {{"stale.txt", "tampered\n"}}), "");
         },
         "its content is not the file of this release"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh mirrors and fresh nginx peers, so no spoil of an earlier case
        // remains.
        fs::remove_all(work.file("good"));
        fs::remove_all(work.file("bad"));
        servers.clear();
        const std::string good = two_mirrors(c.spoil);
        // An installation of release 1, updated from the bad mirror first.
        const std::string old = dest.path() + "Corvale R1/";
        fs::remove_all(dest.path() + "Corvale R2");
        fs::copy(work.file("r1"), old, fs::copy_options::recursive);
        // An update from release 1 is used here because stale.txt exists in release 1, so the old
        // file can be checked while the bad archive is handled.
        start_run(good, old);
        choose_server(0);

        std::vector<plat_scripted_event> s;
        // Install and accept only. There are no changed files in this case, so no prompt is
        // expected.
        scripted_click(&s, 0.1, install_x, install_y);
        scripted_click(&s, 0.6, accept_x, accept_y);
        plat_run_script(s);
        // The bad archive arrives: the file at its final path is still the old one.
        ASSERT_TRUE(run_passes_until([] { return !drv.file.archive_fault_line.empty(); }, 60));
        // Still release 1's content: the damaged archive never reached the file's final path.
        EXPECT_EQ(read_file_bytes(old + "Resources/stale.txt"), "stale one\n");
        EXPECT_NE(drv.file.archive_fault_line.find("stale.txt.zip' arrived damaged"),
                  std::string::npos)
            << drv.file.archive_fault_line;
        // The same run then continues to its end without any more input.
        ASSERT_TRUE(run_passes_until([] { return stg.step == step_finished; }, 60));

        // The same run fetched it again from the other mirror and finished.
        EXPECT_EQ(stg.got_failed_install, 0);
        EXPECT_EQ(drv.shown.status_line[0], "INSTALLATION COMPLETE!");
        // The run finishes on the good mirror.
        EXPECT_EQ(stg.sel_server, 1);
        EXPECT_EQ(tree_difference(tree(dest.path() + "Corvale R2"), tree(work.file("r2"))), "");
        const std::string log = read_file_bytes(xer_path());
        // The host prefix is all that is matched, because the port differs from run to run.
        EXPECT_NE(log.find(std::string("Resources/stale.txt.zip from ") + "127.0.0.1"),
                  std::string::npos);
        EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
}

// Two faults in one install. The download fault is recovered from, but a folder standing at a
// file's path is a local disk fault that ends the install as failed.
TEST_F(Install, AFaultOfTheLocalDiskEndsWithTheFailureLines) {
    // The first mirror lacks the archive, so its download fails once before the other mirror
    // delivers it; then a folder of the user's stands where the file must go.
    const std::string good = two_mirrors([](const std::string& archive) { fs::remove(archive); });
    // A non-empty folder stands where the file Resources/stale.txt must be extracted, so the file
    // cannot be written there.
    fs::create_directories(dest.file("Corvale/Resources/stale.txt/mine"));

    start_run(good, dest.path());
    choose_server(0);
    // The Return presses dismiss the error alert, so the run can reach step_finished.
    install({}, true);
    EXPECT_EQ(stg.got_failed_install, 1);
    // The download fault is over once the good mirror delivered, so the failure comes from the
    // disk.
    EXPECT_EQ(stg.got_404, 0) << "the archive arrived: the earlier failed download is over";
    EXPECT_EQ(drv.shown.status_line[0],
              "The installation was not completed because an error occurred.");
    EXPECT_EQ(drv.shown.status_col[0], col_error);
    // The user's folder is never removed to make room for the file.
    EXPECT_TRUE(fs::is_directory(dest.file("Corvale/Resources/stale.txt/mine")));
    const std::string log = read_file_bytes(xer_path());
    EXPECT_NE(log.find("Not Found"), std::string::npos) << "the first download failed";
    EXPECT_NE(log.find("The installer cannot extract a file."), std::string::npos);
}

// Four ways the first server can fail before any install. Each must make the run move to the good
// server with no message box and no quitting.
TEST_F(Install, ABadManifestOrADeadMirrorDrawsTheOtherServer) {
    struct Case {
        const char* name;
        bool dead; // nothing listens; else `spoil` changes its manifest archive
        std::function<void(const std::string&)> spoil;
    } cases[] = {
        {"dead mirror", true, nullptr},
        {"cut manifest archive", false,
         [](const std::string& zip) {
             const std::string bytes = read_file_bytes(zip);
             std::ofstream(zip, std::ios::binary | std::ios::trunc)
                 << bytes.substr(0, bytes.size() / 2);
         }},
        {"a portal's page for a manifest", false,
         [](const std::string& zip) {
             EXPECT_EQ(write_zip(zip, {{"directory.txt", "<html>Log in first</html>\n"}}), "");
         }},
        {"a manifest that unpacks past its cap", false,
         [](const std::string& zip) {
             // Well under a megabyte zipped; unpacked it would fill the temporary folder.
             const std::string huge((size_t{256} << 20) + 1, '\n');
             EXPECT_EQ(write_zip(zip, {{"directory.txt", huge}}), "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work.file("good"));
        fs::remove_all(work.file("bad"));
        fs::remove_all(dest.path() + "Corvale R2");
        servers.clear();
        const std::string good = serve(work.file("good"));
        const std::string bad =
            c.dead ? "127.0.0.1:" + std::to_string(free_loopback_port()) : serve(work.file("bad"));
        publish_both(work.file("good"), {bad, good});
        if (!c.dead) {
            fs::copy(work.file("good"), work.file("bad"), fs::copy_options::recursive);
            // Only the bad mirror's release 2 manifest archive is spoiled. Its copy of the server
            // list stays as published.
            c.spoil(work.file("bad/Corvale R2/directory.txt.zip"));
        }
        // The draw is seeded so that the bad server, the first of the list, is drawn.
        for (unsigned seed = 1;; ++seed) {
            std::srand(seed); // one draw, at the second server of the list
            if ((std::rand() % 32768) * 2 / 32768 == 0) {
                // The seed found is handed to seed_server_draw. The checks that follow expect the
                // bad server to be drawn first.
                seed_server_draw(seed);
                break;
            }
        }
        core.app_done = 0;
        // The log's length before the run, so only this case's lines are searched.
        const size_t log_before = read_file_bytes(xer_path()).size();
        start_run(good, dest.path());
        // The bad server was drawn first: the log says what was wrong with it.
        const std::string log = read_file_bytes(xer_path()).substr(log_before);
        EXPECT_NE(log.find(bad), std::string::npos) << log;
        if (!c.dead) {
            // For a served but spoiled mirror, the log must blame the manifest that mirror sent.
            EXPECT_NE(log.find("The manifest from " + bad), std::string::npos) << log;
        }
        // The draw moved on from index 0 to index 1, and the radio buttons show it.
        EXPECT_EQ(stg.sel_server, 1) << "the radio buttons follow the server drawn";
        EXPECT_EQ(core.app_done, 0) << "no newer-format notice";
        EXPECT_TRUE(plat_recorded_message_boxes().empty());
        install();
        EXPECT_EQ(stg.got_failed_install, 0);
        EXPECT_EQ(tree_difference(tree(dest.path() + "Corvale R2"), tree(work.file("r2"))), "");
    }
}

// A login page served instead of the server list must be logged as "not a server list" and
// retried. It must not make the installer quit.
TEST_F(Install, APortalPageForTheServerListIsRetriedNotANewFormat) {
    const std::string host = serve(work.file("mirror"));
    publish_both(work.file("mirror"), {host});
    const std::string list = work.file("mirror/serverlist.txt");
    // The real list is kept so it can be put back later, in the same run.
    const std::string real = read_file_bytes(list);
    std::ofstream(list, std::ios::trunc)
        << "<html><body>Sign in to the hotel network</body></html>\n";
    // The window is opened by hand, without begin_run's reset, because this test is the first run
    // on its fixture.
    driver_start_values();
    drv.fetch.server_list_host = host;
    io.paths.dest_dir_path = dest.path();
    check_dest_path(&io.paths.dest_dir_path);
    core.app_done = 0;
    MACIBM_startwind(0, "test");
    const std::string failure = "is not a server list";
    // Passes run until the log reports the bad list.
    ASSERT_TRUE(run_passes_until(
        [&] { return read_file_bytes(xer_path()).find(failure) != std::string::npos; }, 10));
    EXPECT_EQ(core.app_done, 0);
    // No server list has been read yet: the count is still -1.
    EXPECT_EQ(stg.num_servers, -1);
    // With the real list back, the same run must go on to a manifest and a scan without being
    // restarted.
    std::ofstream(list, std::ios::trunc) << real;
    ASSERT_TRUE(run_passes_until([] { return stg.dir_scan != scan_pending; }, 30));
    EXPECT_EQ(stg.dir_scan, scan_done);
    EXPECT_EQ(core.app_done, 0);
}

// Two empty folders are made so the chooser has rows to pick from. Alpha comes first in the list
// and Beta second.
TEST_F(Install, TheFolderChooserPicksANewDestination) {
    const std::string host = serve(work.file("mirror"));
    publish_both(work.file("mirror"), {host});
    fs::create_directories(dest.file("Alpha"));
    fs::create_directories(dest.file("Beta"));
    start_run(host, dest.path());
    // An empty destination gets the "Corvale/" sub-folder, so the chooser's nearest existing
    // folder is dest itself.
    ASSERT_EQ(io.paths.dest_dir_path, dest.path() + "Corvale/");

    // The chooser (341 x 484, centred) opens on the nearest existing folder, the destination's
    // parent; its folder rows run down from the top, 16 apart.
    const int cx = 342, cy = 142;
    std::vector<plat_scripted_event> s;
    scripted_click(&s, 0.1, 70, 89);                      // Destination...
    // Rows are 16 apart and y falls row by row. The first row is at cy + 434 - 16 + 5, the second
    // at cy + 434 - 32 + 5 = 549.
    scripted_click(&s, 0.6, cx + 100, cy + 434 - 32 + 5); // the second folder, Beta
    scripted_click(&s, 1.1, cx + 100, cy + 30);           // Choose
    plat_run_script(s);
    ASSERT_TRUE(run_passes_until([] { return !plat_script_running(); }, 20));
    // Five more frames, so the Choose click is handled before the checks.
    for (int i = 0; i < 5; ++i)
        MACIBM_event_proc();
    EXPECT_EQ(mnw.top_win, 0);
    // Choosing a folder still adds the "Corvale/" sub-folder.
    EXPECT_EQ(io.paths.dest_dir_path, dest.path() + "Beta/Corvale/");
    EXPECT_EQ(stg.dir_scan, scan_done) << "the new folder is compared with the manifest at once";
}

// A refused connection fails at once, so the pacing alone limits how often the list is asked for.
// The test counts the attempts in a fixed time.
TEST_F(Install, ADeadServerListHostIsAskedAgainOnlyAfterAPause) {
    driver_start_values();
    drv.fetch.server_list_host =
        "127.0.0.1:" + std::to_string(free_loopback_port()); // nothing listens
    // Earlier tests' log lines are skipped by remembering the log's length.
    const size_t before = read_file_bytes(xer_path()).size();
    const auto start = std::chrono::steady_clock::now();
    // The predicate only waits for 3.5 s to pass, so the result of this call is not checked.
    run_passes_until(
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(3500); },
        10);
    // Refused at once every time: pauses of 1 s then 2 s allow three attempts in 3.5 s,
    // where retrying on every pass would make hundreds.
    const std::string log = read_file_bytes(xer_path()).substr(before);
    // The exact failure line, built with the host, the temporary folder path and the refusal
    // reason, so only this run's attempts are counted.
    const std::string failure = "Transfer failed: http://" + drv.fetch.server_list_host +
                                "/serverlist.txt into " + io.paths.tmp_path +
                                "serverlist.txt: the connection to the server was refused";
    int attempts = 0;
    // Counts every occurrence, not just distinct lines.
    for (size_t k = log.find(failure); k != std::string::npos; k = log.find(failure, k + 1))
        ++attempts;
    // Between 2 and 4 attempts allows for timing jitter around the expected 3.
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 4);
    EXPECT_EQ(stg.num_servers, -1);
    // The pause doubles per attempt: after 3 attempts it is 1 << 2 = 4 s.
    EXPECT_EQ(drv.fetch.server_list_pace.pause(), static_cast<double>(1 << (attempts - 1)));
}

// ---- Signed releases ----------------------------------------------------------------------

namespace {

// Installs with the maker's public key built in (through the seam): only what the maker's
// secret key signed may be read. Another key stands for anyone else's.
class SignedInstall : public Install {
  public: // the cases of a table work through the fixture
    using Install::work;
    // Paths of the two key pairs written into the work folder. The public half is read from the
    // ".pub" file beside each one.
    std::string maker_key, other_key;
    std::string maker_public; // the 32 bytes the installer is built with

    // Every signed test starts with the maker's key built in and downgrades forbidden.
    void SetUp() override {
        Install::SetUp();
        maker_key = work.file("maker key");
        other_key = work.file("other key");
        ASSERT_EQ(write_key_pair(maker_key), "");
        ASSERT_EQ(write_key_pair(other_key), "");
        ASSERT_TRUE(
            release_key_from_hex(read_file_bytes(maker_key + ".pub").substr(0, 64), &maker_public));
        set_release_public_key(maker_public);
        // A signed test that allows downgrades does so on purpose, so the default is set again
        // here.
        mfst.options.allow_downgrade = false;
    }

  protected:
    void TearDown() override {
        // The key is cleared after each signed test, so later tests run as a build without a key.
        set_release_public_key("");
        mfst.options.allow_downgrade = false;
        Install::TearDown();
    }

  public:
    // Publishes release 1 then release 2 into `mirror`, signed with `key`.
    void publish_signed(const std::string& mirror, const std::vector<std::string>& hosts,
                        const std::string& key, int64_t sign_time = 0) {
        // Both releases are signed with the same key and time, so a case can swap in another key
        // or an expired time for the whole mirror.
        publish(work.file("r1"), "Corvale R1", mirror, hosts, "", key, sign_time);
        publish(work.file("r2"), "Corvale R2", mirror, hosts,
                mirror + "/Corvale R1/directory.txt.zip", key, sign_time);
    }

    // A run whose server's files must be refused: runs until the log names `reason`, then no
    // manifest has been read and the status lines say so in the error colour.
    void refused_run(const std::string& host, const std::string& folder, const std::string& reason,
                     const std::string& status = "I could not verify the files of the server") {
        // Only log lines written after this point are searched for the reason.
        const size_t log_start = read_file_bytes(xer_path()).size();
        begin_run(host, folder);
        // Waits only for the log line. The installer is expected to stay on its error, not to
        // finish anything.
        const bool logged = run_passes_until(
            [&] {
                return read_file_bytes(xer_path()).find(reason, log_start) != std::string::npos;
            },
            20);
        ASSERT_TRUE(logged) << read_file_bytes(xer_path()).substr(log_start);
        // A few frames, so the status lines show the refusal before they are read.
        for (int i = 0; i < 3; ++i)
            MACIBM_event_proc();
        // A refused manifest must never be compared with the folder, and none of its files may be
        // listed.
        EXPECT_EQ(stg.dir_scan, scan_pending);
        EXPECT_TRUE(sim_info.files.empty());
        EXPECT_NE(drv.shown.status_line[0].find(status), std::string::npos)
            << drv.shown.status_line[0];
        // The refusal is shown in the error colour.
        EXPECT_EQ(drv.shown.status_col[0], col_error);
    }
};

// The release state record is left out before comparing with a release tree. This file is written
// into a signed installation in addition to the release's files.
std::map<std::string, std::string> without_record(std::map<std::string, std::string> files) {
    files.erase(release_state_name);
    return files;
}

// Gives the archive of Resources/stale.txt other content and rewrites the manifest to match,
// as a mirror that wants its own file installed would.
void replace_stale_and_its_manifest_line(const std::string& release_root, const TempDir& work) {
    // The manifest is unpacked to a plain text file so its digest line can be edited.
    const std::string text = work.file("tampered directory.txt");
    ASSERT_EQ(zip_to_file(release_root + "directory.txt.zip", text), 0);
    std::string want, evil;
    // The MD5 digest of the genuine stale.txt is the text to find in the manifest. The evil file's
    // digest replaces it.
    ASSERT_EQ(calc_file_md5(work.file("r2/Resources/stale.txt"), want), 0);
    ASSERT_EQ(calc_file_md5(work.write("evil.txt", "evil two\n"), evil), 0);
    std::string manifest = read_file_bytes(text);
    // The genuine digest must be present, or the replacement below would change nothing.
    ASSERT_NE(manifest.find(want), std::string::npos);
    manifest.replace(manifest.find(want), want.size(), evil);
    // The manifest is packed again. Its signature and per-file list stay as published, so they no
    // longer match it.
    ASSERT_EQ(write_zip(release_root + "directory.txt.zip", {{"directory.txt", manifest}}), "");
    // The archive now holds content that matches the edited manifest line.
    ASSERT_EQ(write_zip(release_root + "Corvale R2/Resources/stale.txt.zip",
                        {{"stale.txt", "evil two\n"}}),
              "");
}

} // namespace

// Every installed file of a signed release must carry its signed SHA-256 before installing begins.
// Afterwards the installed release number is recorded.
TEST_F(SignedInstall, ASignedReleaseInstallsWithEveryFilesDigestAndRecordsItsNumber) {
    const std::string host = serve(work.file("mirror"));
    publish_signed(work.file("mirror"), {host}, maker_key);
    start_run(host, dest.path());
    MACIBM_event_proc();
    // With a key built in, the run no longer warns about unverified files.
    EXPECT_EQ(drv.shown.status_line[2], "You may install at will.");

    // Every file the release installs has its signed SHA-256 before the install passes run.
    int listed = 0;
    // Only each file's newest version is checked for a digest. Older versions must have none.
    for (const file_history_struct& h : sim_info.files) {
        const file_version_struct& v = h.versions.back();
        SCOPED_TRACE(v.path);
        // A file release 2 removed has no content to hash, so it is skipped and not counted.
        if (v.sig_want == "GONE") {
            EXPECT_EQ(v.sha256_want, "");
            continue;
        }
        std::string sha;
        // Manifest paths begin with the release's folder name, so everything after the first '/'
        // is the path inside release 2.
        const std::string rel = v.path.substr(v.path.find('/') + 1);
        ASSERT_EQ(sha256_of_file(work.file("r2/" + rel), &sha), 0);
        EXPECT_EQ(v.sha256_want, sha);
        ++listed;
        for (size_t k = 0; k + 1 < h.versions.size(); ++k)
            EXPECT_EQ(h.versions[k].sha256_want, "") << "an old version has none";
    }
    // Release 2 has 8 files: wing.dat, tile.dat, readme.txt, start.sit, stale.txt, mine.txt,
    // tool.sh and "new in two.txt".
    EXPECT_EQ(listed, 8);

    install();
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(drv.shown.status_line[0], "INSTALLATION COMPLETE!");
    EXPECT_EQ(
        tree_difference(without_record(tree(dest.path() + "Corvale R2")), tree(work.file("r2"))),
        "");
    // The release number is read from the installed folder.
    EXPECT_EQ(installed_release_number(dest.path() + "Corvale R2/"), 2);
}

// Each case spoils the mirror after a correct signed publish. The run must then refuse, log the
// given reason and leave the release 1 installation untouched.
TEST_F(SignedInstall, FilesNotSignedByTheMakerAreRefusedAndTheDestinationIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(SignedInstall&, const std::string& mirror, const std::string& host)>
            tamper;
        const char* log_line;
    } cases[] = {
        {"a changed archive with a matching changed manifest, unsigned",
         [](SignedInstall& t, const std::string& m, const std::string&) {
             // Both the archive and the manifest are changed, and the manifest's signature is
             // removed.
             replace_stale_and_its_manifest_line(m + "/Corvale R2/", t.work);
             fs::remove(m + "/Corvale R2/directory.txt.zip.sig");
         },
         "is refused: its signature file could not be fetched"},
        {"a changed manifest with the old signature",
         [](SignedInstall& t, const std::string& m, const std::string&) {
             // The same tampering, but the old signature stays. Its size no longer matches the
             // manifest's.
             replace_stale_and_its_manifest_line(m + "/Corvale R2/", t.work);
         },
         "bytes where its signature says"},
        {"a changed per-file list",
         [](SignedInstall&, const std::string& m, const std::string&) {
             std::string list = read_file_bytes(m + "/Corvale R2/directory.sha256");
             // One character of the list changes, between 'a' and 'b', so its bytes no longer hash
             // to what its signature gives.
             list[0] = list[0] == 'a' ? 'b' : 'a';
             std::ofstream(m + "/Corvale R2/directory.sha256", std::ios::trunc) << list;
         },
         "is refused: its per-file list: its SHA-256 is not the one its signature gives"},
        {"signed by another key",
         [](SignedInstall& t, const std::string& m, const std::string& h) {
             // The whole mirror is published again, signed with the other key.
             fs::remove_all(m);
             t.publish_signed(m, {h}, t.other_key);
         },
         "is refused: its signature is not made with the key built into this installer"},
        {"a signature file for another file",
         [](SignedInstall&, const std::string& m, const std::string&) {
             // A valid signature made by the maker, but for the server list. It must not be
             // accepted for the manifest.
             fs::copy_file(m + "/serverlist.txt.sig", m + "/Corvale R2/directory.txt.zip.sig",
                           fs::copy_options::overwrite_existing);
         },
         "its signature file is for \"serverlist.txt\", not for \"directory.txt.zip\""},
        {"an expired server list",
         [](SignedInstall& t, const std::string& m, const std::string& h) {
             fs::remove_all(m);
             // Signed 31 days back (2678400 s), which the run must report as expired.
             t.publish_signed(m, {h}, t.maker_key, release_clock_now() - 31 * 86400);
         },
         "is refused: its signature expired on "},
        {"a manifest of another release at this release's place",
         [](SignedInstall&, const std::string& m, const std::string&) {
             // A whole signed set from release 1, all three files valid on their own, placed where
             // release 2's should be.
             for (const char* f :
                  {"directory.txt.zip", "directory.txt.zip.sig", "directory.sha256"})
                 fs::copy_file(m + "/Corvale R1/" + f, m + "/Corvale R2/" + f,
                               fs::copy_options::overwrite_existing);
         },
         "it is of release \"Corvale R1\" number 1 where the server list names \"Corvale R2\" "
         "number 2"},
        {"a cut signature file",
         [](SignedInstall&, const std::string& m, const std::string&) {
             const std::string sig = m + "/Corvale R2/directory.txt.zip.sig";
             const std::string bytes = read_file_bytes(sig);
             // Half the signature file is kept, so its text ends early.
             std::ofstream(sig, std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
         },
         "is refused: its signature file does not parse: it ends before line"},
        {"an oversized signature file",
         [](SignedInstall&, const std::string& m, const std::string&) {
             // 70000 newlines push the signature file past the 65536 bytes allowed.
             std::ofstream(m + "/serverlist.txt.sig", std::ios::app) << std::string(70000, '\n');
         },
         "more than the 65536 allowed"},
        {"a flag list that marks one more file executable",
         [](SignedInstall&, const std::string& m, const std::string&) {
             // Adds one line to the flag list without signing it again.
             std::ofstream(m + "/Corvale R2/directory.exec", std::ios::app)
                 << "Corvale R2/Resources/stale.txt\n";
         },
         "is refused: its flag list: it is "},
        {"a flag list without its signature file",
         [](SignedInstall&, const std::string& m, const std::string&) {
             fs::remove(m + "/Corvale R2/directory.exec.sig");
         },
         "is refused: its flag list's signature file could not be fetched"},
        {"an oversized flag list, which is not taken for a missing one",
         [](SignedInstall&, const std::string& m, const std::string&) {
             // 1 << 20 bytes appended. Too large is reported as "could not be fetched", not as
             // absent, so it cannot pass as a release without flag lists.
             std::ofstream(m + "/Corvale R2/directory.exec", std::ios::app)
                 << std::string(1 << 20, 'x');
         },
         "is refused: its flag list could not be fetched"},
        {"the flag list of another release",
         [](SignedInstall&, const std::string& m, const std::string&) {
             for (const char* f : {"directory.exec", "directory.exec.sig"})
                 fs::copy_file(m + "/Corvale R1/" + f, m + "/Corvale R2/" + f,
                               fs::copy_options::overwrite_existing);
         },
         "its flag list is of release \"Corvale R1\" number 1 where the manifest is of "
         "\"Corvale R2\" number 2"},
        {"a flag list the maker signed for another manifest",
         [](SignedInstall& t, const std::string& m, const std::string&) {
             // A valid statement signed with the maker's own secret key: it names release 2's flag
             // list but binds it to release 1's manifest.
             std::string secret;
             ASSERT_EQ(load_secret_key(t.maker_key, &secret), "");
             release_statement st, other;
             st.release = "Corvale R2";
             st.number = 2;
             // Fills the statement's file fields from release 2's flag list.
             ASSERT_EQ(describe_signed_file(m + "/Corvale R2/directory.exec", &st), "");
             ASSERT_EQ(describe_signed_file(m + "/Corvale R1/directory.txt.zip", &other), "");
             // The manifest fields are copied from release 1's manifest archive.
             st.list_file = other.file;
             st.list_size = other.size;
             st.list_sha256 = other.sha256;
             std::ofstream(m + "/Corvale R2/directory.exec.sig", std::ios::trunc)
                 << sign_release_statement(st, secret);
         },
         "is refused: its flag list belongs to another manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh nginx peers and a freshly published mirror for each case, so a tampering never
        // carries into the next case.
        servers.clear();
        const std::string mirror = work.file("mirror");
        fs::remove_all(mirror);
        const std::string host = serve(mirror);
        publish_signed(mirror, {host}, maker_key);
        // The tampering happens after publishing and before the run.
        c.tamper(*this, mirror, host);
        // An installation of release 1, to be left exactly as it is.
        const std::string old = dest.path() + "Corvale R1/";
        fs::remove_all(old);
        fs::copy(work.file("r1"), old, fs::copy_options::recursive);
        // The snapshot covers the whole destination, so any new folder would also show up.
        const auto before = tree(dest.path());

        refused_run(host, old, c.log_line);
        EXPECT_EQ(tree_difference(tree(dest.path()), before), "");
    }
}

// Execute bits come from a signed flag list. With no list, a signed install sets none. Only an
// unsigned install takes the archives' modes.
TEST_F(SignedInstall, ExecuteBitsComeFromTheSignedFlagListAndNeverFromTheArchives) {
    struct Case {
        const char* name;
        bool signed_release; // published signed, installed by a keyed installer
        bool flag_list;      // the mirror still holds directory.exec
        bool tool_exec;      // Resources/plugins/tool.sh, executable in the release
        bool stale_exec;     // Resources/stale.txt, not executable in the release
    } cases[] = {
        {"signed", true, true, true, false},
        {"signed, the flag list deleted from the mirror", true, false, false, false},
        {"unsigned: the archives decide, as always", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        servers.clear();
        const std::string mirror = work.file("mirror");
        fs::remove_all(mirror);
        fs::remove_all(dest.path() + "Corvale R2");
        const std::string host = serve(mirror);
        if (c.signed_release)
            publish_signed(mirror, {host}, maker_key);
        else
            publish_both(mirror, {host});
        // Unsigned cases run with no key, so the installer behaves as a build without one.
        set_release_public_key(c.signed_release ? maker_public : "");
        // Archives whose modes say the opposite of the release's, with the same content, so
        // that every digest of the manifest and the per-file list still matches.
        const std::string files = mirror + "/Corvale R2/Corvale R2/Resources/";
        zip_entry tool{"tool.sh", read_file_bytes(work.file("r2/Resources/plugins/tool.sh"))};
        tool.mode = 0644;
        zip_entry stale{"stale.txt", read_file_bytes(work.file("r2/Resources/stale.txt"))};
        stale.mode = 0755;
        ASSERT_EQ(write_zip(files + "plugins/tool.sh.zip", {tool}), "");
        ASSERT_EQ(write_zip(files + "stale.txt.zip", {stale}), "");
        // Removing the list file leaves its signature file behind.
        if (!c.flag_list) fs::remove(mirror + "/Corvale R2/directory.exec");
        const size_t log_start = read_file_bytes(xer_path()).size();

        start_run(host, dest.path());
        install();
        EXPECT_EQ(stg.got_failed_install, 0);
        const std::string installed = dest.path() + "Corvale R2/";
        EXPECT_EQ(tree_difference(without_record(tree(installed)), tree(work.file("r2"))), "");
        // Checks only the owner's execute bit.
        for (const auto& [file, exec] : {std::pair{"Resources/plugins/tool.sh", c.tool_exec},
                                         std::pair{"Resources/stale.txt", c.stale_exec}}) {
            const fs::perms p = fs::status(installed + file).permissions();
            EXPECT_EQ((p & fs::perms::owner_exec) != fs::perms::none, exec) << file;
        }
        const std::string log = read_file_bytes(xer_path()).substr(log_start);
        const std::string no_list = "The release Corvale R2 from " + host +
                                    " has no signed flag list (directory.exec): its files are "
                                    "installed without execute bits.";
        // The notice must appear exactly when a signed release has lost its flag list.
        EXPECT_EQ(log.find(no_list) != std::string::npos, c.signed_release && !c.flag_list) << log;
    }
}

// After release 2 is installed, a still-valid release 1 set replayed from another server must be
// refused. It must also be refused when the installation is picked in the chooser, and only
// installs once the user allows downgrades.
TEST_F(SignedInstall, AnOlderSignedReleaseIsRefusedAfterANewerOneUnlessTheUserAllowsIt) {
    const std::string host = serve(work.file("mirror"));
    publish_signed(work.file("mirror"), {host}, maker_key);
    start_run(host, dest.path());
    install();
    const std::string installed = dest.path() + "Corvale R2/";
    ASSERT_EQ(installed_release_number(installed), 2);

    // A replay of the older release's signed server list and manifest, still within its time.
    const std::string old_host = serve(work.file("old mirror"));
    // Only release 1 is published on the old mirror, and it is signed with the maker's key.
    publish(work.file("r1"), "Corvale R1", work.file("old mirror"), {old_host}, "", maker_key);
    const auto before = tree(dest.path());
    // The refusal names the installed folder and its release number, and the status line names the
    // older release.
    refused_run(old_host, installed, "is older than the release 2 installed in " + installed,
                "The release on the servers, Corvale R1, is older than the one installed");
    EXPECT_EQ(tree_difference(tree(dest.path()), before), "");
    // The second status line tells the user about the --allow-downgrade option.
    EXPECT_NE(drv.shown.status_line[1].find("--allow-downgrade"), std::string::npos)
        << drv.shown.status_line[1];

    // A folder chosen later is checked as well: the manifest read for a fresh folder is not
    // compared with it. The chooser opens on the destination's parent, whose first folder is
    // the installation.
    start_run(old_host, dest.path());
    ASSERT_EQ(io.paths.dest_dir_path, dest.path() + "Corvale/");
    const int cx = 342, cy = 142;
    std::vector<plat_scripted_event> s;
    scripted_click(&s, 0.1, 70, 89);                      // Destination...
    // The first row, Corvale R2, is 16 above the second row's position used in the other chooser
    // test.
    scripted_click(&s, 0.6, cx + 100, cy + 434 - 16 + 5); // the first folder, Corvale R2
    scripted_click(&s, 1.1, cx + 100, cy + 30);           // Choose
    plat_run_script(s);
    ASSERT_TRUE(run_passes_until([] { return !plat_script_running(); }, 20));
    for (int i = 0; i < 5; ++i)
        MACIBM_event_proc();
    EXPECT_EQ(io.paths.dest_dir_path, installed);
    // Picking the installed folder keeps the scan pending: the older manifest is never compared
    // with it.
    EXPECT_EQ(stg.dir_scan, scan_pending) << "the older release is not compared with it";
    EXPECT_EQ(tree_difference(tree(dest.path()), before), "");

    // With downgrades allowed, the same server's release 1 is installed.
    mfst.options.allow_downgrade = true;
    start_run(old_host, installed);
    // One overwrite answer for each prompt the downgrade raises.
    install({{overwrite_x, overwrite_y}, {overwrite_x, overwrite_y}});
    EXPECT_EQ(stg.got_failed_install, 0);
    // The folder now carries release 1's name and number.
    EXPECT_EQ(installed_release_number(dest.path() + "Corvale R1/"), 1);
}

// The bad mirror's manifest has a matching archive but an old signature. The run must refuse it,
// then draw and install from the good mirror.
TEST_F(SignedInstall, AManifestThatFailsItsChecksDrawsTheOtherServer) {
    const std::string good = serve(work.file("good"));
    const std::string bad = serve(work.file("bad"));
    publish_signed(work.file("good"), {bad, good}, maker_key);
    fs::copy(work.file("good"), work.file("bad"), fs::copy_options::recursive);
    // Spoils only the bad mirror's release 2.
    replace_stale_and_its_manifest_line(work.file("bad/Corvale R2/"), work);
    // The draw is seeded so that the bad server, the first of the list, is drawn.
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if ((std::rand() % 32768) * 2 / 32768 == 0) {
            seed_server_draw(seed);
            break;
        }
    }
    const size_t log_start = read_file_bytes(xer_path()).size();
    start_run(good, dest.path());
    EXPECT_EQ(stg.sel_server, 1);
    // The refusal for the bad host is searched only in log lines written after the run started.
    EXPECT_NE(
        read_file_bytes(xer_path()).find("The manifest from " + bad + " is refused: ", log_start),
        std::string::npos);
    install();
    EXPECT_EQ(stg.got_failed_install, 0);
    // The installation is release 2 from the good mirror, not the tampered stale.txt.
    EXPECT_EQ(
        tree_difference(without_record(tree(dest.path() + "Corvale R2")), tree(work.file("r2"))),
        "");
}

// Seams and the program folder are set before any test runs, and the window is made once by the
// global environment.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Message boxes are recorded rather than shown, so no test blocks waiting on one.
    plat_set_message_box_seam(true);
    // The program folder lives until RUN_ALL_TESTS returns. The preferences file the fresh-install
    // test reads is written there.
    TempDir program_folder("e2e program");
    plat_set_program_folder(program_folder.path());
    // googletest takes ownership of the environment, so it is never deleted here.
    testing::AddGlobalTestEnvironment(new Program);
    return RUN_ALL_TESTS();
}
