// The publishing tool, checked through the installer's own readers: a release published and
// installed from its mirror, histories across releases, install rules, and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/IO_UTILS.h"
#include "files/sha256.h"
#include "files/xmap.h"
#include "manifest/directory.h"
#include "manifest/file_selection.h"
#include "manifest/release_list.h"
#include "manifest/release_sig.h"
#include "manifest/server_list.h"
#include "manifest/sim_info.h"
#include "manifest/zip_member.h"
#include "platform/plat_files.h" // plat_sep
#include "state/stg.h"
#include "tests/manifest/manifest_fixture.h"
#include "tests/tools/publish_run.h"
#include "tools/publish.h"
#include "tools/release_sign.h"
#include "tools/zip_writer.h"

namespace fs = std::filesystem;

namespace {

// A fixture over ManifestTest that adds two real folders: release_ holds the files to publish, and
// mirror_ receives everything the tool writes. said_ keeps what the last run printed, for failure
// messages.
class PublishTest : public ManifestTest {
  protected:
    PublishTest() : release_("release"), mirror_("mirror") {}

    // Runs the tool's command line; returns its status and keeps what it said.
    int publish(const std::vector<std::string>& args) { return run_publish(args, &said_); }

    // The manifest published under `release_path` (on the server), unpacked to a work file.
    std::string manifest_of(const std::string& release_path) {
        // Every call unpacks into the same work file, so a later call overwrites the text of an
        // earlier one.
        const std::string text = work_.file("directory.txt");
        EXPECT_EQ(zip_to_file(mirror_.path() + release_path + "directory.txt.zip", text), 0);
        return text;
    }

    // Installs every file the release wants, as the install pass does: from the archive the
    // server holds for the entry's whole path, to the entry's place under the destination.
    void install_all(const std::string& release_path) {
        for (const file_history_struct& h : sim_info.files) {
            // Only the last version of each history is installed.
            const file_version_struct& v = h.versions.back();
            const std::string dest = dest_.path() + dest_relative(v.path);
            if (v.sig_want == "GONE") {
                fs::remove(dest);
                continue;
            }
            fs::create_directories(fs::path(dest).parent_path());
            // v.path already starts with the release name, so the archive for "Rel 1/T/keep.txt"
            // is at "Rel 1/Rel 1/T/keep.txt.zip" under the mirror.
            ASSERT_EQ(zip_to_file(mirror_.path() + release_path + v.path + ".zip", dest), 0)
                << v.path;
        }
    }

    // The manifest published under `release_path` and its per-file SHA-256 list, read as a
    // signed release's installer reads them; the list reader's complaint, or "".
    std::string read_signed_list(const std::string& release_path, sim_info_struct* manifest,
                                 std::vector<std::string>* sha256s) {
        xmap_class map(manifest_of(release_path));
        // A manifest whose header fails the check gives "no manifest", and the SHA-256 list is
        // never read.
        if (check_manifest_header(map) != 1) return "no manifest";
        read_manifest_body(map, 1, *manifest);
        return read_release_list(mirror_.path() + release_path + "directory.sha256", *manifest,
                                 sha256s);
    }

    TempDir release_;
    TempDir mirror_;
    std::string said_;
};

} // namespace

