// The chunk index of a release file: where the publisher cut the file (files/chunker), the
// hash of every chunk, and where each chunk lies in the mirror's chunk store, so that an
// installer holding an earlier version of the file fetches only the chunks it lacks.
//
// An index lies beside the file's archive on the mirror ("<file>.cidx" beside
// "<file>.zip"); the store is a folder of packs, each the stored chunks of one file one after
// the other, every chunk a zstd frame of its own or its bytes as they are (when compression
// would not make it smaller). Packs are named by the SHA-256 of their bytes and never change.
//
// Encoding, version 1 (all numbers unsigned LEB128 varints unless said otherwise):
//   "CVCI"                      4 bytes
//   version                     1 byte, 1
//   hash_bytes                  1 byte, 8 to 32: how much of each chunk's SHA-256 is kept
//   flags                       1 byte, 0
//   reserved                    1 byte, 0
//   min_size avg_size max_size  the cut sizes (cdc_params_ok must accept them)
//   file_size
//   file_sha256                 32 bytes
//   store                       varint length, then that many bytes
//   pack count, then per pack   varint length, then its name
//   chunk count
//   runs, until every chunk is listed: pack, offset of the run's first chunk in it, number
//   of chunks in the run; then for each chunk of the run
//     (length << 1) | raw       raw: stored as it is, its stored length is its length
//     stored_length             only when not raw
//     hash                      hash_bytes bytes
//   A run's chunks lie one after the other in their pack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/chunker.h"

constexpr uint8_t chunk_index_version = 1;
constexpr unsigned chunk_hash_max = 32;

// The first `hash_bytes` bytes of a SHA-256; the rest is zero.
using chunk_hash = std::array<uint8_t, chunk_hash_max>;

// The hash of `size` bytes at `data`, cut to `hash_bytes` bytes.
chunk_hash chunk_hash_of(const void* data, size_t size, unsigned hash_bytes);

struct chunk_entry {
    uint32_t length = 0;        // bytes of the chunk in the file
    uint32_t stored_length = 0; // bytes it takes in its pack
    bool raw = false;           // stored as it is (stored_length == length)
    uint32_t pack = 0;          // index into chunk_index::packs
    uint64_t offset = 0;        // where it starts in its pack
    chunk_hash hash{};
};

struct chunk_index {
    cdc_params params;
    unsigned hash_bytes = 16;
    uint64_t file_size = 0;
    std::array<uint8_t, 32> file_sha256{};
    // The folder of the packs relative to the release's folder on the server ("/" between
    // names, ending with "/"; ".." only at its start), e.g. "../chunks/".
    std::string store;
    std::vector<std::string> packs;  // file names in the store
    std::vector<chunk_entry> chunks; // in file order
};

// The encoded index.
std::string chunk_index_encode(const chunk_index& index);

// Reads an index, refusing anything that is not exactly a sound one: a file larger than
// `max_file_size`, chunk lengths that do not add up to the file's size or break the cut sizes,
// a stored length of 0 or above the length, a pack or store name with anything else than
// letters, digits, ".", "_" and "-" or that is empty, "." or ".." (a store may begin with "../"
// parts, and nowhere else), a pack listed twice or holding none of the chunks, more chunks than
// the file can hold, a number spelt with more bytes than it needs, trailing bytes. "" on
// success, else why not (out is then unspecified).
std::string chunk_index_decode(const std::string& bytes, uint64_t max_file_size, chunk_index* out);
