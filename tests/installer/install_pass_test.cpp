// The install pass against a real server: what happens to an entry whose download fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/stat.h> // chmod, stat: a folder without write permission

#include "driver/driver_state.h"
#include "driver/install_pass.h"
#include "driver/next.h"
#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "manifest/sim_info.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "state/stg.h"
#include "tests/net/peers.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"
#include "tools/zip_writer.h"

TEST(InstallPass, AFailedEntryIsNotDroppedWhenItsStreamRetiresAtTheEnd) {
    TempDir work("pass work");
    TempDir dest("pass dest");
    nginx_peer server(work.file("empty root"), work.file("nginx"));
    ASSERT_EQ(server.error(), "");

    // One entry, whose archive the server does not have.
    sim_info.files.assign(1, file_history_struct{});
    file_version_struct v;
    v.use_type = 5;
    v.path = "Corvale/Resources/missing.txt";
    v.sig_want = "0123456789abcdef0123456789abcdef";
    v.want_to_grab_it = 1;
    v.down_size = 1;
    v.disk_size = 1;
    sim_info.files[0].versions.push_back(v);
    ins_optn[5].opt_req = 1;
    io.paths.dest_dir_path = dest.path();
    io.paths.tmp_path = plat_temp_folder();
    stg.num_servers = 1;
    stg.sel_server = 0;
    servers.server_name[0] = "127.0.0.1:" + std::to_string(server.port());
    servers.server_path[0] = "/";
    stg.stream_count = 1; // one stream wanted: a stream that finishes an entry retires

    // Stream 0 is already past the last entry; stream 1 downloads the entry.
    next.reset();
    next.di = 1;
    next.stream_di[0] = 1;
    next.stream_waiting[1] = 0;
    next.stream_di[1] = 0;

    // Polled as the driver does, until the server's answer has arrived (ten seconds at most).
    int over = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!over && !stg.got_404 && std::chrono::steady_clock::now() < end) {
        over = grab_files(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(stg.got_404, 1) << "the download failed";
    EXPECT_EQ(over, 0) << "the pass must not end with the entry still to fetch";
    EXPECT_EQ(next.stream_di[1], 0) << "the failed entry stays with its stream";
    EXPECT_EQ(next.stream_active[1], 1);
    EXPECT_EQ(next.dir_done, 0);

    for (int s = 0; s < http_slot_count; ++s) {
        delete http.down[s];
        http.down[s] = nullptr;
    }
    stg.stream_count = 0;
}

namespace {

// A pass over entries whose archives a real nginx serves from a folder of the test's.
class MirrorPass : public testing::Test {
  protected:
    TempDir work{"pass work"};
    TempDir dest{"pass dest"};
    TempDir root{"pass mirror"};
    nginx_peer server{root.path(), work.path(), logged()};

    static nginx_options logged() {
        nginx_options o;
        o.access_log = true;
        return o;
    }

    // How many times the mirror was asked for `uri`.
    int requests_for(const std::string& uri) {
        const std::string log = read_file_bytes(work.file("access.log"));
        int count = 0;
        for (size_t k = log.find(" " + uri + "\n"); k != std::string::npos;
             k = log.find(" " + uri + "\n", k + 1))
            ++count;
        return count;
    }

    void SetUp() override {
        ASSERT_EQ(server.error(), "");
        std::filesystem::create_directories(root.file("Corvale"));
        sim_info.files.clear();
    }
    void TearDown() override {
        reset_streams();
        for (int s = 0; s < http_slot_count; ++s) {
            delete http.down[s];
            http.down[s] = nullptr;
        }
        clear_download_faults();
    }

    // An entry "Corvale/NAME" of `kb` kB whose file holds `content`; its archive is put on the
    // mirror holding `served` (nothing when null).
    void add_entry(const std::string& name, const std::string& content, float kb,
                   const std::string* served) {
        if (served != nullptr) {
            ASSERT_EQ(write_zip(root.file("Corvale/" + name + ".zip"), {{name, *served}}), "");
        }
        file_version_struct v;
        v.use_type = 5;
        v.path = "Corvale/" + name;
        v.sig_want = md5_of_bytes(content.data(), content.size());
        v.want_to_grab_it = 1;
        v.down_size = kb;
        v.disk_size = kb;
        sim_info.files.emplace_back();
        sim_info.files.back().versions.push_back(v);
    }

    // Polls the pass as the driver does until it is over (`seconds` at most); `each` runs
    // after every call. Returns grab_files' last answer.
    int run(const std::function<void()>& each, double seconds = 20.0) {
        ins_optn[5].opt_req = 1;
        io.paths.dest_dir_path = dest.path();
        io.paths.tmp_path = plat_temp_folder();
        stg.num_servers = 1;
        stg.sel_server = 0;
        stg.got_404 = 0;
        stg.got_failed_install = 0;
        // A finished pass would rename the destination after the release, which these
        // entries do not name: the files must stay where the test looks for them.
        stg.rename_folder = 0;
        servers.server_name[0] = "127.0.0.1:" + std::to_string(server.port());
        servers.server_path[0] = "/";
        clear_download_faults();
        drv.file.archive_fault_line.clear();
        next.reset();
        int over = 0;
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!over && std::chrono::steady_clock::now() < end) {
            over = grab_files(1);
            each();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return over;
    }
};

} // namespace

TEST_F(MirrorPass, AFailedDownloadFetchesOnlyItsOwnEntryAgainAndCountsEachOnce) {
    // Four entries of 1, 10, 100 and 1000 kB on disk; the first archive is missing at first.
    const float sizes[] = {1, 10, 100, 1000};
    for (int i = 0; i < 4; ++i) {
        const std::string content = "file " + std::to_string(i) + "\n";
        add_entry("f" + std::to_string(i) + ".txt", content, sizes[i], i > 0 ? &content : nullptr);
    }
    bool put_back = false;
    const int over = run([&] {
        if (stg.got_404 && !put_back) {
            ASSERT_EQ(write_zip(root.file("Corvale/f0.txt.zip"), {{"f0.txt", "file 0\n"}}), "");
            put_back = true;
        }
    });
    EXPECT_TRUE(put_back) << "the first download failed once";
    ASSERT_EQ(over, 1);
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(next.totl_disk, 1111.0f) << "every entry counted once";
    EXPECT_EQ(next.comp_down, 1111.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read_file_bytes(dest.file("f" + std::to_string(i) + ".txt")),
                  "file " + std::to_string(i) + "\n");
}

TEST_F(MirrorPass, ArchivesUnpackedByJobsAreCountedOnceAndABadOneGoesOutAgain) {
    THREAD_Init(); // archives are unpacked on worker threads
    // Six entries; the archive of entry 2 holds other content than the manifest's signature.
    const int count = 6;
    const std::string wrong = "wrong";
    for (int i = 0; i < count; ++i) {
        const std::string content = random_bytes(300000, 100 + i);
        add_entry("j" + std::to_string(i) + ".bin", content, 300, i == 2 ? &wrong : &content);
    }
    bool mended = false;
    const int over = run([&] {
        if (!drv.file.archive_fault_line.empty() && !mended) {
            // The bad archive was caught by its job: the mirror now has the right one.
            ASSERT_EQ(
                write_zip(root.file("Corvale/j2.bin.zip"), {{"j2.bin", random_bytes(300000, 102)}}),
                "");
            mended = true;
            // A damaged archive is a failure of its own entry, which an unattended run gives
            // up on like a download that fails.
            const download_fault* f = worst_download_fault();
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->archive, "/Corvale/j2.bin.zip");
            EXPECT_NE(f->why.find("arrived damaged"), std::string::npos) << f->why;
        }
    });
    EXPECT_TRUE(mended) << "the bad archive was seen";
    EXPECT_EQ(over, 1);
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(next.totl_disk, 300.0f * count) << "every entry counted once";
    EXPECT_EQ(worst_download_fault(), nullptr) << "installed in the end";
    reset_streams();
    THREAD_Cleanup();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(read_file_bytes(dest.file("j" + std::to_string(i) + ".bin")),
                  random_bytes(300000, 100 + i))
            << i;
}