TEST_F(PublishTest, PublishedReleaseInstallsFromItsMirrorAndThenNeedsNothing) {
    release_.write("Resources/a.txt", "alpha\n");
    // The length is given explicitly so that the NUL byte at the start stays in the content.
    release_.write("Resources/sub dir/b b.dat", std::string("\0\1\2binary\xff", 10));
    const std::string tool = release_.write("Resources/plugins/tool.sh", "#!/bin/sh\necho hi\n");
    // Mode 0755 sets the execute bit that is checked after installation.
    fs::permissions(tool, fs::perms(0755));
    release_.write("readme.txt", "read me");
    // An empty file is not published; the tool says so, and only the other four files reach the
    // manifest.
    release_.write("Resources/empty.txt", "");

    // There are four servers with descriptions: an IPv4 address with a port, a bare host name, an
    // https URL with a port and a bracketed IPv6 address with a port.
    ASSERT_EQ(
        publish({"--path", "/mirror", "--server", "127.0.0.1:8080", "Local mirror", "--server",
                 "m2.example", "Second", "--server", "https://m3.example:8443", "Third", "--server",
                 "[::1]:8080", "Fourth", release_.path(), "Corvale 8.20", mirror_.path()}),
        0)
        << said_;
    EXPECT_NE(said_.find("left out: Resources/empty.txt (empty"), std::string::npos) << said_;

    seed_server_draw(3);
    ASSERT_EQ(read_server_list_with(mirror_.file("serverlist.txt"), 0, 0), 1);
    EXPECT_EQ(servers.install_name, "Corvale 8.20");
    ASSERT_EQ(stg.num_servers, 4);
    EXPECT_EQ(servers.server_name[0], "127.0.0.1:8080");
    EXPECT_EQ(servers.server_desc[1], "Second");
    EXPECT_EQ(servers.server_name[2], "https://m3.example:8443");
    EXPECT_EQ(servers.server_name[3], "[::1]:8080");
    // The installer takes the release's path from the first server: the --path value, then the
    // release name, then "/".
    const std::string release_path = servers.server_path[0];
    EXPECT_EQ(release_path, "/mirror/Corvale 8.20/");

    // Against an empty folder everything is needed.
    stg.download_os = os_linux;
    ASSERT_EQ(read_directory(manifest_of(release_path), 1), 1);
    ASSERT_EQ(sim_info.files.size(), 4u);
    float disk = 0;
    for (const file_history_struct& h : sim_info.files) {
        EXPECT_EQ(h.versions.size(), 1u);
        EXPECT_EQ(h.versions[0].path.rfind(std::string("Corvale 8.20") + plat_sep, 0), 0u)
            << h.versions[0].path;
        EXPECT_EQ(h.versions[0].on_disk, 0);
        disk += h.versions[0].disk_size;
    }
    EXPECT_EQ(ins_optn[5].opt_avail, 1);
    // ins_optn[5] totals what the needed files take: its disk_req is the sum of their disk sizes.
    EXPECT_EQ(ins_optn[5].disk_req, disk);
    EXPECT_EQ(disk, 4.0f); // four small files, a kilobyte each once rounded up
    EXPECT_GT(ins_optn[5].down_req, 0.0f);

    // Installed from the mirror, nothing is needed any more, and the program still runs.
    install_all(release_path);
    ASSERT_EQ(read_directory(manifest_of(release_path), 1), 1);
    for (const file_history_struct& h : sim_info.files)
        EXPECT_EQ(h.versions[0].on_disk, 1);
    EXPECT_EQ(ins_optn[5].down_req, 0.0f);
    EXPECT_EQ(ins_optn[5].disk_req, 0.0f);
#ifndef _WIN32 // Windows files have no execute bits
    EXPECT_NE(fs::status(dest_.file("Resources/plugins/tool.sh")).permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
#endif

    // A plain copy of the release is just as complete.
    TempDir copy("copy");
    // Into a new folder, from the path without its final separator: on Windows fs::copy copies
    // nothing into a folder that exists, and fails on a source ending in "\".
    fs::copy(fs::path(release_.path()).parent_path(), copy.file("release"),
             fs::copy_options::recursive);
    // The same manifest is then read against the copy instead of dest_.
    io.paths.dest_dir_path = copy.file("release/");
    ASSERT_EQ(read_directory(manifest_of(release_path), 1), 1);
    EXPECT_EQ(ins_optn[5].down_req, 0.0f);
    EXPECT_EQ(ins_optn[5].disk_req, 0.0f);
}

TEST_F(PublishTest, HistoriesCarryOnAcrossReleasesAndAnUpdateNeedsNoQuestions) {
    release_.write("T/keep.txt", "kept");
    release_.write("T/change.txt", "first");
    release_.write("T/drop.txt", "dropped later");
    ASSERT_EQ(publish({release_.path(), "Rel 1", mirror_.path()}), 0) << said_;

    // The user installs release 1.
    ASSERT_EQ(read_directory(manifest_of("/Rel 1/"), 1), 1);
    install_all("/Rel 1/");

    release_.write("T/change.txt", "second");
    fs::remove(release_.file("T/drop.txt"));
    release_.write("T/new.txt", "new");
    // --previous points at Rel 1's zipped manifest, so each history continues from it.
    ASSERT_EQ(publish({"--previous", mirror_.path() + "Rel 1/directory.txt.zip", release_.path(),
                       "Rel 2", mirror_.path()}),
              0)
        << said_;
    const std::string v2 = read_file_bytes(manifest_of("/Rel 2/"));
    const std::string k = " 1 1 "; // sizes of these small files: one kilobyte each
    // Histories are sorted by path, with each version numbered. change.txt has versions 1 and 2,
    // and the dropped file gets a version 2 of size 0 0 marked GONE. keep.txt keeps only version
    // 1, and new.txt starts at 2. Every line carries the current release's name.
    const std::string expected = "I\n810 version\nINSTALLER\n"
                                 "FILE 0 0 1" +
                                 k + md5_of("first") +
                                 " Rel 2/T/change.txt\n"
                                 "FILE 0 0 2" +
                                 k + md5_of("second") +
                                 " Rel 2/T/change.txt\n"
                                 "FILE 0 0 1" +
                                 k + md5_of("dropped later") +
                                 " Rel 2/T/drop.txt\n"
                                 "FILE 0 0 2 0 0 GONE Rel 2/T/drop.txt\n"
                                 "FILE 0 0 1" +
                                 k + md5_of("kept") +
                                 " Rel 2/T/keep.txt\n"
                                 "FILE 0 0 2" +
                                 k + md5_of("new") + " Rel 2/T/new.txt\n";
    EXPECT_EQ(v2, expected);

    // Publishing again without a change adds nothing, not even a second GONE line.
    ASSERT_EQ(publish({"--previous", mirror_.path() + "Rel 2/directory.txt.zip", release_.path(),
                       "Rel 3", mirror_.path()}),
              0)
        << said_;
    std::string v3 = read_file_bytes(manifest_of("/Rel 3/"));
    // Each 6-character "Rel 3/" is renamed to "Rel 2/", so any difference from expected beyond the
    // name fails.
    for (size_t at = v3.find("Rel 3/"); at != std::string::npos; at = v3.find("Rel 3/", at))
        v3.replace(at, 6, "Rel 2/");
    EXPECT_EQ(v3, expected);

    // The update of release 1 to 2: replaced, deleted and added without one question; the
    // file the user changed is asked about.
    dest_.write("T/keep.txt", "changed by the user");
    ins_optn[5].opt_req = 1;
    // This single answer is for the one question expected, the one about the file the user
    // changed.
    hooks_seen.answers = {2};
    ASSERT_EQ(read_directory(manifest_of("/Rel 2/"), 1), 1);
    ASSERT_EQ(choose_files(), 1);
    // Pairs of (grab, nuke) in manifest order: change.txt is fetched, drop.txt is deleted,
    // keep.txt is left alone after the answer, and new.txt is fetched.
    const std::pair<int, int> decisions[] = {{1, 0}, {0, 1}, {0, 0}, {1, 0}};
    for (size_t i = 0; i < std::size(decisions); ++i) {
        const file_version_struct& v = sim_info.files[i].versions.back();
        SCOPED_TRACE(v.path);
        EXPECT_EQ(std::make_pair(v.want_to_grab_it, v.want_to_nuke_it), decisions[i]);
    }
    ASSERT_EQ(hooks_seen.prompts.size(), 1u);
    EXPECT_EQ(hooks_seen.prompts[0].first, dest_.file("T/keep.txt"));
}

// Sizes past 2^24 kilobytes are where a float stops counting by ones.
TEST_F(PublishTest, HistoryLinesKeepTheirSizesToTheKilobyte) {
    release_.write("T/big.bin", "stands for a big file");
    auto manifest = [](const std::string& name) {
        // Both sizes are past 2^24: as floats, 16777217 would read as 16777216 and 16777219 as
        // 16777220. A hand-written previous manifest can hold them exactly.
        return "I\n810 version\nINSTALLER\nFILE 0 0 1 16777217 2147483647 " + md5_of("old") + " " +
               name + "/T/big.bin\nFILE 0 0 2 16777219 33554435 " +
               md5_of("stands for a big file") + " " + name + "/T/big.bin\n";
    };
    // --previous is given a plain text manifest here, not a zip.
    const std::string previous = work_.write("previous.txt", manifest("Rel 1"));
    ASSERT_EQ(publish({"--previous", previous, release_.path(), "Rel 2", mirror_.path()}), 0)
        << said_;
    // Republished, the history must come back with the same numbers, so only the release name
    // differs.
    EXPECT_EQ(read_file_bytes(manifest_of("/Rel 2/")), manifest("Rel 2"));
}

TEST_F(PublishTest, RulesGiveOptionAndSystemPerPath) {
    release_.write("Custom Scenery/+45-118.dsf", "tile");
    release_.write("bin/tool.exe", "exe");
    release_.write("bin/tool", "elf");
    ASSERT_EQ(
        publish({"--rule", "Custom Scenery/*", "1", "0", "--rule", "*.exe", "5", "2", "--rule",
                 "bin/*", "0", "3", "--version", "7", release_.path(), "R", mirror_.path()}),
        0)
        << said_;
    ASSERT_EQ(read_directory(manifest_of("/R/"), 0), 1);
    struct Expect {
        const char* path;
        int use, os;
    } expected[] = {
        {"R/Custom Scenery/+45-118.dsf", 1, 0}, {"R/bin/tool", 0, 3}, {"R/bin/tool.exe", 5, 2}};
    ASSERT_EQ(sim_info.files.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const file_version_struct& v = sim_info.files[i].versions[0];
        SCOPED_TRACE(expected[i].path);
        std::string path = expected[i].path;
        to_os_path(path); // as the installer's reader holds it
        EXPECT_EQ(v.path, path);
        EXPECT_EQ(v.use_type, expected[i].use);
        EXPECT_EQ(v.os_type, expected[i].os);
        EXPECT_EQ(v.version_num, 7);
    }
}

TEST(PublishPattern, MatchesStarsAndQuestionMarks) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "a/b/c", true},
        {"a/*", "a/b/c", true},
        {"*.exe", "x/y.exe", true},
        {"*.exe", "y.exe.txt", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"", "", true},
        {"", "a", false},
        {"exact", "exact", true},
        {"**", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(publish_pattern_match(c.pattern, c.text), c.match);
    }
}

