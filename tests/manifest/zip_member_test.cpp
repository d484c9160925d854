// Extraction of the first member with data: the member choice, the error codes and the log
// line, the old destination kept whole on every failure, and the execute bits of Unix members.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/sha256.h"
#include "log/hl_log.h"
#include "manifest/zip_member.h"
#include "tests/manifest/manifest_fixture.h"
#include "tools/zip_writer.h"

#include <pwd.h>      // getpwnam: the unprivileged user of the write-permission test
#include <sys/stat.h> // chmod
#include <sys/wait.h> // waitpid
#include <unistd.h>   // fork, setuid, chown

namespace fs = std::filesystem;

namespace {

using ZipTest = ManifestTest;

// A name ending in '/' marks a folder entry. deflate false stores the data as it is.
zip_entry entry(const std::string& name, const std::string& data, bool deflate = true) {
    zip_entry e;
    e.name = name;
    e.data = data;
    e.deflate = deflate;
    e.folder = !name.empty() && name.back() == '/';
    return e;
}

// write_zip reports errors as text, so an empty string means the archive was written. Every call
// reuses build.zip in the given folder, and the bytes are returned for the caller to place or
// alter.
std::string zip_bytes(const TempDir& dir, const std::vector<zip_entry>& entries) {
    const std::string path = dir.file("build.zip");
    EXPECT_EQ(write_zip(path, entries), "");
    return read_file_bytes(path);
}

// Writes v little-endian over four bytes starting at `at`. For example, 1000 (0x3E8) becomes E8 03
// 00 00.
void put_u32(std::string& bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// Rewrites the uncompressed size of the first member in its local and central headers.
std::string with_size(std::string zip, uint32_t size) {
    // In the ZIP format the uncompressed size sits at offset 22 of a local header and at offset 24
    // of a central header. The local header of the first member starts the archive, and find
    // locates the first central header. Only the first member is changed.
    put_u32(zip, 22, size);
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    put_u32(zip, central + 24, size);
    return zip;
}

// Lists the destination folder, so tests can show that no temporary or leftover file stays beside
// the destination.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    return names;
}

} // namespace

