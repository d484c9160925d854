// The chunk index: what is written reads back the same, and the reader refuses every index that
// is not exactly a sound one (cut short, lengths that do not add up, names that climb out of
// the store, numbers too large for what they count, bytes left over).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "files/chunk_index.h"

namespace {

constexpr uint64_t max_file = uint64_t{1} << 40;

chunk_hash hash_with(uint8_t first, unsigned hash_bytes) {
    chunk_hash h{};
    for (unsigned k = 0; k < hash_bytes; ++k)
        h[k] = static_cast<uint8_t>(first + k);
    return h;
}

// Four chunks in two packs: a run of two, one in the other pack, one back in the first but not
// where the run ended; compressed and raw ones, the last one short.
chunk_index sample() {
    chunk_index x;
    x.params = {64, 256, 1024};
    x.hash_bytes = 12;
    x.store = "../chunks/";
    x.packs = {"0a1b.pack", "c_d-e.pack"};
    x.file_sha256 = hash_with(200, 32);
    const struct {
        uint32_t length, stored;
        bool raw;
        uint32_t pack;
        uint64_t offset;
    } rows[] = {{300, 100, false, 0, 0},
                {64, 64, true, 0, 100},
                {1024, 500, false, 1, 5000000000},
                {10, 10, true, 0, 90}};
    for (const auto& r : rows) {
        chunk_entry c;
        c.length = r.length;
        c.stored_length = r.stored;
        c.raw = r.raw;
        c.pack = r.pack;
        c.offset = r.offset;
        c.hash = hash_with(static_cast<uint8_t>(x.chunks.size() * 40), x.hash_bytes);
        x.chunks.push_back(c);
        x.file_size += r.length;
    }
    return x;
}

bool same(const chunk_index& a, const chunk_index& b) {
    if (a.chunks.size() != b.chunks.size()) return false;
    for (size_t k = 0; k < a.chunks.size(); ++k) {
        const chunk_entry &x = a.chunks[k], &y = b.chunks[k];
        if (x.length != y.length || x.stored_length != y.stored_length || x.raw != y.raw ||
            x.pack != y.pack || x.offset != y.offset || x.hash != y.hash)
            return false;
    }
    return a.params.min_size == b.params.min_size && a.params.avg_size == b.params.avg_size &&
           a.params.max_size == b.params.max_size && a.hash_bytes == b.hash_bytes &&
           a.file_size == b.file_size && a.file_sha256 == b.file_sha256 && a.store == b.store &&
           a.packs == b.packs;
}

// The bytes of `x` up to its chunk count, and those after it.
std::string before_count(const chunk_index& x) {
    chunk_index none = x;
    none.chunks.clear();
    const std::string bytes = chunk_index_encode(none);
    return bytes.substr(0, bytes.size() - 1); // the count 0 is one byte
}

std::string after_count(const chunk_index& x) {
    return chunk_index_encode(x).substr(before_count(x).size() + 1); // the count 4 is one byte
}

} // namespace

TEST(ChunkIndex, ReadsBackWhatItWrites) {
    const chunk_index x = sample();
    const std::string bytes = chunk_index_encode(x);
    chunk_index y;
    ASSERT_EQ(chunk_index_decode(bytes, max_file, &y), "");
    EXPECT_TRUE(same(x, y));
    EXPECT_EQ(chunk_index_encode(y), bytes);

    // An empty file has no chunks and no packs.
    chunk_index empty;
    empty.store = "chunks/";
    ASSERT_EQ(chunk_index_decode(chunk_index_encode(empty), max_file, &y), "");
    EXPECT_TRUE(same(empty, y));
}

TEST(ChunkIndex, ChunkHashIsTheStartOfTheSha256) {
    // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 ...
    const chunk_hash h = chunk_hash_of("abc", 3, 8);
    const chunk_hash want = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
    EXPECT_EQ(h, want);
    EXPECT_EQ(chunk_hash_of("abc", 3, 32)[31], 0xad);
}