TEST_F(PublishTest, CommandLineExplainsItselfAndRefusesWhatCannotBePublished) {
    release_.write("a.txt", "a");
    EXPECT_EQ(publish({"--help"}), 0);
    for (const char* word :
         {"usage: publish", "--previous", "--server", "--rule", "GONE", "empty", "--sign-key",
          "--valid-days", "--no-chunks", "--chunk-sizes", "--chunk-min-file"})
        EXPECT_NE(said_.find(word), std::string::npos) << word;

    const std::string r = release_.path(), m = mirror_.path();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // In this table, 2 is the status of a malformed command line, and 1 the status of
        // well-formed values that cannot be published.
        int status;
    } cases[] = {
        {"too few", {r, "R"}, 2},
        {"unknown option", {"--fast", r, "R", m}, 2},
        {"rule without numbers", {"--rule", "*", "x", "0", r, "R", m}, 2},
        {"rule out of range", {"--rule", "*", "7", "0", r, "R", m}, 2},
        {"version 0", {"--version", "0", r, "R", m}, 2},
        {"name with separator", {r, "a/b", m}, 1},
        {"name ..", {r, "..", m}, 1},
        {"empty name", {r, "", m}, 1},
        {"path without /", {"--path", "mirror", r, "R", m}, 1},
        {"path with ..", {"--path", "/../up/", r, "R", m}, 1},
        {"empty server description", {"--server", "h", "", r, "R", m}, 1},
        {"blank server description", {"--server", "h", " \t ", r, "R", m}, 1},
        {"server with a path", {"--server", "https://h/x", "D", r, "R", m}, 1},
        {"server with another scheme", {"--server", "ftp://h", "D", r, "R", m}, 1},
        {"server with a bad port", {"--server", "https://h:70000", "D", r, "R", m}, 1},
        {"server ending in a colon", {"--server", "h:", "D", r, "R", m}, 1},
        {"unclosed IPv6 address", {"--server", "[::1:8080", "D", r, "R", m}, 1},
        {"no release folder", {r + "missing", "R", m}, 1},
        {"previous not a manifest", {"--previous", release_.file("a.txt"), r, "R", m}, 1},
        {"valid days 0", {"--sign-key", release_.file("a.txt"), "--valid-days", "0", r, "R", m}, 2},
        {"sign key not a key", {"--sign-key", release_.file("a.txt"), r, "R", m}, 1},
        {"sign key missing", {"--sign-key", release_.file("none"), r, "R", m}, 1},
        {"chunk sizes not a power of two", {"--chunk-sizes", "64,300,1024", r, "R", m}, 2},
        {"two chunk sizes", {"--chunk-sizes", "64,256", r, "R", m}, 2},
        {"chunk sizes with a trailing comma", {"--chunk-sizes", "64,256,1024,", r, "R", m}, 2},
        {"chunk minimum under 64", {"--chunk-sizes", "32,256,1024", r, "R", m}, 2},
        {"chunk minimum file not a number", {"--chunk-min-file", "1M", r, "R", m}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publish(c.args), c.status) << said_;
    }
    // No failing case may leave a release folder behind.
    EXPECT_FALSE(fs::exists(mirror_.file("R")));
}