TEST_F(MirrorPass, AMissingArchiveWaitsOutItsPauseWhileOtherFilesArrive) {
    // The first archive is missing; forty others arrive meanwhile, and none of their
    // successes may cut the missing one's pause short.
    add_entry("gone.txt", "never served\n", 1, nullptr);
    for (int i = 0; i < 40; ++i) {
        const std::string content = "file " + std::to_string(i) + "\n";
        add_entry("f" + std::to_string(i) + ".txt", content, 1, &content);
    }
    EXPECT_EQ(run([] {}, 1.5), 0) << "the pass waits for the missing file";
    EXPECT_EQ(read_file_bytes(dest.file("f39.txt")), "file 39\n") << "the others arrived";
    const int asked = requests_for("/Corvale/gone.txt.zip");
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 2) << "asked again before its pause of a second was over";
    const download_fault* f = worst_download_fault();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->archive, "/Corvale/gone.txt.zip");
    EXPECT_EQ(f->pace.pause(), retry_pace::first_pause * (asked == 1 ? 1 : 2));
}

TEST(MakeDirs, MakesTheSimulatorsFoldersWithTheirParentsWhateverTheReleaseHolds) {
    TempDir dest("make dirs");
    // A release of one file, in a folder of its own: no Resources folder anywhere.
    sim_info.files.assign(1, file_history_struct{});
    file_version_struct v;
    v.use_type = 5;
    v.path = "Corvale/Airfoils/deep/wing.afl";
    v.sig_want = "0123456789abcdef0123456789abcdef";
    sim_info.files[0].versions.push_back(v);
    ins_optn[5].opt_req = 1;
    io.paths.dest_dir_path = dest.file("new/Corvale/");
    ASSERT_EQ(make_dirs(), 0);
    for (const char* f :
         {"Airfoils/deep", "Output/FMS plans", "Output/situations", "Resources/preferences"})
        EXPECT_TRUE(std::filesystem::is_directory(io.paths.dest_dir_path + f)) << f;
    sim_info.files.clear();
}

