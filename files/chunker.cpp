#include "files/chunker.h"

#include <algorithm>
#include <array>

namespace {

// splitmix64: the gear table's 256 values come from it, seeded with a fixed number. Changing
// either moves every cut: that would be a new version of the index.
constexpr uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

constexpr std::array<uint64_t, 256> make_gear() {
    std::array<uint64_t, 256> gear{};
    uint64_t state = 0x436f7276616c6531ULL; // fixed for version 1 of the index
    for (uint64_t& g : gear)
        g = splitmix64(state);
    return gear;
}

constexpr std::array<uint64_t, 256> gear = make_gear();

int log2_of(uint32_t power_of_two) {
    int bits = 0;
    while ((uint32_t{1} << bits) < power_of_two)
        ++bits;
    return bits;
}

// A mask of the hash's `bits` highest bits: each of them depends on up to the last 64 bytes,
// where the lowest bits depend only on the last few.
uint64_t top_bits(int bits) {
    return bits <= 0 ? 0 : ~uint64_t{0} << (64 - bits);
}

} // namespace

bool cdc_params_ok(const cdc_params& p) {
    const bool power_of_two = p.avg_size != 0 && (p.avg_size & (p.avg_size - 1)) == 0;
    return power_of_two && p.avg_size >= 256 && p.avg_size <= (uint32_t{1} << 30) &&
           p.min_size >= 64 && p.min_size < p.avg_size && p.avg_size < p.max_size &&
           p.max_size <= (uint32_t{64} << 20);
}

size_t cdc_next_cut(const unsigned char* data, size_t size, const cdc_params& p) {
    if (size <= p.min_size) return size;
    const size_t end = std::min<size_t>(size, p.max_size);
    // Normalised chunking: before the average size a cut is harder to find (one more bit must
    // be zero), after it easier (one less), so that the lengths gather about the average.
    const int bits = log2_of(p.avg_size);
    const uint64_t hard = top_bits(bits + 1);
    const uint64_t easy = top_bits(bits - 1);
    const size_t middle = std::min<size_t>(end, p.avg_size);
    uint64_t hash = 0;
    // The hash takes the 64 bytes before the minimum size too, so that the first place where a
    // cut may fall already sees a whole window.
    size_t i = p.min_size - 64;
    for (; i < p.min_size; ++i)
        hash = (hash << 1) + gear[data[i]];
    for (; i < middle; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if ((hash & hard) == 0) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if ((hash & easy) == 0) return i + 1;
    }
    return end;
}

std::vector<uint32_t> cdc_chunk_lengths(const unsigned char* data, size_t size,
                                        const cdc_params& p) {
    std::vector<uint32_t> lengths;
    for (size_t at = 0; at < size;) {
        const size_t n = cdc_next_cut(data + at, size - at, p);
        lengths.push_back(static_cast<uint32_t>(n));
        at += n;
    }
    return lengths;
}