TEST_F(PublishTest, ASignedReleaseVerifiesWithTheMakersPublicKeyOnly) {
    const std::string key = work_.file("maker key");
    // write_key_pair returns "" on success, and the public key goes beside it in key + ".pub".
    ASSERT_EQ(write_key_pair(key), "");
#ifndef _WIN32 // Windows files have no mode bits to narrow
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_NE(write_key_pair(key), "") << "an existing key is never replaced";
    std::string pk;
    // The public key is read from the first 64 characters of the .pub file.
    ASSERT_TRUE(release_key_from_hex(read_file_bytes(key + ".pub").substr(0, 64), &pk));

    release_.write("r1/a.txt", "one\n");
    release_.write("r1/gone.txt", "gone\n");
    release_.write("r2/a.txt", "two\n");
    release_.write("r2/b/new.txt", "new\n");
    const std::string m = mirror_.path();
    ASSERT_EQ(publish({"--sign-key", key, "--server", "h", "d", release_.file("r1"), "R1", m}), 0)
        << said_;
    ASSERT_EQ(
        publish({"--sign-key", key, "--valid-days", "2", "--previous", m + "R1/directory.txt.zip",
                 "--server", "h", "d", release_.file("r2"), "R2", m}),
        0)
        << said_;

    const int64_t now = release_clock_now();
    release_statement list_st, manifest_st;
    EXPECT_EQ(check_release_sig(m + "serverlist.txt.sig", m + "serverlist.txt", "serverlist.txt",
                                pk, now, &list_st),
              "");
    EXPECT_EQ(list_st.release, "R2");
    EXPECT_EQ(list_st.number, 2);
    // Signed with --valid-days 2, the server list's statement expires two days after publication,
    // with a minute of slack allowed.
    EXPECT_NEAR(static_cast<double>(list_st.expires), static_cast<double>(now + 2 * 86400), 60);
    // The manifest's signature is checked 1000 days later and still holds.
    EXPECT_EQ(check_release_sig(m + "R2/directory.txt.zip.sig", m + "R2/directory.txt.zip",
                                "directory.txt.zip", pk, now + 1000 * 86400, &manifest_st),
              "")
        << "a manifest's signature does not expire";
    EXPECT_EQ(manifest_st.release, "R2");
    EXPECT_EQ(manifest_st.number, 2);
    EXPECT_EQ(manifest_st.list_file, "directory.sha256");
    // The manifest's statement names directory.sha256 with its size and SHA-256, which that file
    // must match.
    EXPECT_EQ(check_signed_file(m + "R2/directory.sha256", manifest_st.list_size,
                                manifest_st.list_sha256),
              "");

    // The list names the current version of every file that is not GONE, with its SHA-256.
    sim_info_struct manifest;
    std::vector<std::string> sha256s;
    EXPECT_EQ(read_signed_list("R2/", &manifest, &sha256s), "");
    std::string sha_two;
    ASSERT_EQ(sha256_of_file(release_.file("r2/a.txt"), &sha_two), 0);
    // gone.txt is GONE in R2, so only a.txt and b/new.txt are listed, a.txt first with R2's
    // content.
    EXPECT_EQ(sha256s.size(), 2u);
    EXPECT_EQ(sha256s.front(), sha_two);

    // Another key, and the serverlist's signature offered for the manifest, fail.
    const std::string other = work_.file("other key");
    ASSERT_EQ(write_key_pair(other), "");
    std::string other_pk;
    ASSERT_TRUE(release_key_from_hex(read_file_bytes(other + ".pub").substr(0, 64), &other_pk));
    EXPECT_NE(check_release_sig(m + "serverlist.txt.sig", m + "serverlist.txt", "serverlist.txt",
                                other_pk, now, &list_st),
              "");
    // A valid signature fails when it is offered for a file with another name and other bytes.
    EXPECT_NE(check_release_sig(m + "serverlist.txt.sig", m + "R2/directory.txt.zip",
                                "directory.txt.zip", pk, now, &list_st),
              "");

    // Unsigned, nothing of the kind is written.
    ASSERT_EQ(publish({release_.file("r1"), "R3", m}), 0) << said_;
    EXPECT_FALSE(fs::exists(m + "R3/directory.txt.zip.sig"));
    EXPECT_FALSE(fs::exists(m + "R3/directory.sha256"));
    // An unsigned publication also removes the server list's signature left by an earlier signed
    // one.
    EXPECT_FALSE(fs::exists(m + "serverlist.txt.sig")) << "a signature of an old list goes";
}