TEST(ChunkIndex, RefusesEveryIndexThatIsNotSound) {
    const chunk_index good = sample();
    const std::string bytes = chunk_index_encode(good);
    chunk_index out;
    ASSERT_EQ(chunk_index_decode(bytes, max_file, &out), "");

    // Cut anywhere, the index is refused.
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_NE(chunk_index_decode(bytes.substr(0, n), max_file, &out), "") << n << " bytes";

    using edit = std::function<void(chunk_index&)>;
    const struct Case {
        const char* name;
        edit change;
        const char* why; // part of the reason given
    } cases[] = {
        {"file size one more than the chunks", [](chunk_index& x) { ++x.file_size; }, "add up"},
        {"file size one less", [](chunk_index& x) { --x.file_size; }, "add up"},
        {"file larger than allowed", [](chunk_index& x) { x.file_size = max_file + 1; }, "larger"},
        {"short chunk before the last",
         [](chunk_index& x) {
             x.chunks[1].length = 63;
             x.chunks[1].stored_length = 63;
             x.chunks[3].length = 11;
         },
         "length its cut sizes"},
        {"chunk over the maximum",
         [](chunk_index& x) {
             x.chunks[2].length = 1025;
             x.chunks[3].length = 9;
         },
         "length its cut sizes"},
        {"empty last chunk",
         [](chunk_index& x) {
             x.chunks[3].length = 0;
             x.file_size -= 10;
         },
         "length its cut sizes"},
        {"stored length above the length", [](chunk_index& x) { x.chunks[0].stored_length = 301; },
         "stored length"},
        {"stored length 0", [](chunk_index& x) { x.chunks[0].stored_length = 0; }, "stored length"},
        {"more chunks than the file holds",
         [](chunk_index& x) {
             x.chunks.resize(30, x.chunks[1]); // needs at least 29 * 64 + 1 bytes
             x.file_size = 29 * 64;
         },
         "chunk count"},
        {"fewer chunks than the file needs",
         [](chunk_index& x) {
             x.chunks.resize(1);
             x.chunks[0].length = 1025;
             x.file_size = 1025;
         },
         "chunk count"},
        {"chunk in a pack not listed", [](chunk_index& x) { x.chunks[3].pack = 2; }, "not listed"},
        {"pack no chunk lies in", [](chunk_index& x) { x.packs.push_back("spare"); }, "no chunk"},
        {"pack listed twice", [](chunk_index& x) { x.packs[1] = x.packs[0]; }, "twice"},
        {"pack named ..", [](chunk_index& x) { x.packs[1] = ".."; }, "pack name"},
        {"pack named .", [](chunk_index& x) { x.packs[1] = "."; }, "pack name"},
        {"pack without a name", [](chunk_index& x) { x.packs[1] = ""; }, "pack name"},
        {"pack name with a slash", [](chunk_index& x) { x.packs[1] = "a/b"; }, "pack name"},
        {"pack name with a backslash", [](chunk_index& x) { x.packs[1] = "..\\b"; }, "pack name"},
        {"pack name with a colon", [](chunk_index& x) { x.packs[1] = "c:b"; }, "pack name"},
        {"pack name with a space", [](chunk_index& x) { x.packs[1] = "a b"; }, "pack name"},
        {"pack name of 256 bytes", [](chunk_index& x) { x.packs[1] = std::string(256, 'a'); },
         "pack's name"},
        {".. in the middle of the store", [](chunk_index& x) { x.store = "../chunks/../../"; },
         "store"},
        {". in the store", [](chunk_index& x) { x.store = "./chunks/"; }, "store"},
        {"store not ending in /", [](chunk_index& x) { x.store = "../chunks"; }, "store"},
        {"absolute store", [](chunk_index& x) { x.store = "/chunks/"; }, "store"},
        {"store with //", [](chunk_index& x) { x.store = "..//chunks/"; }, "store"},
        {"empty store", [](chunk_index& x) { x.store = ""; }, "store"},
        {"hash of 7 bytes", [](chunk_index& x) { x.hash_bytes = 7; }, "hash length"},
        {"hash of 33 bytes", [](chunk_index& x) { x.hash_bytes = 33; }, "hash length"},
        {"average size not a power of two", [](chunk_index& x) { x.params.avg_size = 300; },
         "cut sizes"},
        {"minimum size under 64", [](chunk_index& x) { x.params.min_size = 32; }, "cut sizes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunk_index x = good;
        c.change(x);
        EXPECT_NE(chunk_index_decode(chunk_index_encode(x), max_file, &out).find(c.why),
                  std::string::npos)
            << chunk_index_decode(chunk_index_encode(x), max_file, &out);
    }

    // Edits of the bytes themselves.
    const std::string head = before_count(good), tail = after_count(good);
    ASSERT_EQ(chunk_index_decode(head + '\4' + tail, max_file, &out), "");
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } raw_cases[] = {
        {"a trailing byte", bytes + '\0', "trailing"},
        {"another version", bytes.substr(0, 4) + '\2' + bytes.substr(5), "version"},
        {"flags set", bytes.substr(0, 6) + '\1' + bytes.substr(7), "flags"},
        {"reserved byte set", bytes.substr(0, 7) + '\1' + bytes.substr(8), "flags"},
        {"another magic", "CVCJ" + bytes.substr(4), "not a chunk index"},
        {"count spelt in two bytes", head + "\x84" + '\0' + tail, "chunk count"},
        {"count of 2^64 - 1", head + std::string(9, '\xff') + '\x01' + tail, "chunk count"},
        {"count over 64 bits", head + std::string(9, '\xff') + '\x02' + tail, "chunk count"},
        {"varint of 11 bytes", head + std::string(10, '\x80') + '\x01' + tail, "chunk count"},
        {"count of 2^32 + 4", head + "\x84\x80\x80\x80\x10" + tail, "chunk count"},
    };
    for (const auto& c : raw_cases) {
        SCOPED_TRACE(c.name);
        const std::string why = chunk_index_decode(c.bytes, max_file, &out);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}
