// The preferences file, written and read back in a program folder whose path has spaces:
// the exact layout, the "none" proxy host, foreign files, duplicate keys and bad values.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>

#include <sys/resource.h> // RLIMIT_FSIZE: a disk that fills while the file is saved

#include "files/IO_UTILS.h"
#include "log/hl_log.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "prefs/pref.h"
#include "state/stg.h"
#include "tests/support/temp_dir.h"

namespace {

// The two lines a prefs file must begin with. The foreign-file cases show that a change to either
// line makes the reader ignore the whole file.
const std::string header = "I\n82011 version\n";

// Every value the file carries, as one record to set and compare.
struct Settings {
    // download_os is held as an int so the record compares and prints plainly. apply casts it back
    // to target_os.
    int download_os, use_max_cpu, rename_folder, stream_count, always_ask_dir, check_every_file;
    std::string dest_dir, proxy_host;
    int proxy_port;
    // The defaulted comparison checks all nine fields, so any value the reader sets or misses
    // shows up.
    bool operator==(const Settings&) const = default;
};

// Lets gtest print a Settings in failure messages. The strings are quoted so that trailing blanks
// stay visible.
std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "{" << s.download_os << " " << s.use_max_cpu << " " << s.rename_folder << " "
              << s.stream_count << " " << s.always_ask_dir << " " << s.check_every_file << " \""
              << s.dest_dir << "\" \"" << s.proxy_host << "\" " << s.proxy_port << "}";
}

// The state each test starts from, applied in SetUp. Two fields are not zero: download_os is 2 and
// rename_folder is 1.
const Settings defaults{2, 0, 1, 0, 0, 0, "", "", 0};

// Reads the values from the program's globals stg, io.paths and http. These are the same globals
// that apply writes and that IO_set saves from or loads into.
Settings current() {
    return {stg.download_os,        stg.use_max_cpu,    stg.rename_folder,
            stg.stream_count,       stg.always_ask_dir, stg.check_every_file,
            io.paths.dest_dir_path, http.ProxyHost,     http.ProxyPort};
}

// IO_set(11, 1) writes the file from these globals, and IO_set(11, 0) reads the file back into
// them.
void apply(const Settings& s) {
    stg.download_os = static_cast<target_os>(s.download_os);
    stg.use_max_cpu = s.use_max_cpu;
    stg.rename_folder = s.rename_folder;
    stg.stream_count = s.stream_count;
    stg.always_ask_dir = s.always_ask_dir;
    stg.check_every_file = s.check_every_file;
    io.paths.dest_dir_path = s.dest_dir;
    http.ProxyHost = s.proxy_host;
    http.ProxyPort = s.proxy_port;
}

// Points the program folder at a fresh folder whose path has spaces, so every save and load in
// these tests touches only that folder.
class Prefs : public testing::Test {
  protected:
    void SetUp() override {
        saved_folder_ = plat_program_folder();
        plat_set_program_folder(dir.path());
        // Message boxes are recorded instead of shown. Clearing the record lets each test count
        // only its own alerts.
        plat_recorded_message_boxes().clear();
        apply(defaults);
    }
    // Puts the real program folder back, so later tests do not write into this TempDir.
    void TearDown() override { plat_set_program_folder(saved_folder_); }

    std::string prefs_path() const { return dir.file("Corvale Installer.prf"); }
    void write_prefs(const std::string& bytes) const { dir.write("Corvale Installer.prf", bytes); }

    // As a member with an initialiser, dir already exists when SetUp runs, so dir.path() is valid
    // there.
    TempDir dir{"prefs program folder"};

  private:
    std::string saved_folder_;
};

} // namespace