TEST_F(PublishTest, ASignedReleaseListsItsExecutableFilesUnderASignatureOfTheirOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no execute bits: published there, no file is executable";
#endif
    const std::string key = work_.file("maker key");
    ASSERT_EQ(write_key_pair(key), "");
    std::string pk;
    ASSERT_TRUE(release_key_from_hex(read_file_bytes(key + ".pub").substr(0, 64), &pk));
    release_.write("r1/a.txt", "one\n");
    release_.write("r1/tool.sh", "#!/bin/sh\n");
    release_.write("r2/a.txt", "two\n");
    release_.write("r2/tool.sh", "#!/bin/sh\n");
    release_.write("r2/bin/run", "#!/bin/sh\nrun\n");
    // tool.sh is executable in both releases. bin/run gets exactly rwx for the owner, and it is
    // new in R2.
    fs::permissions(release_.file("r1/tool.sh"), fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(release_.file("r2/tool.sh"), fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(release_.file("r2/bin/run"), fs::perms::owner_all, fs::perm_options::replace);
    const std::string m = mirror_.path();
    ASSERT_EQ(publish({"--sign-key", key, release_.file("r1"), "R1", m}), 0) << said_;
    ASSERT_EQ(publish({"--sign-key", key, "--previous", m + "R1/directory.txt.zip",
                       release_.file("r2"), "R2", m}),
              0)
        << said_;

    // In the manifest's order: the histories carried on first, then the new file.
    EXPECT_EQ(read_file_bytes(m + "R2/directory.exec"), "R2/tool.sh\nR2/bin/run\n");
    release_statement st, manifest_st;
    ASSERT_EQ(check_release_sig(m + "R2/directory.exec.sig", m + "R2/directory.exec",
                                "directory.exec", pk, release_clock_now(), &st),
              "");
    ASSERT_EQ(check_release_sig(m + "R2/directory.txt.zip.sig", m + "R2/directory.txt.zip",
                                "directory.txt.zip", pk, release_clock_now(), &manifest_st),
              "");
    EXPECT_EQ(st.release, "R2");
    EXPECT_EQ(st.number, 2);
    EXPECT_EQ(st.expires, 0);
    // Its statement covers the manifest beside it, so it cannot be moved to another one.
    EXPECT_EQ(st.list_file, "directory.txt.zip");
    EXPECT_EQ(st.list_size, manifest_st.size);
    EXPECT_EQ(st.list_sha256, manifest_st.sha256);
    // The manifest's own signature and per-file list stay as they were, for installers that
    // know no flag list.
    EXPECT_EQ(manifest_st.list_file, "directory.sha256");
    EXPECT_EQ(read_file_bytes(m + "R2/directory.txt.zip.sig").find("exec"), std::string::npos);

    xmap_class map(manifest_of("R2/"));
    ASSERT_EQ(check_manifest_header(map), 1);
    sim_info_struct manifest;
    read_manifest_body(map, 1, manifest);
    std::vector<bool> flags;
    EXPECT_EQ(read_release_exec(m + "R2/directory.exec", manifest, &flags), "");
    // There is one flag per manifest file, in manifest order: a.txt, then tool.sh, then bin/run.
    EXPECT_EQ(flags, (std::vector<bool>{false, true, true}));
    // R1 had only tool.sh executable.
    EXPECT_EQ(read_file_bytes(m + "R1/directory.exec"), "R1/tool.sh\n");

    // Published again unsigned, the flag list and its signature go with the other signed files.
    ASSERT_EQ(publish({release_.file("r2"), "R2", m}), 0) << said_;
    EXPECT_FALSE(fs::exists(m + "R2/directory.exec"));
    EXPECT_FALSE(fs::exists(m + "R2/directory.exec.sig"));
}

namespace {

// Every file under `root` by its path below it, with its bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    // Paths are kept in generic form with "/" and the map is sorted, so two trees compare equal
    // only when their names and bytes match.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).generic_string()] =
                read_file_bytes(e.path().string());
    return tree;
}

} // namespace

TEST_F(PublishTest, FilesZippedAtOnceMakeTheSameMirrorAndTheFirstFailureInPathOrderIsReported) {
    for (int k = 0; k < 40; ++k) {
        char name[32];
        // This gives names d0/f00.dat to d0/f39.dat spread over three folders. For example, k 38
        // gives d2/f38.dat.
        std::snprintf(name, sizeof name, "d%d/f%02d.dat", k % 3, k);
        const size_t n = 1 + static_cast<size_t>(k) * 5000;
        // Sizes run from 1 to 195001 bytes. Even files hold random bytes and odd files one
        // repeated letter, so both raw and well-compressed archives are made.
        release_.write(name, k % 2 == 0 ? random_bytes(n, k) : std::string(n, 'a' + k % 26));
    }
    TempDir one("one thread"), many("many threads");
    ASSERT_EQ(publish({"--threads", "1", release_.path(), "R", one.path()}), 0) << said_;
    ASSERT_EQ(publish({"--threads", "8", release_.path(), "R", many.path()}), 0) << said_;
    const auto serial = tree_of(one.path());
    EXPECT_EQ(serial.size(), 40u + 2); // the archives, the manifest and the server list
    // Zipped by 8 threads, the mirror must be byte for byte what one thread makes.
    EXPECT_TRUE(serial == tree_of(many.path()));

    // Archives that cannot be made, where folders stand in their place: the one first in path
    // order is reported, whichever thread met its failure first.
    fs::create_directories(mirror_.file("R/R/d2/f38.dat.zip"));
    fs::create_directories(mirror_.file("R/R/d1/f01.dat.zip"));
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(publish({"--threads", threads, release_.path(), "R", mirror_.path()}), 1);
        EXPECT_NE(said_.find("f01.dat.zip"), std::string::npos) << said_;
        EXPECT_EQ(said_.find("f38"), std::string::npos) << said_;
    }
}

