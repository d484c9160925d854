// The signed per-file list and flag list beside the manifest: matched with the manifest line by
// line, the first line out of place refused, and the SHA-256s and execute flags given to the
// current versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files/xmap.h"
#include "manifest/directory.h"
#include "manifest/release_list.h"
#include "platform/plat_files.h" // plat_sep
#include "tests/manifest/manifest_fixture.h"

namespace {

using ReleaseListTest = ManifestTest;

// Fixed, distinct lowercase digests of the right lengths: 64 hex digits for a SHA-256 and 32 for
// an MD5.
const std::string sha_a(64, 'a'), sha_c(64, 'c'), sha_old(64, '0');
const std::string md5_a_old(32, '1'), md5_a(32, '2'), md5_b(32, '3'), md5_c(32, '4');

// Three histories: a file changed once, a file gone, a new file.
std::string three_histories() {
    // Only the second version of a.txt and c d.bin are current files with content, so a matching
    // per-file list has exactly two lines in that order; the space in "c d.bin" puts a space
    // inside a listed path.
    return manifest_text("FILE 0 0 1 1 1 " + md5_a_old + " R/a.txt\n" +  //
                         "FILE 0 0 2 1 1 " + md5_a + " R/a.txt\n" +      //
                         "FILE 0 0 1 1 1 " + md5_b + " R/b/gone.txt\n" + //
                         "FILE 0 0 2 0 0 GONE R/b/gone.txt\n" +          //
                         "FILE 0 3 2 1 1 " + md5_c + " R/c d.bin\n");
}

// `reason` with its paths in the form the program holds them: the system's separator.
std::string in_system_form(std::string reason) {
    // The reasons name paths with plat_sep, so the expected text is converted before it is
    // searched for.
    std::replace(reason.begin(), reason.end(), '/', plat_sep);
    return reason;
}

// Reads the header, failing the calling test if it is refused, then reads the body into a fresh
// sim_info_struct.
sim_info_struct read_manifest(const std::string& path) {
    xmap_class map(path);
    EXPECT_EQ(check_manifest_header(map), 1);
    sim_info_struct info;
    read_manifest_body(map, 1, info);
    return info;
}

} // namespace

TEST_F(ReleaseListTest, TheListMustNameEveryCurrentFileOfTheManifestInItsOrder) {
    const sim_info_struct manifest = read_manifest(write_work("directory.txt", three_histories()));
    // Each line pairs a SHA-256 with the MD5 that the manifest's current version wants and its
    // path; an older version's MD5 is refused.
    const std::string a = release_list_line(sha_a, md5_a, "R/a.txt");
    const std::string c = release_list_line(sha_c, md5_c, "R/c d.bin");
    struct Case {
        const char* name;
        std::string list;
        const char* reason; // "" matches
    } cases[] = {
        {"as published", a + c, ""},
        {"a line missing", a, "the per-file list ends before the manifest's R/c d.bin"},
        {"empty", "", "the per-file list ends before the manifest's R/a.txt"},
        {"a line more", a + c + a,
         "line 3 of the per-file list lists a file the manifest does not"},
        {"out of order", c + a,
         "line 1 of the per-file list names R/c d.bin where the manifest has "
         "R/a.txt"},
        {"a GONE file listed", a + release_list_line(sha_old, "GONE", "R/b/gone.txt") + c,
         "line 2 of the per-file list names R/b/gone.txt"},
        {"an old version's MD5", release_list_line(sha_a, md5_a_old, "R/a.txt") + c,
         "line 1 of the per-file list gives another MD5 for R/a.txt"},
        {"no line end", a + c.substr(0, c.size() - 1),
         "line 2 of the per-file list has no line end"},
        {"not a digest", "xyz " + md5_a + " R/a.txt\n" + c,
         "line 1 of the per-file list is not a SHA-256, an MD5 and a path"},
        {"capital digits", release_list_line(std::string(64, 'A'), md5_a, "R/a.txt") + c,
         "line 1 of the per-file list is not a SHA-256, an MD5 and a path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a sentinel shows that read_release_list writes its output only when the
        // whole list matches, and then gives one SHA-256 per current file.
        std::vector<std::string> got = {"unchanged"};
        const std::string why =
            read_release_list(write_work("directory.sha256", c.list), manifest, &got);
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(got, (std::vector<std::string>{sha_a, sha_c}));
        } else {
            // Reasons are matched as substrings, so each case pins only the part that names the
            // line and the problem.
            EXPECT_NE(why.find(in_system_form(c.reason)), std::string::npos) << why;
            EXPECT_EQ(got, std::vector<std::string>{"unchanged"});
        }
    }
}

