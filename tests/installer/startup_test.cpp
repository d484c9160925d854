// Start-up without a window: the command line, the single-instance rule, and where an
// install goes for a chosen folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <sched.h>     // unshare: a mount namespace with a read-only /tmp
#include <sys/mount.h> // mount
#include <sys/wait.h>
#include <unistd.h>

#include "driver/driver_state.h"
#include "installer/startup.h"
#include "installer/unattended.h"
#include "manifest/manifest_state.h"
#include "manifest/scan_record.h"
#include "net/http.h"
#include "net/proxy.h"
#include "state/stg.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

// Each option takes its value either as the next argument or after "=". A missing value or an
// unknown option leaves the fields empty and sets the error text shown.
TEST(LaunchOptions, CommandLines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string server_list, dest, error;
        bool help, version;
        // Defaults to false so that rows without this flag need not spell it out.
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
    // The working folder is switched to a temporary one. cwd is read back after the switch, so the
    // expected strings use the same form the program reads.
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
        // A relative folder gets the working folder in front and exactly one trailing separator.
        // An absolute folder is kept as given and only gains the separator.
        EXPECT_EQ(drv.launch.launch_dest, c.expected);
    }
    // The old working folder is restored and default options are applied, so later tests do not
    // start from this test's folder.
    fs::current_path(was);
    apply_launch_options(launch_options{});
}

TEST(LaunchOptions, VerifyMakesEveryComparisonOfTheRunReadEveryFile) {
    launch_options o = parse_launch_options({"--dest", "d", "--verify"});
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.verify);
    // The flag follows each apply: applying options without --verify clears verify_every_file
    // again.
    apply_launch_options(o);
    EXPECT_TRUE(mfst.options.verify_every_file);
    apply_launch_options(parse_launch_options({"--dest", "d"}));
    EXPECT_FALSE(mfst.options.verify_every_file);
    EXPECT_NE(usage_text().find("  --verify "), std::string::npos);
}

// --ca-file names a PEM file of CAs; one that cannot be read is a usage error that says why.
TEST(LaunchOptions, CaFile) {
    TempDir dir("ca file");
    // This file exists but holds no certificate, so its case fails the PEM check rather than the
    // read.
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
        // Only the start of the error is compared, because the reason after ": " depends on how
        // the read failed. The next check requires an error exactly when one is expected.
        EXPECT_EQ(o.error.substr(0, c.error_start.size()), c.error_start);
        EXPECT_EQ(o.error.empty(), c.error_start.empty()) << o.error;
    }
    EXPECT_NE(usage_text().find("--ca-file FILE"), std::string::npos);
}

// The README's option table ("Running the installer") and the program's hold the same
// options, and an option that takes a value names the same value in both.
TEST(LaunchOptions, TheReadmeTableHoldsTheProgramsOptions) {
    std::ifstream readme_file(CORVALE_TEST_README);
    ASSERT_TRUE(readme_file) << CORVALE_TEST_README;
    // Each row's first cell holds one or more `--name VALUE`, "\|" standing for "|".
    std::map<std::string, std::string> readme, program;
    bool in_section = false, in_table = false;
    for (std::string line; std::getline(readme_file, line);) {
        // Each "## " heading opens or closes the section; only that exact heading turns in_section
        // on.
        if (line.rfind("## ", 0) == 0) in_section = line == "## Running the installer";
        // Lines before the table are skipped. The first line after table rows that does not begin
        // with '|' ends the scan, so only the first table under the heading is read.
        if (!in_section || line.rfind('|', 0) != 0) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        size_t end = 1;
        // The first cell ends at the first '|' not preceded by a backslash, so "`--modified
        // keep\|overwrite`" stays in one cell.
        while (end < line.size() && (line[end] != '|' || line[end - 1] == '\\'))
            ++end;
        const std::string cell = line.substr(1, end - 1);
        // The header and separator rows hold no backticks, so they add nothing to the map.
        for (size_t open = cell.find('`'); open != std::string::npos;) {
            const size_t close = cell.find('`', open + 1);
            // A backtick without a partner fails the test.
            ASSERT_NE(close, std::string::npos) << line;
            std::string option = cell.substr(open + 1, close - open - 1);
            // Dropping the backslash turns "keep\|overwrite" into "keep|overwrite", the form the
            // program's table uses.
            for (size_t bar; (bar = option.find("\\|")) != std::string::npos;)
                option.erase(bar, 1);
            // Text before the first space is the option's name and the rest is its value; an
            // option without a space, such as "--check", maps to "".
            const size_t space = option.find(' ');
            readme[option.substr(0, space)] =
                space == std::string::npos ? "" : option.substr(space + 1);
            open = cell.find('`', close + 1);
        }
    }
    ASSERT_FALSE(readme.empty()) << "no option table under \"## Running the installer\"";
    // A null value in the program's table stands for an option that takes none, and is compared as
    // "".
    for (const launch_option& row : launch_option_table())
        program[row.name] = row.value != nullptr ? row.value : "";
    struct Side {
        const char *name, *other_name;
        const std::map<std::string, std::string>& from;
        const std::map<std::string, std::string>& other;
    } sides[] = {{"README", "program", readme, program}, {"program", "README", program, readme}};
    // Both directions are checked, so an option found on only one side fails. An option present in
    // both fails only if its values differ.
    for (const Side& side : sides) {
        for (const auto& [option, value] : side.from) {
            SCOPED_TRACE(std::string(side.name) + ": " + option);
            const auto found = side.other.find(option);
            if (found == side.other.end())
                ADD_FAILURE() << option << " is missing from the " << side.other_name << "'s table";
            else
                EXPECT_EQ(found->second, value) << "the value of " << option;
        }
    }
}

