// File selection: the decision per entry, the modified-file prompt and its folder memory,
// the applicability test and the world-scenery sector of a path.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "files/IO_UTILS.h"
#include "hooks/hooks.h"
#include "manifest/file_selection.h"
#include "manifest/sim_info.h"
#include "state/stg.h"
#include "tests/manifest/manifest_fixture.h"

namespace {

// Both decision flags of every version built here start at this value, so an entry that
// choose_files skipped or never reached can be told apart from one it decided as 0.
constexpr int unset = 9; // a decision choose_files has not written

// Builds one version of a file history: use is the ins_optn row the version belongs to, and os is
// cast to target_os; with a Windows download, os 0 and 2 apply in these tests and os 1 does not.
// have is the signature found on disk and stays empty for versions that are not the last.
file_version_struct version(int use, int os, const std::string& want, const std::string& path,
                            const std::string& have = "") {
    file_version_struct v;
    v.use_type = use;
    v.os_type = static_cast<target_os>(os);
    v.sig_want = want;
    v.sig_have = have;
    v.path = path;
    to_os_path(v.path); // as the manifest reader holds it
    v.want_to_grab_it = v.want_to_nuke_it = unset;
    return v;
}

// Appends one history whose last version is the current one, the version decision() reads.
void add(std::vector<file_version_struct> versions) {
    sim_info.files.push_back(file_history_struct{std::move(versions)});
}

// A file changed by the user: its signature matches no version.
void add_modified(const std::string& path, bool gone = false) {
    // "MINE" on disk equals neither "OLD" nor the wanted signature, so choose_files must ask; with
    // gone the current version is GONE and the prompt is the delete kind, is_gone 1.
    add({version(5, 0, "OLD", path), version(5, 0, gone ? "GONE" : "NEW", path, "MINE")});
}

// Reads the two flags of the last version of history i, where choose_files writes its decision.
std::pair<int, int> decision(size_t i) {
    const file_version_struct& v = sim_info.files[i].versions.back();
    return {v.want_to_grab_it, v.want_to_nuke_it};
}

class FileSelectionTest : public ManifestTest {
  protected:
    // Every test here downloads for Windows with option row 5 requested, so versions built with
    // use 5 and os 0 apply unless a test changes that.
    void SetUp() override {
        ManifestTest::SetUp();
        stg.download_os = os_windows;
        ins_optn[5].opt_req = 1;
    }
};

} // namespace

TEST_F(FileSelectionTest, EntriesAreDecidedWithoutAskingWhenNothingWasChangedByTheUser) {
    struct Case {
        const char* name;
        file_history_struct entry;
        int grab, nuke;
    } cases[] = {
        {"option not requested", {{version(2, 0, "NEW", "T/a", "NONE")}}, 0, 0},
        {"missing file", {{version(5, 0, "NEW", "T/b", "NONE")}}, 1, 0},
        {"GONE and already absent", {{version(5, 0, "GONE", "T/c", "NONE")}}, 0, 1},
        {"current", {{version(5, 0, "NEW", "T/d", "NEW")}}, 0, 0},
        {"earlier release",
         {{version(5, 0, "OLD", "T/e"), version(5, 0, "NEW", "T/e", "OLD")}},
         1,
         0},
        {"GONE, earlier release",
         {{version(5, 0, "OLD", "T/f"), version(5, 0, "GONE", "T/f", "OLD")}},
         0,
         1},
        {"another system", {{version(5, 1, "NEW", "T/g", "NONE")}}, 0, 0},
        {"this system", {{version(5, 2, "NEW", "T/h", "NONE")}}, 1, 0},
        {"world scenery, sector chosen", {{version(1, 0, "NEW", "T/w/+45-118.dsf", "NONE")}}, 1, 0},
        {"world scenery, sector not chosen",
         {{version(1, 0, "NEW", "T/w/+46-100.dsf", "NONE")}},
         0,
         0},
    };
    // World-scenery versions use row 1, so requesting it leaves the sector as the only thing
    // deciding the two scenery cases.
    ins_optn[1].opt_req = 1;
    // Selects the sector of +45-118: longitude (-118+180)/10 = 6 and latitude (45+90)/10 = 13, as
    // FindSector below expects; +46-100 falls in (8, 13), which stays unselected.
    stg.wrl_sel[6][13] = 1;
    for (const Case& c : cases)
        sim_info.files.push_back(c.entry);
    // 1 means the run went through every entry without a cancel.
    ASSERT_EQ(choose_files(), 1);
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(decision(k), std::make_pair(cases[k].grab, cases[k].nuke));
    }
    // No entry here has a file changed by the user, so there is no prompt and no "File: " log
    // line, which choose_files writes only for files it asks about.
    EXPECT_TRUE(hooks_seen.prompts.empty());
    EXPECT_EQ(log_text().find("File: "), std::string::npos);
}

