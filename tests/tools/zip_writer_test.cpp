// The publisher's archive of one file: stored or deflated as samples of the file say, its
// digests taken in the same reading, and every kind unpacked by the installer's own reader.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <zlib.h> // crc32_z: what the central directory must record

#include "files/sha256.h"
#include "manifest/zip_member.h"
#include "tests/manifest/manifest_fixture.h"
#include "tools/archive_reuse.h"
#include "tools/zip_writer.h"

namespace {

using ZipWriterTest = ManifestTest;

// Lines of a table, which deflate to a fraction of their size.
std::string text_bytes(size_t n) {
    std::string text;
    for (int k = 0; text.size() < n; ++k)
        text += "100 " + std::to_string(k * 7919 % 100000) + " 1 0 0.25 runway " +
                std::to_string(k % 36) + "L\n";
    return text.substr(0, n);
}

// Bytes of few values (as in block-compressed textures), which deflate a little.
std::string few_values(size_t n) {
    std::mt19937 rng(5);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = "\x00\x00\x00\x01\x02\x04\x08\x10\x20\x40\x80\xff"[rng() % 12];
    return bytes;
}

uint32_t crc_of(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

} // namespace

TEST_F(ZipWriterTest, EachKindOfDataIsStoredOrDeflatedAndUnpacksWithItsDigests) {
    struct Case {
        const char* name;
        std::string data;
        int method; // 0 stored, 8 deflated
    } cases[] = {
        {"packed data", random_bytes(700000, 1), 0},
        {"a few bytes", "hi\n", 0},
        {"text", text_bytes(700000), 8},
        {"bytes of few values", few_values(300000), 8},
        {"packed data with text in the middle",
         random_bytes(300000, 2) + text_bytes(100000) + random_bytes(300000, 3), 8},
        {"a smaller one, read at once",
         random_bytes(60000, 5) + text_bytes(20000) + random_bytes(60000, 6), 8},
        {"text, then packed data", text_bytes(100000) + random_bytes(600000, 4), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = work_.write("source file.dat", c.data);
        const std::string zip = work_.file("source file.dat.zip");
        file_digests digests;
        ASSERT_EQ(zip_one_file(zip, source, "source file.dat", 0755, true, &digests), "");
        sha256_class sha256;
        sha256.update(c.data.data(), c.data.size());
        EXPECT_EQ(digests.size, c.data.size());
        EXPECT_EQ(digests.md5, md5_of(c.data));
        EXPECT_EQ(digests.sha256, sha256.hex());

        zip_member_record member;
        ASSERT_TRUE(read_only_member(zip, &member));
        EXPECT_EQ(member.name, "source file.dat");
        EXPECT_EQ(member.method, c.method);
        EXPECT_EQ(member.size, c.data.size());
        EXPECT_EQ(member.crc, crc_of(c.data));
        EXPECT_TRUE(member.made_on_unix);
        EXPECT_EQ(member.mode, 0755u);
        const size_t archive = read_file_bytes(zip).size();
        if (c.method == 0)
            EXPECT_LT(archive, c.data.size() + 200) << "a stored member adds only its headers";
        else
            EXPECT_LT(archive, c.data.size() * 15 / 16);

        zip_expect expect;
        expect.sig_want = digests.md5;
        expect.sha256_want = digests.sha256;
        const std::string dest = dest_.file("unpacked.dat");
        ASSERT_EQ(zip_to_file_checked(zip, dest, expect), 0);
        EXPECT_EQ(read_file_bytes(dest), c.data);
    }
}