TEST(SingleInstance, ASecondInstallerOfTheUserIsRefused) {
    TempDir runtime("runtime");
    // The lock is placed under a temporary XDG_RUNTIME_DIR so the test neither meets nor leaves a
    // lock of the real session.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ASSERT_EQ(take_instance_lock(), user_lock::held);
    pid_t child = fork();
    // The forked child tries for the same lock. It ends with _exit so it does not run the exit
    // handlers and stdio flushing it inherited. Exit code 0 would mean it got the lock.
    if (child == 0) _exit(take_instance_lock() == user_lock::held ? 0 : 7);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 7) << "the lock is held by this process";
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(CheckDestPath, WhereTheInstallGoes) {
    TempDir dir("dest check");
    // Sim 8 and .sim hold the five folders the cases treat as marking an installation; Plain holds
    // none of them.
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
        // dir_scan is set to done before each call, so the check after it shows that
        // check_dest_path puts the scan back to pending.
        stg.dir_scan = scan_done;
        check_dest_path(&path);
        // An installation is kept and only gains a separator. Another existing folder gains
        // "Corvale/". A missing folder becomes its parent plus "Corvale/". "lain/" counts as
        // missing although "Plain" ends with it, so folders are matched by whole name.
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(stg.dest_is_SIM, c.is_sim);
        EXPECT_EQ(stg.dir_scan, scan_pending);
    }
}