TEST_F(Prefs, RoundTripKeepsEveryValueAndTheFileLayout) {
    const Settings chosen{
        3, 1, 0, 4, 1, 1, "/home/a user/My Corvale 8.20/", "proxy.corvale.example", 8080};
    apply(chosen);
    // Saves the chosen values. The expected text is the header, then one "key value" line per
    // field, in a fixed order.
    IO_set(11, 1);
    EXPECT_EQ(read_file_bytes(prefs_path()), header +
                                                 "_download_os 3\n"
                                                 "_use_max_cpu 1\n"
                                                 "_rename_folder 0\n"
                                                 "_stream_count 4\n"
                                                 "_always_ask_dir 1\n"
                                                 "_check_every_file 1\n"
                                                 "_dest_dir_path /home/a user/My Corvale 8.20/\n"
                                                 "_proxy_host proxy.corvale.example\n"
                                                 "_proxy_port 8080\n");
    // Writing leaves the values in memory alone.
    EXPECT_EQ(current(), chosen);

    // Defaults are put back before reading, so matching the chosen record proves the values came
    // from the file.
    apply(defaults);
    IO_set(11, 0);
    EXPECT_EQ(current(), chosen);
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST_F(Prefs, FilesOfOlderAndNewerInstallersReadWithoutAWord) {
    // An older installer's file lacks the newer keys (they keep their defaults); a newer one's
    // carries keys this reader does not know, which it skips, as the older readers do ours.
    struct Case {
        const char* name;
        std::string body;
        Settings expected;
    } cases[] = {
        {"older, no _check_every_file",
         "_stream_count 2\n_always_ask_dir 1\n",
         {2, 0, 1, 2, 1, 0, "", "", 0}},
        {"newer, an unknown key between known ones",
         "_stream_count 2\n_some_later_setting 7 and words\n_check_every_file 1\n",
         {2, 0, 1, 2, 0, 1, "", "", 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, so a key missing from the file shows as its default
        // value.
        apply(defaults);
        write_prefs(header + c.body);
        IO_set(11, 0);
        EXPECT_EQ(current(), c.expected);
    }
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST_F(Prefs, EmptyProxyHostIsStoredAsNone) {
    // With the default empty host, the save writes the word "none" instead of an empty value.
    IO_set(11, 1);
    std::string text = read_file_bytes(prefs_path());
    EXPECT_NE(text.find("\n_proxy_host none\n_proxy_port 0\n"), std::string::npos) << text;
    EXPECT_EQ(http.ProxyHost, "");

    // A stale host is set first, so reading "none" visibly turns it back into the empty string.
    http.ProxyHost = "stale.example";
    IO_set(11, 0);
    EXPECT_EQ(http.ProxyHost, "");
}

TEST_F(Prefs, MissingOrForeignFileLeavesTheDefaults) {
    const std::string body = "_stream_count 4\n_proxy_host p.example\n";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"another version", "I\n82010 version\n" + body},
        {"another first byte", "X\n82011 version\n" + body},
        {"empty file", ""},
        {"binary header", std::string("i\x5b\x40\x01\x00", 5) + body},
        {"no version line", "I\n"},
    };
    // No prefs file exists yet in the fresh folder. Reading one that is missing leaves every
    // default as it was.
    IO_set(11, 0);
    EXPECT_EQ(current(), defaults);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_prefs(c.bytes);
        IO_set(11, 0);
        EXPECT_EQ(current(), defaults);
    }
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST_F(Prefs, DuplicateKeyAlertsOnceAndTheLaterValueWins) {
    write_prefs(header + "_stream_count 2\n_use_max_cpu 1\n_stream_count 3\n");
    IO_set(11, 0);
    // The reader takes the later value, 3. The message box names the key, and the expected text
    // shows the value 3 twice.
    EXPECT_EQ(stg.stream_count, 3);
    EXPECT_EQ(stg.use_max_cpu, 1);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    EXPECT_EQ(
        plat_recorded_message_boxes()[0],
        "Nimbrel Message\nERROR: A prefs tag is being read twice!\n\n_stream_count\n\n3\n\n3");
}

TEST_F(Prefs, ValuesReadAsTheRestOfTheirLine) {
    // The port has the widest range of the numbers; beyond it the value is clamped.
    struct Case {
        const char* name;
        std::string line;
        int port;
    } cases[] = {
        {"a word reads as 0", "_proxy_port yes", 0},
        {"digits then letters", "_proxy_port 12abc", 12},
        {"blanks around", "_proxy_port \t 7  ", 7},
        {"negative", "_proxy_port -3", 0},
        {"far too large", "_proxy_port 99999999999999999999999", 65535},
        {"far too small", "_proxy_port -99999999999999999999999", 0},
        {"no value", "_proxy_port", 0},
        {"CR LF line end", "_proxy_port 9\r", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 42 is set before each read, so an expected 0 shows the line was parsed rather than
        // skipped. For example, "12abc" reads as 12, and the huge number is clamped to 65535.
        http.ProxyPort = 42;
        // The line after the odd one checks that a bad value does not swallow the next line.
        write_prefs(header + c.line + "\n_stream_count 3\n");
        IO_set(11, 0);
        EXPECT_EQ(http.ProxyPort, c.port);
        EXPECT_EQ(stg.stream_count, 3);
    }

    // Text values keep inner and trailing blanks; leading blanks, CR and unknown keys go.
    write_prefs(header +
                "_unknown_key 1\r\n_dest_dir_path    /a b/c d/  \r\n\r\n_proxy_host none\n");
    IO_set(11, 0);
    // The leading blanks before "/a b" are dropped, while the two trailing blanks stay. The CR
    // before the line end is removed.
    EXPECT_EQ(io.paths.dest_dir_path, "/a b/c d/  ");
    EXPECT_EQ(http.ProxyHost, "");
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST_F(Prefs, AValueWithALineEndIsNotWritten) {
    // Written as it stands, the second line would come back as a key of its own.
    io.paths.dest_dir_path = "/home/u/odd\n_proxy_host evil.example\n";
    // A value containing a line end is left out entirely. Written as it stands, its second line
    // would come back as a key of its own.
    IO_set(11, 1);
    std::string text = read_file_bytes(prefs_path());
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    EXPECT_EQ(text.find("_dest_dir_path"), std::string::npos) << text;

    io.paths.dest_dir_path = "/default/";
    // The file has no _dest_dir_path line, so reading leaves "/default/" in memory and the host
    // empty.
    IO_set(11, 0);
    EXPECT_EQ(io.paths.dest_dir_path, "/default/");
    EXPECT_EQ(http.ProxyHost, "");
}

TEST_F(Prefs, UnwritableFolderAlertsAndKeepsTheValues) {
    // The program folder is set to one that does not exist. The save fails with one alert, and the
    // values in memory stay as set.
    plat_set_program_folder(dir.path() + "missing folder/");
    stg.stream_count = 3;
    IO_set(11, 1);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    EXPECT_NE(plat_recorded_message_boxes()[0].find("I could not save the file!"),
              std::string::npos);
    EXPECT_EQ(stg.stream_count, 3);
    EXPECT_EQ(http.ProxyHost, "");
}

TEST_F(Prefs, OutOfRangeValuesAreBroughtIntoRangeAndLogged) {
    struct Case {
        const char* name;
        std::string line;
        // A pointer to a member lets one loop change only the field each case expects and leave
        // the rest at the defaults.
        int Settings::*field;
        int expected;
        std::string log_line;
    } cases[] = {
        {"no streams at all", "_stream_count -1", &Settings::stream_count, 0,
         "prefs: _stream_count -1 is out of range 0..4, using 0\n"},
        {"more streams than slots", "_stream_count 9", &Settings::stream_count, 4,
         "prefs: _stream_count 9 is out of range 0..4, using 4\n"},
        {"a system without files", "_download_os 9", &Settings::download_os, 3,
         "prefs: _download_os 9 is out of range 1..3, using 3\n"},
        {"no system", "_download_os 0", &Settings::download_os, 1,
         "prefs: _download_os 0 is out of range 1..3, using 1\n"},
        {"a flag above 1", "_rename_folder 2", &Settings::rename_folder, 1,
         "prefs: _rename_folder 2 is out of range 0..1, using 1\n"},
        {"a negative flag", "_always_ask_dir -1", &Settings::always_ask_dir, 0,
         "prefs: _always_ask_dir -1 is out of range 0..1, using 0\n"},
        {"a count for a flag", "_check_every_file 3", &Settings::check_every_file, 1,
         "prefs: _check_every_file 3 is out of range 0..1, using 1\n"},
        {"full speed as a count", "_use_max_cpu 7", &Settings::use_max_cpu, 1,
         "prefs: _use_max_cpu 7 is out of range 0..1, using 1\n"},
        {"a port that would wrap", "_proxy_port 70000", &Settings::proxy_port, 65535,
         "prefs: _proxy_port 70000 is out of range 0..65535, using 65535\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apply(defaults);
        write_prefs(header + c.line + "\n");
        // The read happens between xer_open and xer_close, and the log is read afterwards from
        // Error.out in the program folder. For example, "_stream_count 9" is outside 0..4 and is
        // logged and set to 4.
        xer_open();
        IO_set(11, 0);
        xer_close();
        Settings expected = defaults;
        expected.*c.field = c.expected;
        EXPECT_EQ(current(), expected);
        EXPECT_EQ(read_file_bytes(dir.file("Error.out")), c.log_line);
    }
    // Values in range are taken as they are, without a word.
    write_prefs(header + "_stream_count 4\n_download_os 1\n_proxy_port 65535\n");
    xer_open();
    IO_set(11, 0);
    xer_close();
    // Values at the very edge of their ranges are taken as they are: 4 streams, system 1 and port
    // 65535. The log stays empty.
    EXPECT_EQ(current(), (Settings{1, 0, 1, 4, 0, 0, "", "", 65535}));
    EXPECT_EQ(read_file_bytes(dir.file("Error.out")), "");
}

TEST_F(Prefs, AFailedSaveLeavesTheOldFileWhole) {
    apply({3, 1, 0, 2, 0, 0, "/home/a user/a folder with a long name/Corvale 8.20/", "", 0});
    IO_set(11, 1);
    const std::string old_file = read_file_bytes(prefs_path());
    // The first save must be longer than the 40-byte limit set below, so that the second save
    // cannot fit.
    ASSERT_GT(old_file.size(), 100u);

    // Files of this process may not grow past 40 bytes (EFBIG, like a disk that is full).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 40;
    // With SIGXFSZ ignored, going past the limit makes the write fail with EFBIG instead of
    // killing the process.
    auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    apply({1, 0, 1, 4, 1, 1, "/somewhere/else entirely/", "proxy.example", 3128});
    IO_set(11, 1);
    // The limit and the handler are restored right after the save, before any ASSERT can end the
    // test with them still in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    // The earlier file must survive byte for byte. The alert must name the file, and nothing may
    // be left at the ".new" name.
    EXPECT_EQ(read_file_bytes(prefs_path()), old_file);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    EXPECT_NE(plat_recorded_message_boxes()[0].find("I could not save the file!"),
              std::string::npos);
    EXPECT_NE(plat_recorded_message_boxes()[0].find(prefs_path()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(prefs_path() + ".new"));
}
