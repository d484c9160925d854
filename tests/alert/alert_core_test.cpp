// The alert without its GL screen: the system-box path, the log, the fatal end, and the
// rule that turns an alert on a worker thread into an exception.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "hooks/hooks.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test starts with no recorded message boxes and an open log.
class AlertCore : public testing::Test {
  protected:
    void SetUp() override {
        plat_recorded_message_boxes().clear();
        xer_open();
        ASSERT_FALSE(xer_path().empty());
    }
    void TearDown() override { xer_close(); }
    std::string log_text() {
        std::string path = xer_path();
        // Flushed first, or lines still buffered in xer would be missing.
        xer.flush();
        return read_file_bytes(path);
    }
};

} // namespace

TEST_F(AlertCore, SystemBoxJoinsTheFourLinesAndLogsOnlyModesTwoAndThree) {
    struct Case {
        alert_mode mode;
        bool logged;
    } cases[] = {{alert_message, false}, {alert_logged, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        plat_recorded_message_boxes().clear();
        std::string tag = "mode " + std::to_string(c.mode);
        __MACIBM_alert(0, tag, "two", "", "four", c.mode, "main", 412);
        ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
        // Box form: a title line, then each of the four texts followed by a blank line; the empty
        // third text leaves four line ends in a row.
        EXPECT_EQ(plat_recorded_message_boxes()[0],
                  "Nimbrel Message\n" + tag + "\n\ntwo\n\n\n\nfour");
        // Log form: the four texts one per line, then the caller's file and line in parentheses.
        std::string expected_log = tag + "\ntwo\n\nfour\n(main line 412)\n";
        EXPECT_EQ(log_text().find(expected_log) != std::string::npos, c.logged) << log_text();
        EXPECT_EQ(core.in_alert, 0);
    }
}

TEST_F(AlertCore, VeryLongTextIsCutToTheBoxRoom) {
    std::string big(5000, 'x');
    __MACIBM_alert(0, big, big, "", "", alert_message, "main", 1);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    // The title line is 16 characters; the text after it is cut to 1999 however long, so 2015 in
    // all.
    EXPECT_EQ(plat_recorded_message_boxes()[0].size(),
              std::string("Nimbrel Message\n").size() + 1999);
}

TEST_F(AlertCore, FatalAlertLogsItsLocationAndEndsWithoutSavingPreferences) {
    // A forked child shares this test's log file; no threads are running here.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string log_path = xer_path();
    static int saved;
    // Reset each run, since a static keeps its value between runs of the test.
    saved = 0;
    hooks.finishup_save_prefs = [] { saved = 1; };
    // Exit code 3 is the fatal end; had the alert returned, _Exit(0) would give 0.
    EXPECT_EXIT(
        {
            __MACIBM_alert(0, "String too long!", "some path", "", "", alert_fatal, "IO_UTILS", 99);
            std::_Exit(0); // never reached
        },
        testing::ExitedWithCode(3), "");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    hooks.finishup_save_prefs = nullptr;
    // The child wrote the shared log file; the parent still has it open, appended to.
    std::string text = read_file_bytes(log_path);
    EXPECT_NE(text.find("String too long!\nsome path\n\n\n(IO_UTILS line 99)\n"), std::string::npos)
        << text;
    EXPECT_EQ(saved, 0);
}

TEST_F(AlertCore, AnAlertWhileAnotherIsShowingIsFatal) {
    // Set inside the child only, leaving this process's alert state as it was.
    EXPECT_EXIT(
        {
            core.in_alert = 1; // as if raised from inside another alert's loop
            __MACIBM_alert(0, "nested", "", "", "", alert_message, "main", 5);
            std::_Exit(0);
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(AlertCore, OnAWorkerThreadItThrowsInsteadOfShowing) {
    THREAD_Init();
    // True only when the first and fourth texts, file and line all arrive in the exception.
    bool thrown = false;
    std::thread worker([&] {
        try {
            __MACIBM_alert(0, "a", "b", "c", "d", alert_fatal, "tman", 12);
        } catch (const XException& e) {
            thrown =
                e.c1_ == "a" && e.c4_ == "d" && std::string(e.file_) == "tman" && e.line_ == 12;
        }
    });
    worker.join();
    THREAD_Cleanup();
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST(Log, GoesToTheTemporaryFolderWhenTheProgramFolderIsNotWritable) {
    TempDir dir("log");
    std::string missing = dir.path() + "no such folder/";
    plat_set_program_folder(missing);
    xer_open();
    // rfind at position 0 is a prefix test: the log path must begin with the temporary folder.
    EXPECT_EQ(xer_path().rfind(plat_temp_folder(), 0), 0u) << xer_path();
    xer << "a line\n";
    xer_close();
    // Points the program folder back at one that exists.
    plat_set_program_folder(dir.path());
}