// A server-list host is given as a name, a name with a port, or a URL pasted from a browser;
// anything else is refused before anything starts, never taken for a host name.
TEST(LaunchOptions, ServerListForms) {
    // Accepted forms come down to HOST[:PORT], and https keeps its scheme in front. The scheme is
    // lower-cased but the host keeps its case. "/serverlist.txt" is the only path allowed, and
    // only right after the host.
    struct Case {
        const char* name;
        std::string given, expected; // expected empty: refused
    } cases[] = {
        {"name", "mirror.example", "mirror.example"},
        {"name and port", "127.0.0.1:8080", "127.0.0.1:8080"},
        {"name, port and the list", "127.0.0.1:8080/serverlist.txt", "127.0.0.1:8080"},
        {"http URL", "http://127.0.0.1:8080/", "127.0.0.1:8080"},
        {"http URL without a slash", "http://mirror.example", "mirror.example"},
        {"http URL of the list", "http://mirror.example/serverlist.txt", "mirror.example"},
        {"https URL", "https://mirror.example:8443/", "https://mirror.example:8443"},
        {"https URL of the list", "HTTPS://Mirror.example/serverlist.txt",
         "https://Mirror.example"},
        {"IPv6 with a port", "http://[::1]:8080/", "[::1]:8080"},
        {"another scheme", "ftp://mirror.example/", ""},
        {"another file", "http://mirror.example/list.txt", ""},
        {"a folder before the list", "mirror.example/a/serverlist.txt", ""},
        {"credentials", "http://user:pw@mirror.example/", ""},
        {"a query", "mirror.example?x=1", ""},
        {"port past 16 bits", "mirror.example:99999", ""},
        {"empty port", "mirror.example:", ""},
        {"no host", "http://:8080/", ""},
        {"a Windows path", "C:\\mirror", ""},
        {"IPv6 without brackets", "::1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const launch_options o = parse_launch_options({"--server-list", c.given});
        EXPECT_EQ(o.server_list, c.expected);
        // rfind at position 0 tests only that the error begins with the given words.
        if (c.expected.empty())
            EXPECT_EQ(o.error.rfind("--server-list takes HOST, HOST:PORT, http://", 0), 0u)
                << o.error;
        else
            EXPECT_EQ(o.error, "");
    }
    EXPECT_NE(usage_text().find("https://HOST[:PORT]/"), std::string::npos);
}

// Which proxy a transfer takes: --proxy, then http_proxy / https_proxy (HTTPS_PROXY), then the
// preferences; no_proxy (NO_PROXY) sends the hosts it lists straight to the server whatever
// proxy is set.
TEST(LaunchOptions, ProxyFromTheOptionTheEnvironmentAndThePreferences) {
    struct Case {
        const char* name;
        std::string option;
        std::vector<std::pair<const char*, const char*>> env;
        std::string server;   // as --server-list or a server list names it
        std::string expected; // "host:port", empty for none
        // How many proxy settings set_run_proxy is expected to report as unusable.
        size_t ignored = 0;
    } cases[] = {
        {"the preferences alone", "", {}, "a.example", "pref.example:3128"},
        {"http_proxy outranks the preferences",
         "",
         {{"http_proxy", "http://env.example:8080/"}},
         "a.example",
         "env.example:8080"},
        {"http_proxy is not for https servers",
         "",
         {{"http_proxy", "env.example:8080"}},
         "https://a.example",
         "pref.example:3128"},
        {"https_proxy for https servers",
         "",
         {{"https_proxy", "tls.example:3129"}, {"HTTPS_PROXY", "upper.example:1"}},
         "https://a.example",
         "tls.example:3129"},
        {"HTTPS_PROXY when https_proxy is not set",
         "",
         {{"HTTPS_PROXY", "upper.example:3129"}},
         "https://a.example",
         "upper.example:3129"},
        {"upper-case HTTP_PROXY is not read",
         "",
         {{"HTTP_PROXY", "cgi.example:80"}},
         "a.example",
         "pref.example:3128"},
        {"--proxy outranks the environment",
         "opt.example:3130",
         {{"http_proxy", "env.example:8080"}, {"https_proxy", "env.example:8080"}},
         "https://a.example",
         "opt.example:3130"},
        {"no_proxy names the host", "", {{"no_proxy", "a.example"}}, "a.example:8080", ""},
        {"no_proxy names its domain",
         "opt.example:3130",
         {{"no_proxy", "localhost, .example"}},
         "https://files.a.example",
         ""},
        {"no_proxy names another domain",
         "",
         {{"NO_PROXY", "corp.example"}},
         "a.example",
         "pref.example:3128"},
        {"no_proxy *", "", {{"no_proxy", "*"}, {"http_proxy", "env.example:1"}}, "a.example", ""},
        {"an unreadable http_proxy is ignored and said",
         "",
         {{"http_proxy", "socks5://env.example:1080"}},
         "a.example",
         "pref.example:3128",
         1},
        {"a proxy without a port is ignored and said",
         "",
         {{"http_proxy", "http://env.example/"}},
         "a.example",
         "pref.example:3128",
         1},
    };
    const char* const names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                 "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};
    // The preferences' proxy, pref.example:3128, is what every case falls back to.
    http.ProxyHost = "pref.example";
    http.ProxyPort = 3128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All six variables are cleared first so each case sees only its own environment.
        for (const char* n : names)
            unsetenv(n);
        for (const auto& [n, v] : c.env)
            setenv(n, v, 1);
        const std::vector<std::string> ignored = set_run_proxy(c.option);
        EXPECT_EQ(ignored.size(), c.ignored);
        const net_server s = net_parse_server(c.server);
        const net_proxy_address p = net_proxy_for(s.host, s.tls);
        // A port of 0 means a direct connection and is compared as the empty string. The cases
        // show the lookup order. Lower-case https_proxy beats HTTPS_PROXY, while http_proxy is not
        // read for https servers and HTTP_PROXY not at all. A no_proxy entry ".example" covers
        // files.a.example even under --proxy, and "*" covers every host.
        EXPECT_EQ(p.port == 0 ? "" : p.host + ":" + std::to_string(p.port), c.expected);
    }
    // The environment and the preferences' proxy are cleared so later tests connect directly.
    for (const char* n : names)
        unsetenv(n);
    set_run_proxy("");
    http.ProxyHost.clear();
    http.ProxyPort = 0;
    const launch_options bad = parse_launch_options({"--proxy", "proxy.example"});
    // --proxy without a port is a usage error at parse time; the "=" form is accepted like the
    // others.
    EXPECT_EQ(bad.error, "--proxy proxy.example: a proxy needs a port from 1 to 65535 (host:port)");
    EXPECT_EQ(parse_launch_options({"--proxy=127.0.0.1:3128"}).proxy, "127.0.0.1:3128");
}

