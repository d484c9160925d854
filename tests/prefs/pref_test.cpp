// The preferences file, written and read back in a program folder whose path has spaces:
// the exact layout, the "none" proxy host, foreign files, duplicate keys and bad values.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "files/IO_UTILS.h"
#include "installer/stg.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "prefs/pref.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string header = "I\n82011 version\n";

// Every value the file carries, as one record to set and compare.
struct Settings {
    int download_os, use_max_cpu, rename_folder, stream_count, always_ask_dir;
    std::string dest_dir, proxy_host;
    int proxy_port;
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "{" << s.download_os << " " << s.use_max_cpu << " " << s.rename_folder << " "
              << s.stream_count << " " << s.always_ask_dir << " \"" << s.dest_dir << "\" \""
              << s.proxy_host << "\" " << s.proxy_port << "}";
}

const Settings defaults{2, 0, 1, 0, 0, "", "", 0};

Settings current() {
    return {stg.download_os,    stg.use_max_cpu, stg.rename_folder, stg.stream_count,
            stg.always_ask_dir, dest_dir_path,   http.ProxyHost,    http.ProxyPort};
}

void apply(const Settings& s) {
    stg.download_os = s.download_os;
    stg.use_max_cpu = s.use_max_cpu;
    stg.rename_folder = s.rename_folder;
    stg.stream_count = s.stream_count;
    stg.always_ask_dir = s.always_ask_dir;
    dest_dir_path = s.dest_dir;
    http.ProxyHost = s.proxy_host;
    http.ProxyPort = s.proxy_port;
}

class Prefs : public testing::Test {
  protected:
    void SetUp() override {
        saved_folder_ = plat_program_folder();
        plat_set_program_folder(dir.path());
        plat_recorded_message_boxes().clear();
        apply(defaults);
    }
    void TearDown() override { plat_set_program_folder(saved_folder_); }

    std::string prefs_path() const { return dir.file("Corvale Installer.prf"); }
    void write_prefs(const std::string& bytes) const { dir.write("Corvale Installer.prf", bytes); }

    TempDir dir{"prefs program folder"};

  private:
    std::string saved_folder_;
};

} // namespace

TEST_F(Prefs, RoundTripKeepsEveryValueAndTheFileLayout) {
    const Settings chosen{3,   1, 0, 4, 1, "/home/a user/My Corvale 8.20/", "proxy.corvale.example",
                          8080};
    apply(chosen);
    IO_set(11, 1);
    EXPECT_EQ(read_file_bytes(prefs_path()), header +
                                                 "_download_os 3\n"
                                                 "_use_max_cpu 1\n"
                                                 "_rename_folder 0\n"
                                                 "_stream_count 4\n"
                                                 "_always_ask_dir 1\n"
                                                 "_dest_dir_path /home/a user/My Corvale 8.20/\n"
                                                 "_proxy_host proxy.corvale.example\n"
                                                 "_proxy_port 8080\n");
    // Writing leaves the values in memory alone.
    EXPECT_EQ(current(), chosen);

    apply(defaults);
    IO_set(11, 0);
    EXPECT_EQ(current(), chosen);
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST_F(Prefs, EmptyProxyHostIsStoredAsNone) {
    IO_set(11, 1);
    std::string text = read_file_bytes(prefs_path());
    EXPECT_NE(text.find("\n_proxy_host none\n_proxy_port 0\n"), std::string::npos) << text;
    EXPECT_EQ(http.ProxyHost, "");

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
    write_prefs(header + "_stream_count 2\n_use_max_cpu 1\n_stream_count 5\n");
    IO_set(11, 0);
    EXPECT_EQ(stg.stream_count, 5);
    EXPECT_EQ(stg.use_max_cpu, 1);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    EXPECT_EQ(
        plat_recorded_message_boxes()[0],
        "Nimbrel Message\nERROR: A prefs tag is being read twice!\n\n_stream_count\n\n5\n\n5");
}

TEST_F(Prefs, ValuesReadAsTheRestOfTheirLine) {
    struct Case {
        const char* name;
        std::string line;
        int use_max_cpu;
    } cases[] = {
        {"a word reads as 0", "_use_max_cpu yes", 0},
        {"digits then letters", "_use_max_cpu 12abc", 12},
        {"blanks around", "_use_max_cpu \t 7  ", 7},
        {"negative", "_use_max_cpu -3", -3},
        {"far too large", "_use_max_cpu 99999999999999999999999", INT_MAX},
        {"far too small", "_use_max_cpu -99999999999999999999999", INT_MIN},
        {"no value", "_use_max_cpu", 0},
        {"CR LF line end", "_use_max_cpu 9\r", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stg.use_max_cpu = 42;
        write_prefs(header + c.line + "\n_stream_count 3\n");
        IO_set(11, 0);
        EXPECT_EQ(stg.use_max_cpu, c.use_max_cpu);
        EXPECT_EQ(stg.stream_count, 3);
    }

    // Text values keep inner and trailing blanks; leading blanks, CR and unknown keys go.
    write_prefs(header +
                "_unknown_key 1\r\n_dest_dir_path    /a b/c d/  \r\n\r\n_proxy_host none\n");
    IO_set(11, 0);
    EXPECT_EQ(dest_dir_path, "/a b/c d/  ");
    EXPECT_EQ(http.ProxyHost, "");
    EXPECT_TRUE(plat_recorded_message_boxes().empty());
}

TEST_F(Prefs, AValueWithALineEndIsNotWritten) {
    // Written as it stands, the second line would come back as a key of its own.
    dest_dir_path = "/home/u/odd\n_proxy_host evil.example\n";
    IO_set(11, 1);
    std::string text = read_file_bytes(prefs_path());
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    EXPECT_EQ(text.find("_dest_dir_path"), std::string::npos) << text;

    dest_dir_path = "/default/";
    IO_set(11, 0);
    EXPECT_EQ(dest_dir_path, "/default/");
    EXPECT_EQ(http.ProxyHost, "");
}

TEST_F(Prefs, UnwritableFolderAlertsAndKeepsTheValues) {
    plat_set_program_folder(dir.path() + "missing folder/");
    stg.stream_count = 3;
    IO_set(11, 1);
    ASSERT_EQ(plat_recorded_message_boxes().size(), 1u);
    EXPECT_NE(plat_recorded_message_boxes()[0].find("I could not save the file!"),
              std::string::npos);
    EXPECT_EQ(stg.stream_count, 3);
    EXPECT_EQ(http.ProxyHost, "");
}
