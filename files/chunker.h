// Content-defined chunking: where a file is cut into chunks is decided by its bytes alone (a
// rolling "gear" hash over the last 64 bytes), so that bytes inserted or removed early in a
// file move no cut after the next one. The publisher and the installer must cut the same
// bytes at the same places: the table of the hash and the way a cut is found are part of the
// chunk index's format (its version 1), and the sizes travel in every index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The sizes a cut keeps to: no chunk is shorter than `min_size` (but the last) or longer than
// `max_size`; on data without pattern the chunks average about `avg_size`, which must be a
// power of two between 256 and 1 GiB.
struct cdc_params {
    uint32_t min_size = 4096;
    uint32_t avg_size = 16384;
    uint32_t max_size = 65536;
};

// Whether `p` can be cut with: min_size >= 64, min_size < avg_size < max_size, avg_size a power
// of two from 256 to 1 GiB, max_size at most 64 MiB. An index naming other sizes is refused.
bool cdc_params_ok(const cdc_params& p);

// The length of the chunk that starts at `data`: the first cut within `size` bytes. `size`
// must be at least `max_size`, or reach the end of the data (then the chunk may end there).
// `p` must satisfy cdc_params_ok.
size_t cdc_next_cut(const unsigned char* data, size_t size, const cdc_params& p);

// The lengths of the chunks of all `size` bytes, in order (none for no bytes).
std::vector<uint32_t> cdc_chunk_lengths(const unsigned char* data, size_t size,
                                        const cdc_params& p);
