// The publisher's chunk store: cuts the large files of a release into chunks (files/chunker),
// keeps every distinct chunk once in the mirror's folder of packs, each chunk compressed on its
// own, and makes each file's chunk index (files/chunk_index.h) naming where its chunks lie.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/chunk_index.h"
#include "files/chunker.h"

// The cut sizes of a new index, unless the publisher is told others. An edit of a few
// kilobytes costs about itself plus one chunk and a half (measured with bench/update-vs-zsync:
// 4 KiB chunks fetched 1.8 times zsync's bytes for packed files, 2 KiB chunks 1.3 times).
constexpr cdc_params chunk_sizes_default{512, 2048, 8192};
// How much of each chunk's SHA-256 an index keeps. An update fetches the whole index first,
// so its size counts as much as the chunks': 8 bytes keep it near half a percent of its file
// (10 to 12 bytes a chunk). A chunk is only ever matched with the chunks of one file, and the
// file put together is checked whole before it is used, so a false match (about one in 10^10
// for two files of 50 MB) costs a fetch of the archive, never a wrong file.
constexpr unsigned chunk_hash_bytes_default = 8;
// Smaller files go out only whole: their index and requests would save too little.
constexpr uint64_t chunk_min_file_default = uint64_t{1} << 20;
// The zstd level of every chunk. Measured on text and code cut at the default sizes, each chunk
// compressed on its own: level 3 stores about 2.5% less than level 1 at much the same speed
// (50-100 MB/s on one core, a few times the archive's deflate); from level 4 on the speed
// halves and worse for 1-3% less.
constexpr int chunk_zstd_level = 3;

// One file's chunks as the store holds them; chunk_store::index_of makes its index once the
// packs it names are finished.
struct chunked_file {
    uint64_t size = 0;
    std::array<uint8_t, 32> sha256{};
    std::vector<chunk_entry> chunks; // `pack` is the store's number of the pack
    std::string pack;                // the pack this file wrote, "" when it had no new chunk
    uint64_t new_chunks = 0;         // chunks this file put in the store
    uint64_t new_bytes = 0;          // the bytes they take there
};

class chunk_store {
  public:
    // The store in the folder `folder` (ending with the separator), which must exist.
    chunk_store(std::string folder, cdc_params params, unsigned hash_bytes);

    // Takes the chunks of an earlier index whose packs lie in the store, whole, into the
    // catalogue of chunks a file need not store again. Returns how many it took.
    size_t add_known(const chunk_index& index);

    // Whether every chunk of `index` lies whole in a pack of this store.
    bool holds(const chunk_index& index) const;

    // Cuts the file at `path` and stores the chunks the store does not hold yet in one new pack,
    // named by its SHA-256 once written (a pack of that name already there is kept). Safe to
    // call from several threads at once. "" on success, else what failed.
    std::string add_file(const std::string& path, chunked_file* out);

    // The index of a file that add_file stored, its store field `store`. Call it once no add_file
    // runs: the chunks of one file may lie in the pack of another. "" on success, else what
    // failed (a pack never finished).
    std::string index_of(const chunked_file& file, const std::string& store,
                         chunk_index* out) const;

    const cdc_params& params() const { return params_; }
    unsigned hash_bytes() const { return hash_bytes_; }

  private:
    struct key {
        chunk_hash hash;
        uint32_t length;
        bool operator==(const key&) const = default;
    };
    struct key_hash {
        size_t operator()(const key& k) const;
    };
    struct place {
        uint32_t pack;
        uint32_t stored_length;
        uint64_t offset;
        bool raw;
    };
    class pack_writer;

    // The place of a chunk when the store holds it.
    bool find(const key& k, place* at);
    // The number of a pack being written.
    uint32_t new_pack();

    const std::string folder_;
    const cdc_params params_;
    const unsigned hash_bytes_;

    mutable std::mutex mutex_; // guards what follows
    std::unordered_map<key, place, key_hash> catalogue_;
    std::vector<std::string> packs_; // names by number; "" while one is written
    std::unordered_map<std::string, uint32_t> known_packs_;
    uint64_t temp_count_ = 0;
};