// Answers 1 and 4 take the manifest's choice (grab for an install prompt, delete for a GONE one),
// 2 and 5 keep the user's file, and 3 cancels: choose_files returns 0 and leaves both flags unset.
TEST_F(FileSelectionTest, EachAnswerOfThePromptDecidesTheChangedFile) {
    struct Case {
        int answer;
        bool gone;
        int result, grab, nuke;
    } cases[] = {
        {1, false, 1, 1, 0},        {2, false, 1, 0, 0},         {4, false, 1, 1, 0},
        {5, false, 1, 0, 0},        {3, false, 0, unset, unset}, {1, true, 1, 0, 1},
        {2, true, 1, 0, 0},         {4, true, 1, 0, 1},          {5, true, 1, 0, 0},
        {3, true, 0, unset, unset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + (c.gone ? " delete prompt" : " install prompt"));
        // The fixture runs SetUp once per test, so each case resets the globals itself and closes
        // the log with TearDown before the next case reopens it.
        SetUp();
        add_modified("Tree/Res/file.txt", c.gone);
        hooks_seen.answers = {c.answer};
        EXPECT_EQ(choose_files(), c.result);
        EXPECT_EQ(decision(0), std::make_pair(c.grab, c.nuke));
        ASSERT_EQ(hooks_seen.prompts.size(), 1u);
        // The prompt shows the destination path: the first component of the manifest path, Tree,
        // gives way to the destination folder, so Tree/Res/file.txt is asked about as
        // dest/Res/file.txt.
        EXPECT_EQ(hooks_seen.prompts[0].first, dest_.file("Res/file.txt"));
        EXPECT_EQ(hooks_seen.prompts[0].second, c.gone ? 1 : 0);
        EXPECT_NE(log_text().find("File: " + dest_.file("Res/file.txt") +
                                  "  sig_want=" + (c.gone ? "GONE" : "NEW") + "  sig_have=MINE\n"),
                  std::string::npos)
            << log_text();
        TearDown();
    }
}

TEST_F(FileSelectionTest, FolderAnswersCoverTheFolderButNotItsSubFolders) {
    add_modified("T/A/x");       // asked: every file of A
    add_modified("T/A/y", true); // not asked, deleted (the memory ignores the prompt kind)
    add_modified("T/A/sub/z");   // asked again: keep every file of A/sub
    add_modified("T/A/sub/w");   // not asked, kept
    add_modified("T/B/v");       // asked: keep this one
    add_modified("T/B/u");       // asked again
    add({version(5, 0, "NEW", "T/B/t", "NONE")}); // missing: never asked
    // Answer 4 on A/x then covers later files directly in A, 5 on A/sub/z keeps later files
    // directly in A/sub, and 2 and 1 on B/v and B/u remember nothing, so B/u is asked as well.
    hooks_seen.answers = {4, 5, 2, 1};
    ASSERT_EQ(choose_files(), 1);
    // In the order x, y, z, w, v, u, t: y is deleted under the memory of A although its own prompt
    // would have been the delete kind, and t is grabbed as a missing file.
    const std::pair<int, int> expected[] = {{1, 0}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}};
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(sim_info.files[k].versions.back().path);
        EXPECT_EQ(decision(k), expected[k]);
    }
    std::vector<std::string> asked;
    for (const auto& p : hooks_seen.prompts)
        asked.push_back(p.first);
    EXPECT_EQ(asked, (std::vector<std::string>{dest_.file("A/x"), dest_.file("A/sub/z"),
                                               dest_.file("B/v"), dest_.file("B/u")}));

    // A new run starts with empty folder lists and asks again.
    hooks_seen = hook_record{};
    hooks_seen.answers = {2, 2, 2, 2, 2, 2};
    ASSERT_EQ(choose_files(), 1);
    EXPECT_EQ(hooks_seen.prompts.size(), 6u);
}