// A server that sends an archive without end is cut off at the manifest's size of it (with a
// little slack) and counts as a failed download: the archive comes from another server.
TEST_F(MirrorPass, AnEndlessArchiveStopsAtItsSizeAndComesFromAnotherServer) {
    xer_open();
    const std::string content = random_bytes(200000, 7);
    add_entry("big.bin", content, 200, &content);
    const auto zip_bytes = std::filesystem::file_size(root.file("Corvale/big.bin.zip"));
    const float kb = std::ceil(static_cast<float>(zip_bytes) / 1000.0f);
    sim_info.files.back().versions.back().down_size = kb;
    const int64_t cap = static_cast<int64_t>(kb) * 1000 + 64 * 1024;
    script_server endless(
        {send_bytes(http_head("HTTP/1.1 200 OK")), endless_bytes(std::string(65536, 'x'))});

    ins_optn[5].opt_req = 1;
    io.paths.dest_dir_path = dest.path();
    io.paths.tmp_path = plat_temp_folder();
    stg.num_servers = 2;
    stg.sel_server = 0; // the endless one first
    stg.got_404 = 0;
    stg.got_failed_install = 0;
    stg.rename_folder = 0;
    servers.server_name[0] = endless.host();
    servers.server_name[1] = "127.0.0.1:" + std::to_string(server.port());
    servers.server_path[0] = servers.server_path[1] = "/";
    clear_download_faults();
    next.reset();
    bool failed_once = false;
    int over = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!over && std::chrono::steady_clock::now() < end) {
        over = grab_files(1);
        failed_once = failed_once || stg.got_404;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(failed_once);
    ASSERT_EQ(over, 1);
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(stg.sel_server, 1);
    EXPECT_EQ(read_file_bytes(dest.file("big.bin")), content);
    const std::string log = read_file_bytes(plat_program_folder() + "Error.out");
    EXPECT_NE(log.find("bytes, more than the " + std::to_string(cap) + " allowed\n"),
              std::string::npos)
        << log;
    // What the socket buffers held when the transfer stopped, and no more.
    EXPECT_LT(endless.endless_sent(), int64_t{64} << 20);
    xer_close();
}

// A "<file>.zip" beside a file of the release is the user's own: the stream resets at the start
// and end of a pass and on Quit (here in the middle of a download) leave it alone.
TEST_F(MirrorPass, AUsersZipBesideAFileSurvivesAnUpdateAndAQuit) {
    const std::string small = "new\n", big = random_bytes(4'000'000, 7);
    add_entry("f.dat", small, 1, &small);
    add_entry("big.bin", big, 4000, &big);
    dest.write("f.dat", "old\n");
    dest.write("f.dat.zip", "mine");
    dest.write("big.bin.zip", "mine too");

    // Quit while big.bin is on its way (the pass reset with a stream on that entry, the
    // transfers dropped as at the end of the program); the pass then runs again to its end.
    bool quit = false;
    run([&] {
        for (int i = 0; i < stream_total && !quit; ++i)
            if (next.stream_active[i] && next.stream_di[i] == 1 && http.down[i + 2] != nullptr) {
                reset_streams();
                quit = true;
                EXPECT_EQ(read_file_bytes(dest.file("big.bin.zip")), "mine too");
                for (int s = 0; s < http_slot_count; ++s) {
                    delete http.down[s];
                    http.down[s] = nullptr;
                }
            }
    });
    ASSERT_TRUE(quit) << "big.bin was never seen on its way";

    // The update, reset before and after as the driver does, with every stream on entry 0.
    next.reset();
    reset_streams();
    ASSERT_EQ(run([] {}), 1);
    reset_streams();
    EXPECT_EQ(stg.got_failed_install, 0);
    EXPECT_EQ(read_file_bytes(dest.file("f.dat")), small);
    EXPECT_EQ(read_file_bytes(dest.file("big.bin")), big);
    EXPECT_EQ(read_file_bytes(dest.file("f.dat.zip")), "mine");
    EXPECT_EQ(read_file_bytes(dest.file("big.bin.zip")), "mine too");
}