TEST_F(PublishTest, AnUnchangedFilesArchiveIsTakenFromThePreviousReleaseUnlessInDoubt) {
    const std::string key = work_.file("maker key");
    ASSERT_EQ(write_key_pair(key), "");
    const std::string m = mirror_.path();
    const std::string same_bin = random_bytes(100000, 1), same_txt(50000, 't');
    release_.write("T/same.bin", same_bin);
    release_.write("T/same.txt", same_txt);
    release_.write("T/edit.txt", "first edit");
    release_.write("T/grow.txt", "grows");
    release_.write("T/tool.sh", "#!/bin/sh\n");
    ASSERT_EQ(publish({"--sign-key", key, release_.path(), "R1", m}), 0) << said_;
    // Only the content of edit.txt changes, not its size, so the size alone must not make it count
    // as unchanged.
    release_.write("T/edit.txt", "other edit"); // the same size
    release_.write("T/grow.txt", "grows longer");
    // Only its mode changes (Windows files have no execute bits: there it stays the same).
    fs::permissions(release_.file("T/tool.sh"), fs::perms::owner_exec, fs::perm_options::add);
#ifdef _WIN32
    const int same_mode = 1;
#else
    const int same_mode = 0;
#endif
    auto publish_r2 = [&] {
        return publish({"--sign-key", key, "--previous", m + "R1/directory.txt.zip",
                        release_.path(), "R2", m});
    };
    auto taken = [&](const std::string& rel) {
        // fs::equivalent is true when R2's archive is R1's very file on disk, not a copy with the
        // same bytes.
        return fs::equivalent(m + "R1/R1/T/" + rel + ".zip", m + "R2/R2/T/" + rel + ".zip");
    };
    ASSERT_EQ(publish_r2(), 0) << said_;
    // same.bin and same.txt are taken, and on Windows tool.sh too, since its mode cannot change
    // there.
    EXPECT_NE(said_.find(std::to_string(2 + same_mode) + " unchanged files' archives taken from " +
                         m + "R1/"),
              std::string::npos)
        << said_;
    EXPECT_TRUE(taken("same.bin"));
    EXPECT_TRUE(taken("same.txt"));
    EXPECT_FALSE(taken("edit.txt"));
    EXPECT_FALSE(taken("grow.txt"));
    EXPECT_EQ(taken("tool.sh"), same_mode == 1) << "only the member's mode changed";

    // The release installs whole from its mirror, and its signed list has every file's SHA-256.
    ASSERT_EQ(read_directory(manifest_of("/R2/"), 1), 1);
    install_all("/R2/");
    sim_info_struct manifest;
    std::vector<std::string> sha256s;
    ASSERT_EQ(read_signed_list("R2/", &manifest, &sha256s), "");
    // Five files are published, none of them GONE, so the list has five entries in manifest order.
    ASSERT_EQ(sha256s.size(), 5u);
    for (size_t i = 0; i < sha256s.size(); ++i) {
        const std::string rel = dest_relative(manifest.files[i].versions.back().path);
        SCOPED_TRACE(rel);
        std::string want;
        ASSERT_EQ(sha256_of_file(release_.file(rel), &want), 0);
        EXPECT_EQ(sha256s[i], want);
        EXPECT_EQ(read_file_bytes(dest_.file(rel)), read_file_bytes(release_.file(rel)));
    }

    // A previous archive in doubt is not taken: the file is zipped anew. Each is put in place
    // of R1's archive, not written into it, which the archive of R2 may still be.
    const std::string prev = m + "R1/R1/T/same.bin.zip";
    const std::string good = read_file_bytes(prev);
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"missing", [] {}},
        {"cut short", [&] { work_.write("x", good.substr(0, good.size() / 2)); }},
        {"not an archive", [&] { work_.write("x", std::string(good.size(), 'x')); }},
        {"other data of the same size",
         [&] {
             ASSERT_EQ(write_zip(work_.file("x"), {{"same.bin", random_bytes(100000, 2)}}), "");
         }},
        {"a second member",
         [&] {
             ASSERT_EQ(write_zip(work_.file("x"), {{"same.bin", same_bin}, {"b", "b"}}), "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(prev);
        fs::remove(work_.file("x"));
        c.damage();
        // For the "missing" case nothing is written, so R1's archive stays absent.
        if (fs::exists(work_.file("x"))) fs::rename(work_.file("x"), prev);
        ASSERT_EQ(publish_r2(), 0) << said_;
        // Now one file fewer is taken, since same.bin is zipped anew.
        EXPECT_NE(said_.find(std::to_string(1 + same_mode) + " unchanged files' archives taken"),
                  std::string::npos)
            << said_;
        // fs::exists comes first because fs::equivalent reports an error when it is given a path
        // that does not exist.
        EXPECT_FALSE(fs::exists(prev) && taken("same.bin"));
        zip_expect expect;
        expect.sig_want = md5_of(same_bin);
        // Whatever R1's archive held, R2's must unpack to same.bin's own content, checked against
        // its MD5.
        EXPECT_EQ(zip_to_file_checked(m + "R2/R2/T/same.bin.zip", work_.file("out"), expect), 0);
    }

    // Published again over R2, whose archive of same.txt is R1's: R1's stays as it was.
    const std::string r1_txt = read_file_bytes(m + "R1/R1/T/same.txt.zip");
    release_.write("T/same.txt", "changed at last");
    // R2's archive of same.txt was R1's file; zipping the changed file must replace it, not write
    // through it into R1's.
    ASSERT_EQ(publish_r2(), 0) << said_;
    EXPECT_FALSE(taken("same.txt"));
    EXPECT_EQ(read_file_bytes(m + "R1/R1/T/same.txt.zip"), r1_txt);
}