// The member taken is the first one with data that is not a folder and whose name does not start
// with the __MACOSX/._ prefix. Three million random bytes hardly compress, so that member is
// unpacked in several pieces.
TEST_F(ZipTest, FirstMemberWithDataIsExtractedOverTheOldFile) {
    const std::string big = random_bytes(3'000'000, 1);
    struct Case {
        const char* name;
        std::vector<zip_entry> entries;
        std::string content;
    } cases[] = {
        {"folder and shadow first",
         {entry("Tree/", ""), entry("__MACOSX/._file.txt", "shadow"),
          entry("Tree/file.txt", "REAL")},
         "REAL"},
        {"two files: the first", {entry("a.txt", "first"), entry("b.txt", "second")}, "first"},
        {"empty file first", {entry("empty", ""), entry("f", "data")}, "data"},
        {"shadow prefix only as a prefix", {entry("x/__MACOSX/._y", "kept")}, "kept"},
        {"stored", {entry("s", "stored bytes", false)}, "stored bytes"},
        {"large, in pieces", {entry("big", big)}, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file holds 5000 bytes, more than most of the contents. An exact size check then
        // shows the file was replaced, not overwritten in place.
        const std::string dest = dest_.write("dest.txt", std::string(5000, 'o'));
        const std::string zip = work_.write("in.zip", zip_bytes(work_, c.entries));
        // Checked against its signature and its exact size as the most it may unpack to.
        zip_expect expect;
        expect.sig_want = md5_of(c.content);
        sha256_class sha;
        sha.update(c.content.data(), c.content.size());
        expect.sha256_want = sha.hex();
        // The limit equals the content size, so a limit of exactly the size passes. The too-large
        // case below fails with 15 against 16 bytes.
        expect.max_bytes = c.content.size();
        EXPECT_EQ(zip_to_file_checked(zip, dest, expect), 0);
        const std::string got = read_file_bytes(dest);
        EXPECT_EQ(got.size(), c.content.size());
        EXPECT_EQ(md5_of(got), md5_of(c.content));
        EXPECT_EQ(folder_names(dest_.path()), std::vector<std::string>{"dest.txt"});

        // The same archive held in memory gives the same file.
        dest_.write("dest.txt", "other");
        const std::string bytes = read_file_bytes(zip);
        std::string line;
        EXPECT_EQ(zip_unpack_from("in memory", &bytes, dest, expect, &line), 0) << line;
        EXPECT_EQ(md5_of(read_file_bytes(dest)), md5_of(c.content));
        EXPECT_EQ(folder_names(dest_.path()), std::vector<std::string>{"dest.txt"});
    }
    // A success writes no failure line to the log.
    EXPECT_EQ(log_text().find("Zip to file failed"), std::string::npos);
}

TEST_F(ZipTest, FailuresGiveTheirCodeAndLeaveTheOldFileExactlyAsItWas) {
    const std::string good_stored = zip_bytes(work_, {entry("f", "0123456789abcdef", false)});
    std::string bad_crc = good_stored;
    // The stored member's data appears literally in the archive, so changing its first byte breaks
    // only its CRC.
    bad_crc[bad_crc.find("0123")] = 'X'; // member data of a stored member
    std::string bad_deflate = zip_bytes(work_, {entry("f", random_bytes(20000, 2))});
    // Member f's local header is 31 bytes long, so bytes 60..199 lie inside its deflate stream.
    // Inverting them damages the data and leaves the headers readable.
    for (size_t k = 60; k < 200; ++k)
        bad_deflate[k] = static_cast<char>(~bad_deflate[k]);

    struct Case {
        const char* name;
        std::string zip; // bytes; "-" for no archive at all
        int code;        // 1: any nonzero code
        // In brace order the expectation holds the MD5, the SHA-256 and the size limit, as the
        // cases use them. Cases without one get the default.
        zip_expect expect = {};
    } cases[] = {
        {"other data than the signature says",
         good_stored,
         zip_err_signature,
         {md5_of("something else"), "", 0}},
        {"unpacks to more than allowed", good_stored, zip_err_too_large, {"", "", 15}},
        {"the right MD5 but not the signed SHA-256",
         good_stored,
         zip_err_signature,
         {md5_of("0123456789abcdef"), std::string(64, 'a'), 0}},
        {"missing archive", "-", zip_err_open},
        {"not a zip", "this is plain text, not an archive\n", zip_err_open},
        {"empty archive file", "", zip_err_open},
        {"truncated", good_stored.substr(0, good_stored.size() / 2), zip_err_open},
        {"only folders and empty files",
         zip_bytes(work_, {entry("a/", ""), entry("a/empty", ""), entry("__MACOSX/._a", "x")}),
         -100},
        {"CRC mismatch", bad_crc, -105},
        {"announces more than it holds", with_size(good_stored, 1000), zip_err_read},
        {"announces less than it holds", with_size(good_stored, 4), -105},
        {"damaged deflate data", bad_deflate, 1},
        {"no members", zip_bytes(work_, {}), 1},
    };
    const std::string old_content = "OLD CONTENT, to be kept";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dest = dest_.write("dest.txt", old_content);
        const std::string zip = work_.file("in.zip");
        std::remove(zip.c_str());
        if (c.zip != "-") work_.write("in.zip", c.zip);
        // The log's length is noted first, so only the line this case adds is checked.
        const size_t log_before = log_text().size();

        const int code = zip_to_file_checked(zip, dest, c.expect);
        // Every case here is a fault of the archive, never of the disk.
        EXPECT_EQ(zip_fault_is_archive(code), 1) << code;
        if (c.code == 1) {
            EXPECT_NE(code, 0);
        } else {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(read_file_bytes(dest), old_content);
        EXPECT_EQ(folder_names(dest_.path()), std::vector<std::string>{"dest.txt"});
        const std::string line = log_text().substr(log_before);
        // rfind(..., 0) == 0 checks that the case's line starts with this text, which carries the
        // returned code.
        EXPECT_EQ(line.rfind("Zip to file failed with error " + std::to_string(code) +
                                 ". file = zip_member line = ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(". inZip=" + zip + ", inFile=" + dest + ".\n"), std::string::npos)
            << line;

        // Held in memory, it fails the same way, and names itself in the line.
        if (c.zip == "-") continue;
        std::string memory_line;
        // The in-memory path must return the same code as the file path and also keep the old file
        // whole.
        EXPECT_EQ(zip_unpack_from("in memory", &c.zip, dest, c.expect, &memory_line), code);
        EXPECT_EQ(read_file_bytes(dest), old_content);
        EXPECT_EQ(folder_names(dest_.path()), std::vector<std::string>{"dest.txt"});
        EXPECT_NE(memory_line.find(". inZip=in memory, inFile="), std::string::npos)
            << memory_line;
    }
}

// 2 is the system's code for a missing path (ENOENT). zip_fault_is_archive must count it as a disk
// fault.
TEST_F(ZipTest, DestinationThatCannotBeWrittenGivesTheSystemsCode) {
    const std::string zip = work_.write("in.zip", zip_bytes(work_, {entry("f", "data")}));
    EXPECT_EQ(zip_to_file(zip, dest_.path() + "no such folder/f.txt"), 2);
    EXPECT_EQ(zip_fault_is_archive(2), 0) << "a fault of the disk, not of the archive";
    fs::create_directory(dest_.path() + "a folder");
    dest_.write("a folder/inside", "x");
    // A destination that is a folder fails, and neither the folder nor the file inside it is
    // touched.
    EXPECT_NE(zip_to_file(zip, dest_.path() + "a folder"), 0);
    EXPECT_EQ(read_file_bytes(dest_.path() + "a folder/inside"), "x");
    EXPECT_EQ(folder_names(dest_.path()), std::vector<std::string>{"a folder"});
}

// from_member sets execute only for members made on Unix with an owner execute bit. none and all
// override the member's mode either way.
TEST_F(ZipTest, ExecuteBitsComeFromTheMemberOrOnlyFromWhatTheCallerGives) {
    struct Case {
        const char* name;
        unsigned mode;
        bool unix_host;
        zip_exec exec;
        bool executable;
    } cases[] = {
        {"unix 0755", 0755, true, zip_exec::from_member, true},
        {"unix 0700", 0700, true, zip_exec::from_member, true},
        {"unix 0644", 0644, true, zip_exec::from_member, false},
        {"not made on unix", 0755, false, zip_exec::from_member, false},
        {"none over a unix 0755", 0755, true, zip_exec::none, false},
        {"all over a unix 0644", 0644, true, zip_exec::all, true},
        {"all, not made on unix", 0755, false, zip_exec::all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zip_entry e = entry("tool.sh", "#!/bin/sh\necho hi\n");
        e.mode = c.mode;
        e.made_on_unix = c.unix_host;
        const std::string zip = work_.write("in.zip", zip_bytes(work_, {e}));
        // Over an executable file: what the old file had does not carry over.
        const std::string dest = dest_.write("tool " + std::string(c.name), "old\n");
        fs::permissions(dest, fs::perms::owner_exec, fs::perm_options::add);
        zip_expect expect;
        expect.exec = c.exec;
        ASSERT_EQ(zip_to_file_checked(zip, dest, expect), 0);
        const fs::perms p = fs::status(dest).permissions();
        EXPECT_EQ((p & fs::perms::owner_exec) != fs::perms::none, c.executable);
        // The replaced file stays readable by its owner in every case.
        EXPECT_NE(p & fs::perms::owner_read, fs::perms::none);
    }
}

// A file in a folder of the user's without write permission is replaced all the same, and the
// folder gets its mode back. Root may write anyway, so as root the replacement is also made by
// a child running as "nobody", for whom the missing permission is real.
TEST_F(ZipTest, AFileInAFolderWithoutWritePermissionIsReplacedAndTheModePutBack) {
    const std::string zip = work_.write("in.zip", zip_bytes(work_, {entry("f.dat", "new")}));
    const std::string folder = dest_.file("locked");
    const std::string file = folder + "/f.dat";
    dest_.write("locked/f.dat", "old");
    // Returns the permission bits with the setuid, setgid and sticky bits, or 0 if stat fails.
    auto mode_of = [](const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };

    // Write permission is removed from the folder before the replacement.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(zip_to_file(zip, file), 0);
    EXPECT_EQ(read_file_bytes(file), "new");
    EXPECT_EQ(mode_of(folder), 0555u);
    // The log line names the folder and the mode it had.
    EXPECT_NE(log_text().find("The folder " + folder + " had no write permission (mode 0555)"),
              std::string::npos)
        << log_text();

    // For a non-root user the 0555 folder was already a real barrier, so the test stops here.
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The file is put back to "old", so the child's run must replace it again.
    dest_.write("locked/f.dat", "old"); // root may still write here
    // Every path involved passes to nobody, so the folder and the file are that user's own, as
    // they were the test user's in the first part.
    for (const std::string& p : {work_.path(), zip, dest_.path(), folder, file})
        ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << p;
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    // setgid must come before setuid, because after setuid the child can no longer change its
    // group. Exit 100 means dropping privileges failed, and 101 means the unpack failed. _exit
    // skips the inherited atexit handlers and stdio flushes of the gtest process.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(100);
        std::string line;
        _exit(zip_unpack(zip, file, zip_expect{}, &line) == 0 ? 0 : 101);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file_bytes(file), "new");
    EXPECT_EQ(mode_of(folder), 0555u);
    // The folder is opened again so the fixture can delete its contents.
    chmod(folder.c_str(), 0755); // the fixture removes the tree
}
