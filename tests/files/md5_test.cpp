// MD5 against the RFC 1321 suite and against md5sum on real files, and the signature of files
// that cannot be read.
#include "files/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h> // mkfifo

#include "files/IO_UTILS.h"
#include "tests/support/temp_dir.h"

namespace {

std::string hex_of(const MD5_CTX& ctx) {
    std::string out;
    char two[3];
    for (unsigned char b : ctx.digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// What md5sum says of a file, the reference for everything hashed here.
std::string md5sum_of(const std::string& path) {
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::string out;
    if (FILE* p = popen(("md5sum " + quoted).c_str(), "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, p) != nullptr) out.assign(line, 32);
        pclose(p);
    }
    return out;
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.input + "\"");
        MD5_CTX whole;
        MD5Init(&whole);
        MD5Update(&whole, bytes(c.input), static_cast<uint16_t>(c.input.size()));
        MD5Final(&whole);
        EXPECT_EQ(hex_of(whole), c.digest);

        MD5_CTX bytewise;
        MD5Init(&bytewise);
        for (size_t k = 0; k < c.input.size(); ++k)
            MD5Update(&bytewise, bytes(c.input) + k, 1);
        MD5Final(&bytewise);
        EXPECT_EQ(hex_of(bytewise), c.digest);

        MD5_CTX wide;
        MD5Init(&wide);
        MD5UpdateWide(&wide, bytes(c.input), static_cast<uint32_t>(c.input.size()));
        MD5Final(&wide);
        EXPECT_EQ(hex_of(wide), c.digest);
    }
}

// Sizes around the block, the padding limit and the 65,535-byte piece of MD5UpdateWide.
TEST(CalcFileMd5, MatchesMd5sum) {
    TempDir dir("md5");
    for (size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 65535u, 65536u, 65535u * 3 + 17}) {
        SCOPED_TRACE(size);
        const std::string path = dir.write("data " + std::to_string(size), random_bytes(size, 7));
        std::string sig = "NONE";
        EXPECT_EQ(calc_file_md5(path, sig), 0);
        EXPECT_EQ(sig, md5sum_of(path));
    }
}

// The same bytes fed in uneven pieces give the digest of the whole.
TEST(Md5, PiecesMakeTheWhole) {
    const std::string data = random_bytes(200000, 11);
    MD5_CTX whole;
    MD5Init(&whole);
    MD5UpdateWide(&whole, bytes(data), static_cast<uint32_t>(data.size()));
    MD5Final(&whole);

    MD5_CTX pieces;
    MD5Init(&pieces);
    size_t at = 0;
    for (uint16_t n : {1, 63, 64, 65, 127, 4096, 65535}) {
        MD5Update(&pieces, bytes(data) + at, n);
        at += n;
    }
    MD5UpdateWide(&pieces, bytes(data) + at, static_cast<uint32_t>(data.size() - at));
    MD5Final(&pieces);
    EXPECT_EQ(hex_of(pieces), hex_of(whole));

    TempDir dir("md5");
    EXPECT_EQ(hex_of(whole), md5sum_of(dir.write("data", data)));
}

TEST(CalcFileMd5, UnreadableFileLeavesTheSignature) {
    TempDir dir("md5");
    dir.write("empty", "");
    std::filesystem::create_directories(dir.file("folder"));
    // Opened for reading, a pipe without a writer would hold the comparison for ever.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const char* name : {"missing", "empty", "folder", "pipe"}) {
        SCOPED_TRACE(name);
        std::string sig = "NONE";
        EXPECT_EQ(calc_file_md5(dir.file(name), sig), file_err_open);
        EXPECT_EQ(sig, "NONE");
    }
}

TEST(CalcFileMd5, AcceptsProductPaths) {
    TempDir dir("md5");
    dir.write("Resources/version.txt", "abc");
    std::string sig;
    EXPECT_EQ(calc_file_md5(dir.file("Resources:version.txt"), sig), 0);
    EXPECT_EQ(sig, "900150983cd24fb0d6963f7d28e17f72");
}

// A file past 4 GiB is hashed whole, not only the bytes beyond the last 4 GiB boundary.
// Sparse: it takes no disk, but hashing it reads 4 GiB through the page cache (seconds).
TEST(CalcFileMd5, HashesFilesOf4GiBAndMore) {
    TempDir dir("md5");
    const std::string path = dir.file("large");
    { std::ofstream out(path, std::ios::binary); }
    std::filesystem::resize_file(path, uint64_t{1} << 32);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "end of a file past 4 GiB\n";
    }
    ASSERT_EQ(std::filesystem::file_size(path), (uint64_t{1} << 32) + 25);
    std::string sig = "NONE";
    EXPECT_EQ(calc_file_md5(path, sig), 0);
    EXPECT_EQ(sig, "1f4fc1d01d2ee97a90274d6f14947d3b"); // md5sum of the same file
}

} // namespace