TEST_F(ReleaseListTest, TheDigestsGoToTheCurrentVersionsOnly) {
    sim_info_struct info = read_manifest(write_work("directory.txt", three_histories()));
    // A count that differs from the number of current files, here 1 against 2, returns false and
    // sets no digest.
    EXPECT_FALSE(apply_release_list({sha_a}, info));
    for (const file_history_struct& h : info.files)
        for (const file_version_struct& v : h.versions)
            EXPECT_EQ(v.sha256_want, "") << v.path;

    // With two digests the first goes to the last version of history 0 and the second to the only
    // version of history 2; history 1 is skipped because its current version is GONE.
    ASSERT_TRUE(apply_release_list({sha_a, sha_c}, info));
    ASSERT_EQ(info.files.size(), 3u);
    EXPECT_EQ(info.files[0].versions[0].sha256_want, "") << "an old version has none";
    EXPECT_EQ(info.files[0].versions[1].sha256_want, sha_a);
    EXPECT_EQ(info.files[1].versions[1].sha256_want, "") << "GONE has none";
    EXPECT_EQ(info.files[2].versions[0].sha256_want, sha_c);
}

TEST_F(ReleaseListTest, TheFlagListNamesExecutableFilesOfTheManifestInItsOrder) {
    const sim_info_struct manifest = read_manifest(write_work("directory.txt", three_histories()));
    const std::string a = release_exec_line("R/a.txt");
    const std::string c = release_exec_line("R/c d.bin");
    struct Case {
        const char* name;
        std::string list;
        std::vector<bool> flags; // when it matches
        const char* reason;      // "" matches
    } cases[] = {
        {"both", a + c, {true, true}, ""},
        {"the second only", c, {false, true}, ""},
        {"none", "", {false, false}, ""},
        {"out of order", c + a, {}, "line 2 of the flag list names R/a.txt, which is no file"},
        {"named twice", a + a, {}, "line 2 of the flag list names R/a.txt"},
        {"a GONE file", release_exec_line("R/b/gone.txt"), {}, "line 1 of the flag list names"},
        {"a file the manifest lacks",
         a + release_exec_line("R/evil.sh"),
         {},
         "line 2 of the flag list names R/evil.sh"},
        {"a path cut short", release_exec_line("R/c"), {}, "line 1 of the flag list names R/c,"},
        {"no line end", a + "R/c d.bin", {}, "line 2 of the flag list has no line end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three values that no outcome produces, so a refusal that leaves them alone and a match
        // that replaces them with one flag per current file can both be seen.
        std::vector<bool> got = {true, true, true};
        const std::string why =
            read_release_exec(write_work("directory.exec", c.list), manifest, &got);
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(got, c.flags);
        } else {
            EXPECT_NE(why.find(in_system_form(c.reason)), std::string::npos) << why;
            EXPECT_EQ(got, (std::vector<bool>{true, true, true})) << "left unchanged";
        }
    }
}

TEST_F(ReleaseListTest, TheFlagsGoToTheCurrentVersionsAndNoListMeansNoneExecutable) {
    sim_info_struct info = read_manifest(write_work("directory.txt", three_histories()));
    // Lists exec_want of every version in manifest order: a.txt old and current, gone.txt old and
    // GONE, then c d.bin.
    auto flags = [&info] {
        std::vector<int> out;
        for (const file_history_struct& h : info.files)
            for (const file_version_struct& v : h.versions)
                out.push_back(v.exec_want);
        return out;
    };
    const std::vector<int> unsigned_release = {-1, -1, -1, -1, -1};
    EXPECT_EQ(flags(), unsigned_release) << "the zip's mode decides until a signed list is given";
    // A flag list whose length is not the number of current files returns false and changes
    // nothing.
    EXPECT_FALSE(apply_release_exec({true}, info));
    EXPECT_EQ(flags(), unsigned_release) << "nothing set from a list of another length";

    ASSERT_TRUE(apply_release_exec({false, true}, info));
    // Old versions and the GONE line keep -1: they are never unpacked.
    EXPECT_EQ(flags(), (std::vector<int>{-1, 0, -1, -1, 1}));
    // An empty list stands for a signed release with no executable files, so each current version
    // gets 0, replacing the 1 set just before.
    ASSERT_TRUE(apply_release_exec({}, info)) << "a signed release without a flag list";
    EXPECT_EQ(flags(), (std::vector<int>{-1, 0, -1, -1, 0}));
}
