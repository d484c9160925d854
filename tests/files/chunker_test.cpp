// Content-defined chunking: the cut points of fixed inputs (the publisher and the installer
// must agree on them byte for byte), the sizes every chunk keeps to, and cuts that do not move
// when bytes are inserted before them.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "files/chunker.h"

namespace {

// Bytes without pattern, the same on every system.
std::vector<unsigned char> noise(size_t n, uint64_t seed) {
    std::vector<unsigned char> v(n);
    uint64_t x = seed;
    for (unsigned char& b : v) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<unsigned char>(x >> 56);
    }
    return v;
}

// Lines like an airport database's.
std::vector<unsigned char> text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "APT " + std::to_string(1000 + i * 7 % 9000) + " runway " + std::to_string(i % 36) +
             "L elevation " + std::to_string(i * 13 % 4000) + "\n";
    return {s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Where each chunk ends.
std::vector<size_t> cuts(const std::vector<unsigned char>& data, const cdc_params& p = {}) {
    std::vector<size_t> ends;
    size_t at = 0;
    for (uint32_t n : cdc_chunk_lengths(data.data(), data.size(), p))
        ends.push_back(at += n);
    return ends;
}

} // namespace

// These are part of the index's format: a change here is a new version of it.
TEST(Chunker, FixedInputsAreCutAtFixedPlaces) {
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        std::vector<size_t> ends;
    } cases[] = {
        {"noise, seed 1",
         noise(200000, 1),
         {29602, 52041, 75144, 82495, 123090, 144232, 163154, 181019, 199533, 200000}},
        {"noise, seed 2",
         noise(200000, 2),
         {15569, 41133, 63311, 100691, 117632, 122176, 132839, 153807, 165234, 200000}},
        {"text", text(150000), {35952, 49094, 61360, 82806, 90391, 98101, 113344, 135882, 150000}},
        {"zeros: cut at the most", std::vector<unsigned char>(140000, 0), {65536, 131072, 140000}},
        {"shorter than the least", noise(3000, 3), {3000}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cuts(c.data), c.ends);
    }
}

TEST(Chunker, ChunksKeepToTheSizesAndAverageNearTheMiddle) {
    for (const cdc_params p : {cdc_params{}, cdc_params{1024, 4096, 16384}}) {
        const std::vector<unsigned char> data = noise(size_t{4} << 20, 9);
        const std::vector<uint32_t> lengths = cdc_chunk_lengths(data.data(), data.size(), p);
        ASSERT_FALSE(lengths.empty());
        EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), size_t{0}), data.size());
        for (size_t k = 0; k + 1 < lengths.size(); ++k) {
            EXPECT_GE(lengths[k], p.min_size);
            EXPECT_LE(lengths[k], p.max_size);
        }
        const size_t average = data.size() / lengths.size();
        EXPECT_GT(average, p.avg_size / 2);
        EXPECT_LT(average, p.avg_size * 2);
    }
}

// An edit moves the cuts near it only: past the first cut after it, every cut is where it was
// (shifted by what was inserted or removed).
TEST(Chunker, AnEditMovesOnlyTheCutsNearIt) {
    const std::vector<unsigned char> before = noise(1 << 20, 5);
    struct Case {
        const char* name;
        size_t at;
        size_t remove;
        std::vector<unsigned char> insert;
    } cases[] = {
        {"insertion near the start", 1000, 0, noise(777, 6)},
        {"deletion in the middle", 500000, 3000, {}},
        {"overwrite", 700000, 40, noise(40, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> after(before.begin(), before.begin() + c.at);
        after.insert(after.end(), c.insert.begin(), c.insert.end());
        after.insert(after.end(), before.begin() + c.at + c.remove, before.end());
        const long shift = static_cast<long>(c.insert.size()) - static_cast<long>(c.remove);

        std::vector<size_t> old_far, new_far; // the cuts 70 KiB or more past the edit
        for (size_t e : cuts(before))
            if (e >= c.at + c.remove + 70000) old_far.push_back(e + shift);
        for (size_t e : cuts(after))
            if (e >= c.at + c.insert.size() + 70000) new_far.push_back(e);
        ASSERT_FALSE(old_far.empty());
        EXPECT_EQ(new_far, old_far);

        size_t same_before = 0; // and every cut before the edit stays
        for (size_t e : cuts(before))
            same_before += e < c.at ? 1 : 0;
        const std::vector<size_t> new_cuts = cuts(after);
        ASSERT_GE(new_cuts.size(), same_before);
        EXPECT_TRUE(
            std::equal(new_cuts.begin(), new_cuts.begin() + same_before, cuts(before).begin()));
    }
}

TEST(Chunker, SizesAnIndexMayNameAreChecked) {
    struct Case {
        cdc_params p;
        bool ok;
    } cases[] = {
        {{}, true},
        {{1024, 4096, 16384}, true},
        {{4096, 12000, 65536}, false},      // average not a power of two
        {{16384, 16384, 65536}, false},     // least not below the average
        {{4096, 16384, 16384}, false},      // most not above it
        {{32, 256, 1024}, false},           // least below the hash's window
        {{4096, 16384, 128u << 20}, false}, // most past 64 MiB
        {{4096, 0, 65536}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cdc_params_ok(c.p), c.ok)
            << c.p.min_size << " " << c.p.avg_size << " " << c.p.max_size;
}