TEST_F(FileSelectionTest, CancellingAtTheThirdPromptKeepsEarlierDecisionsAndStops) {
    for (const char* p : {"T/a/1", "T/b/2", "T/c/3", "T/d/4"})
        add_modified(p);
    add({version(5, 0, "NEW", "T/e/5", "NONE")});
    // Answer 3 at T/c/3 stops the run: the first two keep their decisions, and every entry after
    // it, the missing T/e/5 included, is left undecided.
    hooks_seen.answers = {1, 2, 3};
    EXPECT_EQ(choose_files(), 0);
    EXPECT_EQ(decision(0), std::make_pair(1, 0));
    EXPECT_EQ(decision(1), std::make_pair(0, 0));
    for (size_t k = 2; k < 5; ++k)
        EXPECT_EQ(decision(k), std::make_pair(unset, unset));
    EXPECT_EQ(hooks_seen.prompts.size(), 3u);
}

TEST_F(FileSelectionTest, WithoutAPromptAChangedFileCancelsRatherThanBeingTouched) {
    // Without a select_alert hook choose_files cannot ask about a changed file, so it returns 0
    // and leaves that file's flags unset.
    hooks.select_alert = nullptr;
    add_modified("T/a/1");
    EXPECT_EQ(choose_files(), 0);
    EXPECT_EQ(decision(0), std::make_pair(unset, unset));
}

// want_this_f takes a history index, a version index and an option row; the cases show its checks:
// the version's use_type must equal the row, its os must fit the download system, and a
// world-scenery path's sector must be selected.
TEST_F(FileSelectionTest, WantThisFChecksOptionSystemAndSector) {
    stg.download_os = os_windows;
    stg.wrl_sel[6][13] = 1;
    add({version(0, 0, "S", "T/a"), version(5, 1, "S", "T/a")});
    add({version(1, 2, "S", "T/w/+45-118.dsf"), version(1, 0, "S", "T/w/+46-100.dsf"),
         version(1, 0, "S", "T/w/no code")});
    struct Case {
        int di, vi, use, expected;
    } cases[] = {
        {0, 0, 0, 1}, {0, 0, 5, 0}, // the option must match
        {0, 1, 5, 0},               // a Macintosh file on Windows
        {1, 0, 1, 1}, {1, 1, 1, 0}, // chosen and not chosen sectors
        {1, 2, 1, 0},               // no code: sector (17, 8), not chosen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.di) + "," + std::to_string(c.vi));
        EXPECT_EQ(want_this_f(c.di, c.vi, c.use), c.expected);
    }
    // Selecting (17, 8), the sector a path without a code gets, makes that same version wanted.
    stg.wrl_sel[17][8] = 1;
    EXPECT_EQ(want_this_f(1, 2, 1), 1);
}

// find_sector reads a latitude code and then a longitude code from the last path component and
// gives the sectors (lon+180)/10 and (lat+90)/10. A code it cannot read counts as -1, so
// readme.txt lands in (179/10, 89/10) = (17, 8). It returns 0 when latitude reaches sector 18 or
// longitude reaches sector 36.
TEST(FindSector, ReadsTheSectorFromTheLastComponent) {
    struct Case {
        const char* path;
        int lon, lat, exists;
    } cases[] = {
        {"T/Earth/+45-118.dsf", 6, 13, 1},
        {"+45-118.dsf", 6, 13, 1},
        {"T/Earth/+45-118/", 6, 13, 1},   // a final separator is ignored
        {"T/+45-118/readme", 17, 8, 1},   // the last component decides
        {"T/Earth/readme.txt", 17, 8, 1}, // no code: both numbers -1
        {"T/-90-180", 0, 0, 1},
        {"T/+89+179", 35, 17, 1},
        {"T/+90+000", 18, 18, 0}, // latitude sector 18
        {"T/+00+180", 36, 9, 0},  // longitude sector 36
        {"T/-95-185", 0, 0, 1},   // divisions truncate toward zero
        {"T/4+5-118", 6, 8, 1},   // a sign inside reads as -1
        {"T/+4", 17, 9, 1},       // too short for a longitude
        {"T/045+011", 19, 13, 1},
        {"", 17, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        to_os_path(path); // as the manifest reader holds it
        // Starting from -7 shows that find_sector writes both sectors on every path, out-of-range
        // ones included.
        int lon = -7, lat = -7;
        EXPECT_EQ(find_sector(lon, lat, path), c.exists);
        EXPECT_EQ(lon, c.lon);
        EXPECT_EQ(lat, c.lat);
    }
}
