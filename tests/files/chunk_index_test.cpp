// The chunk index: what is written reads back the same, and the reader refuses every index that
// is not exactly a sound one (cut short, lengths that do not add up, names that climb out of
// the store, numbers too large for what they count, bytes left over). The delta index: made
// against a base, written and read back, and expanded with the base's chunks as an installer cuts
// them, it gives the new index again; it is refused when unsound or for another base.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "files/chunk_index.h"
#include "tests/support/chunk_cut.h"
#include "tests/support/temp_dir.h"

namespace {

// Bytes that must be refused, and a word of the reason given.
struct raw_case {
    // Short label for the case, printed by SCOPED_TRACE when a check fails.
    const char* name;
    // The whole input handed to the reader, not an edit of something else.
    std::string bytes;
    // A piece of the reason the reader must return; the checks only look for it as a substring.
    const char* why;
};

// The largest file size passed to every decode here (2^40); the "larger than allowed" cases set a
// size of max_file + 1.
constexpr uint64_t max_file = uint64_t{1} << 40;

// Fills the first hash_bytes bytes with first, first + 1, … (wrapping at 256) and leaves the rest
// zero, so different `first` values give different hashes that are easy to tell apart.
chunk_hash hash_with(uint8_t first, unsigned hash_bytes) {
    chunk_hash h{};
    for (unsigned k = 0; k < hash_bytes; ++k)
        h[k] = static_cast<uint8_t>(first + k);
    return h;
}

// Four chunks in two packs: a run of two, one in the other pack, one back in the first but not
// where the run ended; compressed and raw ones, the last one short.
chunk_index sample() {
    // The cases below read these cut sizes as a minimum of 64, an average of 256 and a maximum of
    // 1024.
    chunk_index x;
    x.params = {64, 256, 1024};
    x.hash_bytes = 12;
    x.store = "../chunks/";
    x.packs = {"0a1b.pack", "c_d-e.pack"};
    // 32 bytes starting at 200, so 200 to 231.
    x.file_sha256 = hash_with(200, 32);
    const struct {
        uint32_t length, stored;
        bool raw;
        uint32_t pack;
        // 64 bits wide, so the 5000000000 offset in the third row, which is beyond 2^32, must
        // survive the round trip.
        uint64_t offset;
    } rows[] = {{300, 100, false, 0, 0},
                {64, 64, true, 0, 100},
                {1024, 500, false, 1, 5000000000},
                {10, 10, true, 0, 90}};
    // The file size becomes 300 + 64 + 1024 + 10 = 1398, and the chunk hashes start at 0, 40, 80
    // and 120.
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

// Field-by-field equality of two indexes, with chunks compared in order; the whole index is
// checked, including the store and the pack list.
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
    // With no chunks the encoding ends in the count, so dropping its final byte leaves every byte
    // before the count; the raw edits splice new counts in there.
    chunk_index none = x;
    none.chunks.clear();
    const std::string bytes = chunk_index_encode(none);
    return bytes.substr(0, bytes.size() - 1); // the count 0 is one byte
}

std::string after_count(const chunk_index& x) {
    // Skips the head and the one-byte count 4 of the four sample chunks; the check that head +
    // '\4' + tail decodes shows the split lands at the right place.
    return chunk_index_encode(x).substr(before_count(x).size() + 1); // the count 4 is one byte
}

} // namespace

TEST(ChunkIndex, ReadsBackWhatItWrites) {
    const chunk_index x = sample();
    const std::string bytes = chunk_index_encode(x);
    chunk_index y;
    ASSERT_EQ(chunk_index_decode(bytes, max_file, &y), "");
    EXPECT_TRUE(same(x, y));
    // Encoding what was read gives back the same bytes, so the encoding of an index is unique.
    EXPECT_EQ(chunk_index_encode(y), bytes);

    // An empty file has no chunks and no packs.
    chunk_index empty;
    // The store is set because an empty store is refused; there are no packs because a pack that
    // no chunk lies in is refused too.
    empty.store = "chunks/";
    ASSERT_EQ(chunk_index_decode(chunk_index_encode(empty), max_file, &y), "");
    EXPECT_TRUE(same(empty, y));
}