// A folder that holds no installation but one of ours below it (the sub-folder the first
// install made and named after its release) has that one updated; installations without a
// record of ours, and records without an installation, do not count.
TEST(CheckDestPath, InstallationsOfOursBelowTheFolder) {
    TempDir dir("installations below");
    // The lambda makes the five folders of an installation and, when record is given, a record
    // file of ours inside it.
    auto installation = [&](const std::string& at, const char* record) {
        for (const char* f : {"Airfoils", "Custom Scenery", "Instructions", "Output", "Resources"})
            fs::create_directories(dir.file(at + "/" + f));
        if (record) dir.write(at + "/" + record, "x");
    };
    installation("one/Corvale T1", ".corvale-scan");
    // Neither of these counts: one has folders but no record, and Plain has a record but no
    // folders.
    installation("one/Someone else's", nullptr);
    fs::create_directories(dir.file("one/Plain"));
    dir.write("one/Plain/.corvale-scan", "x");
    installation("two/Corvale T1", ".corvale-scan");
    installation("two/Corvale T2", ".corvale-release");
    installation("inst", ".corvale-scan");
    // inst is itself an installation, so the Nested installation below it is not offered.
    installation("inst/Nested", ".corvale-scan");

    struct Case {
        const char* name;
        std::string given;
        std::vector<std::string> expected;
    } cases[] = {
        {"one of ours", dir.file("one"), {dir.file("one/Corvale T1/")}},
        {"a missing folder looks in its parent",
         dir.file("one/Missing/"),
         {dir.file("one/Corvale T1/")}},
        {"two of ours",
         dir.file("two/"),
         {dir.file("two/Corvale T1/"), dir.file("two/Corvale T2/")}},
        {"an installation itself", dir.file("inst/"), {}},
        {"none", dir.file("one/Plain/"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Results end with a separator and come in name order. A missing folder is looked up in
        // its parent.
        EXPECT_EQ(installations_below(c.given), c.expected);
    }
}

TEST(LaunchOptions, UnattendedCommandLines) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool unattended, accept_licence, check;
        // A rejected --modified answer is still stored, as the "replace" row shows, next to its
        // error.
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
    // The usage text must name each unattended option and the exit status 10 that --check gives
    // when it finds an update.
    for (const char* option : {"--unattended", "--accept-licence", "--modified keep|overwrite",
                               "--check", "10 --check found an update"})
        EXPECT_NE(usage_text().find(option), std::string::npos) << option;
}

// With no private temporary folder to be had ($TMPDIR unusable and /tmp read-only, in a mount
// namespace of the child's own), the unattended run says so and fails before fetching
// anything, instead of writing the server list into the working folder.
bool read_only_tmp() {
    // unshare gives the process a mount namespace of its own. Marking "/" recursively private
    // keeps the next mount from spreading outside it, and /tmp is then covered by a read-only
    // tmpfs. The && chain stops at the first step that fails, which happens without the needed
    // privilege.
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr) == 0;
}

TEST(TemporaryFolder, NoneToBeMadeStopsTheRun) {
    // The probe runs in a forked child so the test process's own mounts never change. Any status
    // other than a clean 0 skips the test.
    const pid_t probe = fork();
    if (probe == 0) _exit(read_only_tmp() ? 0 : 1);
    int status = -1;
    waitpid(probe, &status, 0);
    if (status != 0) GTEST_SKIP() << "no mount namespace to be made here (needs root)";
    // The block runs in a child process; the test passes only if the child ends with exit_failed
    // and its output contains the given sentence. Exit code 99 marks a child that could not make
    // its namespace.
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
