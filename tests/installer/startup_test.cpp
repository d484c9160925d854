// Start-up without a window: the command line, the single-instance rule, and where an
// install goes for a chosen folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <sched.h>     // unshare: a mount namespace with a read-only /tmp
#include <sys/mount.h> // mount
#include <sys/wait.h>
#include <unistd.h>

#include "installer/startup.h"
#include "installer/stg.h"
#include "installer/unattended.h"
#include "manifest/scan_record.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(LaunchOptions, CommandLines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string server_list, dest, error;
        bool help, version;
        bool allow_downgrade = false;
    } cases[] = {
        {"none", {}, "", "", "", false, false},
        {"server and dest",
         {"--server-list", "127.0.0.1:8080", "--dest", "/tmp/x"},
         "127.0.0.1:8080",
         "/tmp/x",
         "",
         false,
         false},
        {"with =",
         {"--server-list=mirror.example", "--dest=d"},
         "mirror.example",
         "d",
         "",
         false,
         false},
        {"help", {"--help"}, "", "", "", true, false},
        {"version", {"--version"}, "", "", "", false, true},
        {"missing value", {"--dest"}, "", "", "--dest needs a value", false, false},
        {"unknown", {"--fast"}, "", "", "unknown option: --fast", false, false},
        {"allow downgrade", {"--allow-downgrade", "--dest", "d"}, "", "d", "", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch_options o = parse_launch_options(c.args);
        EXPECT_EQ(o.server_list, c.server_list);
        EXPECT_EQ(o.dest, c.dest);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
        EXPECT_EQ(o.allow_downgrade, c.allow_downgrade);
    }
    EXPECT_NE(usage_text().find("--server-list HOST[:PORT]"), std::string::npos);
}