// Anyone who may write into the destination may plant links under the installer's own names.
// Each is refused with a log line, and what it points to stays exactly as it was: with a
// download to make (the pass fails at that entry) and without one (the pass ends and removes
// the download folder).
TEST_F(MirrorPass, ALinkPlantedUnderOurOwnNamesIsNeverFollowed) {
    namespace fs = std::filesystem;
    const std::string content = "release file\n";
    add_entry("f.dat", content, 1, &content);
    // Said to be large: only a large archive is fetched into the download folder.
    sim_info.files[0].versions.back().down_size = 5000.0f;
    const file_version_struct& v = sim_info.files[0].versions.back();
    const std::string key = v.path + "\n" + v.sig_want;
    const std::string archive =
        ".corvale-download/" + md5_of_bytes(key.data(), key.size()) + ".zip";

    struct Case {
        const char* name;
        const char* link; // planted in the destination, pointing at the victim
        bool victim_is_folder;
        bool download; // the entry needs its archive
        bool fails;    // the pass ends with got_failed_install
    } cases[] = {
        {"download folder, with a download", ".corvale-download", true, true, true},
        {"download folder, nothing to download", ".corvale-download", true, false, false},
        {"partial archive", nullptr, false, true, true},
        {"validator of the partial archive", nullptr, false, true, true},
        {"something else in the download folder", ".corvale-download/x", true, true, false},
    };
    if (xer_path().empty()) xer_open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest.path());
        fs::create_directories(dest.path());
        const std::string victim = work.file("victim");
        fs::remove_all(victim);
        if (c.victim_is_folder) {
            work.write("victim/precious.txt", "precious");
        } else {
            work.write("victim", "precious");
        }
        std::string link = c.link ? c.link : archive;
        if (c.link == nullptr && std::string(c.name).rfind("validator", 0) == 0)
            link += ".validator";
        fs::create_directories(fs::path(dest.file(link)).parent_path());
        fs::create_symlink(victim, dest.file(link));
        sim_info.files[0].versions.back().want_to_grab_it = c.download ? 1 : 0;
        xer.flush();
        const size_t log_before = read_file_bytes(xer_path()).size();

        EXPECT_EQ(run([] {}), 1);
        EXPECT_EQ(stg.got_failed_install, c.fails ? 1 : 0);
        const std::string victim_file = c.victim_is_folder ? victim + "/precious.txt" : victim;
        EXPECT_EQ(read_file_bytes(victim_file), "precious");
        if (c.victim_is_folder) {
            EXPECT_EQ(std::distance(fs::directory_iterator(victim), {}), 1);
        }
        EXPECT_TRUE(fs::is_symlink(dest.file(link))) << "left where it is";
        xer.flush();
        const std::string log = read_file_bytes(xer_path()).substr(log_before);
        EXPECT_NE(log.find(dest.file(link) + " is "), std::string::npos) << log;
        if (c.download && !c.fails) {
            EXPECT_EQ(read_file_bytes(dest.file("f.dat")), content);
        }
        reset_streams();
        plat_recorded_message_boxes().clear();
    }
}

// A file the release drops, in a folder of the user's without write permission, is deleted
// with the permission added for the deletion; the folder keeps its other file and its mode.
TEST_F(MirrorPass, AFileDroppedFromAFolderWithoutWritePermissionIsDeleted) {
    add_entry("locked/gone.txt", "old\n", 1, nullptr);
    file_version_struct& v = sim_info.files[0].versions.back();
    v.want_to_grab_it = 0;
    v.want_to_nuke_it = 1;
    dest.write("locked/gone.txt", "old\n");
    dest.write("locked/kept.txt", "mine\n");
    const std::string folder = dest.file("locked");
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    if (xer_path().empty()) xer_open();

    EXPECT_EQ(run([] {}), 1);
    EXPECT_FALSE(std::filesystem::exists(dest.file("locked/gone.txt")));
    EXPECT_EQ(read_file_bytes(dest.file("locked/kept.txt")), "mine\n");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    xer.flush();
    EXPECT_NE(read_file_bytes(xer_path()).find("The folder " + folder + " had no write permission"),
              std::string::npos);
    chmod(folder.c_str(), 0755); // the fixture removes the tree
}