TEST(ChunkIndex, ChunkHashIsTheStartOfTheSha256) {
    // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 ...
    const chunk_hash h = chunk_hash_of("abc", 3, 8);
    const chunk_hash want = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
    EXPECT_EQ(h, want);
    // Asking for all 32 bytes gives the whole digest.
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
             // 63 is one under the minimum. Chunk 3 grows by one to keep the sum at 1398, so only
             // the length rule is broken.
             x.chunks[1].length = 63;
             x.chunks[1].stored_length = 63;
             x.chunks[3].length = 11;
         },
         "length its cut sizes"},
        {"chunk over the maximum",
         [](chunk_index& x) {
             // One over the maximum, with the last chunk one shorter so the lengths still add up.
             x.chunks[2].length = 1025;
             x.chunks[3].length = 9;
         },
         "length its cut sizes"},
        {"empty last chunk",
         [](chunk_index& x) {
             x.chunks[3].length = 0;
             // Keeps the sum right, so only the empty last chunk is wrong.
             x.file_size -= 10;
         },
         "length its cut sizes"},
        {"stored length above the length", [](chunk_index& x) { x.chunks[0].stored_length = 301; },
         "stored length"},
        {"stored length 0", [](chunk_index& x) { x.chunks[0].stored_length = 0; }, "stored length"},
        {"more chunks than the file holds",
         [](chunk_index& x) {
             // Keeps the first four chunks and adds 26 copies of the 64-byte one. Thirty chunks
             // need at least 29 × 64 + 1 = 1857 bytes, and the file claims 1856. The lengths no
             // longer add up either, so "chunk count" is reported only if the count is checked
             // against the file size first.
             x.chunks.resize(30, x.chunks[1]); // needs at least 29 * 64 + 1 bytes
             x.file_size = 29 * 64;
         },
         "chunk count"},
        {"fewer chunks than the file needs",
         [](chunk_index& x) {
             // One chunk of 1025 bytes, but 1025 bytes need at least two chunks of at most 1024.
             // This chunk is also over the maximum and pack 1 is left empty, so the count must be
             // the first thing refused.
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
    // Each edit is made on a fresh copy of the sound index, then encoded and read back; the reason
    // returned must contain the case's word, and it is printed when it does not.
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
    // The split around the count is right, so the edits below change only what they mean to
    // change.
    ASSERT_EQ(chunk_index_decode(head + '\4' + tail, max_file, &out), "");
    // The header layout these edits rely on: bytes 0–3 are the magic, byte 4 is the version, byte
    // 6 holds flags and byte 7 a reserved byte, and each is refused when changed.
    const raw_case raw_cases[] = {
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

namespace {

// The same minimum, average and maximum as the sample, used both to cut the bytes and in the index
// head.
constexpr cdc_params delta_sizes{64, 256, 1024};

// The index of `bytes` cut as the publisher cuts them: chunks the base holds lie in "old.pack"
// (where does not matter here), the others in "new.pack" one after the other, compressed to
// half or raw in turn.
chunk_index index_of_bytes(const std::string& bytes, const chunk_index* base) {
    // The base's chunks by (hash, length); only whether a key is present is used.
    std::map<std::pair<chunk_hash, uint32_t>, bool> old;
    if (base)
        for (const chunk_entry& c : base->chunks)
            old[{c.hash, c.length}] = true;
    chunk_index x;
    x.params = delta_sizes;
    x.hash_bytes = 8;
    x.store = "../chunks/";
    x.packs = {"old.pack", "new.pack"};
    x.file_size = bytes.size();
    // Made from the size alone, so two inputs of the same size share it; expands_to only compares
    // it between indexes.
    x.file_sha256 = hash_with(static_cast<uint8_t>(bytes.size()), 32);
    uint64_t offset[2] = {0, 0};
    size_t at = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Cuts with the library's content-defined cutter, so equal stretches of bytes tend to give
    // equal chunks in the base and in the new file.
    for (uint32_t length : cdc_chunk_lengths(data, bytes.size(), delta_sizes)) {
        chunk_entry c;
        c.length = length;
        c.hash = chunk_hash_of(data + at, length, x.hash_bytes);
        // With no base every chunk goes in pack 0. With a base, only chunks it lacks go in pack 1.
        c.pack = base && old.count({c.hash, c.length}) == 0 ? 1 : 0;
        // Chunks 0, 2, 4, … are raw; the others are stored at half their length, rounded up (301 →
        // 151).
        c.raw = x.chunks.size() % 2 == 0;
        c.stored_length = c.raw ? length : (length + 1) / 2;
        // Each pack has its own running offset, so chunks in the same pack lie one after the
        // other.
        c.offset = offset[c.pack];
        offset[c.pack] += c.stored_length;
        x.chunks.push_back(c);
        at += length;
    }
    return x;
}

// Whether `got`, expanded from a delta, is `want`: the same head, each chunk taken from the base
// the same length and hash, each new chunk the same in the same pack.
::testing::AssertionResult expands_to(const chunk_index& got, const chunk_index& want) {
    // The average cut size and the pack list are left out of this comparison; packs are compared
    // by name for each chunk below.
    if (got.file_size != want.file_size || got.file_sha256 != want.file_sha256 ||
        got.hash_bytes != want.hash_bytes || got.store != want.store ||
        got.params.min_size != want.params.min_size || got.params.max_size != want.params.max_size)
        return ::testing::AssertionFailure() << "another head";
    if (got.chunks.size() != want.chunks.size())
        return ::testing::AssertionFailure()
               << got.chunks.size() << " chunks, not " << want.chunks.size();
    for (size_t k = 0; k < got.chunks.size(); ++k) {
        const chunk_entry &x = got.chunks[k], &y = want.chunks[k];
        const bool same_chunk = x.length == y.length && x.hash == y.hash;
        // A chunk marked chunk_pack_local is taken from the base: it must carry no place of its
        // own (offset 0, stored length 0, not raw), and only its length and hash must match. Any
        // other chunk must lie in a listed pack with the same name as in `want`, at the same
        // offset, with the same stored length and the same raw flag.
        const bool same_place =
            x.pack == chunk_pack_local
                ? x.offset == 0 && x.stored_length == 0 && !x.raw
                : x.pack < got.packs.size() && got.packs[x.pack] == want.packs[y.pack] &&
                      x.offset == y.offset && x.stored_length == y.stored_length && x.raw == y.raw;
        if (!same_chunk || !same_place) return ::testing::AssertionFailure() << "chunk " << k;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(ChunkDelta, ExpandsWithTheBaseIntoTheNewIndex) {
    // The second argument of random_bytes differs for each stretch, so stretches made with
    // different values share no chunks.
    const std::string base_bytes = random_bytes(60000, 1);
    const std::string repeated = random_bytes(5000, 2);
    // 34000 bytes in which the same 5000 bytes appear twice.
    const std::string with_repeats =
        random_bytes(8000, 3) + repeated + random_bytes(8000, 4) + repeated + random_bytes(8000, 5);
    const struct Case {
        const char* name;
        std::string base, now;
        size_t copy_ops_at_least;
    } cases[] = {
        {"an edit in the middle", base_bytes,
         base_bytes.substr(0, 30000) + "edited" + base_bytes.substr(30010), 2},
        {"bytes inserted at the start", base_bytes, "inserted" + base_bytes, 1},
        {"cut short", base_bytes, base_bytes.substr(0, 41234), 1},
        {"repeated stretches", with_repeats,
         with_repeats.substr(0, 16500) + "edited" + with_repeats.substr(16500) + repeated, 3},
        {"nothing in common", base_bytes, random_bytes(20000, 6), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const chunk_index base = index_of_bytes(c.base, nullptr);
        const chunk_index now = index_of_bytes(c.now, &base);
        const chunk_delta made = chunk_delta_make(base, now);
        size_t copies = 0;
        // Counts the ops that copy a run from the base; the ops that carry new chunks are not
        // counted.
        for (const chunk_delta::op& op : made.ops)
            copies += op.copy_count != 0 ? 1 : 0;
        EXPECT_GE(copies, c.copy_ops_at_least);

        const std::string bytes = chunk_delta_encode(made);
        chunk_delta read;
        ASSERT_EQ(chunk_delta_decode(bytes, max_file, &read), "");
        EXPECT_EQ(chunk_delta_encode(read), bytes);
        chunk_index expanded;
        // Expansion works from the base's chunks as the installer cuts them, not from the base
        // index.
        ASSERT_EQ(chunk_delta_apply(read, as_cut(base), &expanded), "");
        EXPECT_TRUE(expands_to(expanded, now));
        if (c.copy_ops_at_least > 0) { // a few edits cost far less than the full index
            // The delta must be under a third of the size of the full index.
            EXPECT_LT(bytes.size() * 3, chunk_index_encode(now).size());
        }
    }
}

TEST(ChunkDelta, RefusesUnsoundDeltasAndOtherBases) {
    const std::string base_bytes = random_bytes(30000, 1);
    std::string now_bytes = base_bytes;
    // 1500 fresh bytes in the middle of 30000, so the delta becomes a copy, a run of new chunks
    // and a copy; the asserts below pin that shape, which the cases depend on.
    now_bytes.replace(15000, 1500, random_bytes(1500, 2)); // several new chunks in a row
    const chunk_index base = index_of_bytes(base_bytes, nullptr);
    const chunk_delta good = chunk_delta_make(base, index_of_bytes(now_bytes, &base));
    ASSERT_EQ(good.ops.size(), 3u);
    ASSERT_GE(good.ops[0].copy_count, 2u);
    ASSERT_GE(good.ops[1].fresh.size(), 3u);
    const std::string bytes = chunk_delta_encode(good);
    chunk_delta out;
    ASSERT_EQ(chunk_delta_decode(bytes, max_file, &out), "");
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_NE(chunk_delta_decode(bytes.substr(0, n), max_file, &out), "") << n << " bytes";

    using edit = std::function<void(chunk_delta&, std::vector<chunk_entry>&)>;
    const struct Case {
        const char* name;
        edit change;
        const char* why; // part of the reason given, by the reader or by the expansion
    } cases[] = {
        {"another base list hash",
         [](chunk_delta& d, std::vector<chunk_entry>&) { d.base_list_hash[5] ^= 1; },
         "other chunks"},
        {"a base chunk of another hash",
         [](chunk_delta&, std::vector<chunk_entry>& b) { b[3].hash[0] ^= 1; }, "other chunks"},
        {"a base chunk of another length",
         [](chunk_delta&, std::vector<chunk_entry>& b) { ++b[3].length; }, "other chunks"},
        {"a base of a chunk fewer", [](chunk_delta&, std::vector<chunk_entry>& b) { b.pop_back(); },
         "number of chunks"},
        {"file size one more",
         [](chunk_delta& d, std::vector<chunk_entry>&) { ++d.head.file_size; }, "add up"},
        {"file larger than allowed",
         [](chunk_delta& d, std::vector<chunk_entry>&) { d.head.file_size = max_file + 1; },
         "file larger"},
        {"base larger than allowed",
         [](chunk_delta& d, std::vector<chunk_entry>&) { d.base_size = max_file + 1; },
         "base larger"},
        {"more base chunks than the base holds",
         [](chunk_delta& d, std::vector<chunk_entry>&) { d.base_chunks = 30000 / 64 + 2; },
         "base chunk count"},
        {"a copy beyond the base",
         [](chunk_delta& d, std::vector<chunk_entry>&) {
             // Makes the last copy end one chunk past the end of the base.
             d.ops[2].copy_from = d.base_chunks - d.ops[2].copy_count + 1;
         },
         "beyond the base"},
        {"an op of no chunks",
         [](chunk_delta& d, std::vector<chunk_entry>&) {
             // An empty op between the copy and the new chunks.
             d.ops.insert(d.ops.begin() + 1, chunk_delta::op{});
         },
         "wrong number"},
        {"no op", [](chunk_delta& d, std::vector<chunk_entry>&) { d.ops.clear(); }, "op count"},
        {"new chunks split into two ops",
         [](chunk_delta& d, std::vector<chunk_entry>&) {
             // Moves every new chunk but the first into an op of its own. Adjacent runs of new
             // chunks must stay one op.
             chunk_delta::op second;
             second.fresh.assign(d.ops[1].fresh.begin() + 1, d.ops[1].fresh.end());
             d.ops[1].fresh.resize(1);
             d.ops.insert(d.ops.begin() + 2, second);
         },
         "split"},
        {"a copy run split into two ops",
         [](chunk_delta& d, std::vector<chunk_entry>&) {
             // Taken before op 0 is cut down, so it continues the run at the next base chunk with
             // one chunk fewer. Contiguous copies must stay one op.
             chunk_delta::op second = d.ops[0];
             d.ops[0].copy_count = 1;
             ++second.copy_from;
             --second.copy_count;
             d.ops.insert(d.ops.begin() + 1, second);
         },
         "split"},
        {"a new chunk short before the end",
         [](chunk_delta& d, std::vector<chunk_entry>&) {
             // The op holds at least three new chunks, so the first one is not the file's last; 63
             // is one under the minimum.
             d.ops[1].fresh[0].length = 63;
             d.ops[1].fresh[0].stored_length = 63;
             d.ops[1].fresh[0].raw = true;
         },
         "length its cut sizes"},
        {"a pack no chunk lies in",
         [](chunk_delta& d, std::vector<chunk_entry>&) { d.head.packs.push_back("spare"); },
         "no chunk"},
        {"a pack name that climbs",
         [](chunk_delta& d, std::vector<chunk_entry>&) { d.head.packs[0] = ".."; }, "pack name"},
    };
    // A reason may come from the reader or, once the delta reads back sound, from the expansion
    // against the edited base chunks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunk_delta d = good;
        std::vector<chunk_entry> b = as_cut(base);
        c.change(d, b);
        std::string why = chunk_delta_decode(chunk_delta_encode(d), max_file, &out);
        chunk_index expanded;
        if (why.empty()) why = chunk_delta_apply(out, b, &expanded);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }

    // A delta has the same header layout as a full index; its magic differs, and a full index's
    // magic is refused here.
    const raw_case raw_cases[] = {
        {"a trailing byte", bytes + '\0', "trailing"},
        {"a full index's magic", "CVCI" + bytes.substr(4), "not a delta index"},
        {"another version", bytes.substr(0, 4) + '\2' + bytes.substr(5), "version"},
        {"flags set", bytes.substr(0, 6) + '\1' + bytes.substr(7), "flags"},
    };
    for (const auto& c : raw_cases) {
        SCOPED_TRACE(c.name);
        const std::string why = chunk_delta_decode(c.bytes, max_file, &out);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}