// Folders on the command line are made absolute against the working folder, once, so that
// they keep their meaning whatever the program does later.
TEST(LaunchOptions, FoldersAreTakenFromTheWorkingFolder) {
    TempDir dir("working folder");
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    const std::string cwd = fs::current_path().string();
    struct Case {
        const char* name;
        std::string given, expected;
    } cases[] = {
        {"relative", "Sim", cwd + "/Sim/"},
        {"relative with a separator at its end", "a/b/", cwd + "/a/b/"},
        {"absolute", "/opt/Sim", "/opt/Sim/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch_options o;
        o.dest = c.given;
        apply_launch_options(o);
        EXPECT_EQ(launch_dest, c.expected);
    }
    fs::current_path(was);
    apply_launch_options(launch_options{});
}

TEST(LaunchOptions, VerifyMakesEveryComparisonOfTheRunReadEveryFile) {
    launch_options o = parse_launch_options({"--dest", "d", "--verify"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.verify);
    apply_launch_options(o);
    EXPECT_TRUE(verify_every_file);
    apply_launch_options(parse_launch_options({"--dest", "d"}));
    EXPECT_FALSE(verify_every_file);
    EXPECT_NE(usage_text().find("  --verify "), std::string::npos);
}

// --ca-file names a PEM file of CAs; one that cannot be read is a usage error that says why.
TEST(LaunchOptions, CaFile) {
    TempDir dir("ca file");
    dir.write("not.pem", "no certificate here\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string ca_file, error_start;
    } cases[] = {
        {"a PEM file",
         {"--ca-file", "/etc/ssl/certs/ca-certificates.crt"},
         "/etc/ssl/certs/ca-certificates.crt",
         ""},
        {"missing",
         {"--ca-file", dir.file("none.pem")},
         dir.file("none.pem"),
         "--ca-file " + dir.file("none.pem") + ": "},
        {"not PEM",
         {"--ca-file", dir.file("not.pem")},
         dir.file("not.pem"),
         "--ca-file " + dir.file("not.pem") + ": "},
        {"no value", {"--ca-file"}, "", "--ca-file needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const launch_options o = parse_launch_options(c.args);
        EXPECT_EQ(o.ca_file, c.ca_file);
        EXPECT_EQ(o.error.substr(0, c.error_start.size()), c.error_start);
        EXPECT_EQ(o.error.empty(), c.error_start.empty()) << o.error;
    }
    EXPECT_NE(usage_text().find("--ca-file FILE"), std::string::npos);
}

TEST(SingleInstance, ASecondInstallerOfTheUserIsRefused) {
    TempDir runtime("runtime");
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ASSERT_EQ(take_instance_lock(), user_lock::held);
    pid_t child = fork();
    if (child == 0) _exit(take_instance_lock() == user_lock::held ? 0 : 7);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7) << "the lock is held by this process";
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(CheckDestPath, WhereTheInstallGoes) {
    TempDir dir("dest check");
    for (const char* f : {"Airfoils", "Custom Scenery", "Instructions", "Output", "Resources"})
        fs::create_directories(dir.file(std::string("Sim 8/") + f));
    fs::create_directories(dir.file("Plain"));
    for (const char* f : {"Airfoils", "Custom Scenery", "Instructions", "Output", "Resources"})
        fs::create_directories(dir.file(std::string(".sim/") + f));

    struct Case {
        const char* name;
        std::string chosen, expected;
        int is_sim;
    } cases[] = {
        {"an installation is updated in place", dir.file("Sim 8/"), dir.file("Sim 8/"), 1},
        {"a trailing separator is added", dir.file("Sim 8"), dir.file("Sim 8/"), 1},
        {"another folder gets a Corvale sub-folder", dir.file("Plain/"), dir.file("Plain/Corvale/"),
         0},
        {"a missing folder is replaced by its parent", dir.file("Missing/"), dir.file("Corvale/"),
         0},
        {"a hidden installation is updated in place", dir.file(".sim/"), dir.file(".sim/"), 1},
        {"a missing folder named like the end of another is missing", dir.file("lain/"),
         dir.file("Corvale/"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.chosen;
        stg.dir_scan = scan_done;
        check_dest_path(&path);
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(stg.dest_is_SIM, c.is_sim);
        EXPECT_EQ(stg.dir_scan, scan_pending);
    }
}

TEST(LaunchOptions, UnattendedCommandLines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool unattended, accept_licence, check;
        std::string modified, error;
    } cases[] = {
        {"install", {"--unattended", "--accept-licence"}, true, true, false, "", ""},
        {"overwrite",
         {"--unattended", "--accept-licence", "--modified", "overwrite"},
         true,
         true,
         false,
         "overwrite",
         ""},
        {"check, modified with =",
         {"--check", "--modified=keep", "--unattended"},
         true,
         false,
         true,
         "keep",
         ""},
        {"unknown answer",
         {"--unattended", "--modified", "replace"},
         true,
         false,
         false,
         "replace",
         "--modified takes keep or overwrite"},
        {"answer missing",
         {"--unattended", "--modified"},
         true,
         false,
         false,
         "",
         "--modified needs a value"},
        {"check with a window",
         {"--check"},
         false,
         false,
         true,
         "",
         "--accept-licence, --check and --modified go with --unattended"},
        {"licence with a window",
         {"--accept-licence", "--dest", "d"},
         false,
         true,
         false,
         "",
         "--accept-licence, --check and --modified go with --unattended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const launch_options o = parse_launch_options(c.args);
        EXPECT_EQ(o.unattended, c.unattended);
        EXPECT_EQ(o.accept_licence, c.accept_licence);
        EXPECT_EQ(o.check, c.check);
        EXPECT_EQ(o.modified, c.modified);
        EXPECT_EQ(o.error, c.error);
    }
    for (const char* option : {"--unattended", "--accept-licence", "--modified keep|overwrite",
                               "--check", "10 --check found an update"})
        EXPECT_NE(usage_text().find(option), std::string::npos) << option;
}

// With no private temporary folder to be had ($TMPDIR unusable and /tmp read-only, in a mount
// namespace of the child's own), the unattended run says so and fails before fetching
// anything, instead of writing the server list into the working folder.
bool read_only_tmp() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr) == 0;
}

TEST(TemporaryFolder, NoneToBeMadeStopsTheRun) {
    const pid_t probe = fork();
    if (probe == 0) _exit(read_only_tmp() ? 0 : 1);
    int status = -1;
    waitpid(probe, &status, 0);
    if (status != 0) GTEST_SKIP() << "no mount namespace to be made here (needs root)";
    EXPECT_EXIT(
        {
            if (!read_only_tmp()) exit(99);
            setenv("TMPDIR", "/nonexistent", 1);
            unattended_request request;
            request.accept_licence = true;
            exit(run_unattended(request) == exit_failed ? 50 : 51);
        },
        testing::ExitedWithCode(exit_failed), "cannot make its private temporary folder");
}
