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
//
// A delta index ("<file>.<MD5 of the base in 32 hex>.cidd" beside "<file>.cidx") describes a
// file against the chunks of one earlier version of it, its base: an installer whose file is
// exactly the base fetches it in place of the full index, cuts its file, checks that it gets the
// base's chunk list, and expands the delta into the full index (chunk_delta_apply). Its
// encoding, version 1, the same kinds of numbers:
//   "CVCD"                      4 bytes
//   version, hash_bytes, flags, reserved    as in the full index
//   min_size avg_size max_size file_size file_sha256    of the new file, as in the full index
//   base_size                   the base file's size
//   base_chunks                 how many chunks the base is cut into
//   base_list_hash              32 bytes: chunk_list_hash of the base's chunks
//   store, pack count, packs    as in the full index; the packs are those of the new chunks
//   op count, at least 1, then per op, in file order
//     (count << 1) | fresh
//     copy_from                 when not fresh: the run is base chunks copy_from to
//                               copy_from + count - 1
//     runs                      when fresh: its `count` chunks as the full index lists chunks
//   Two fresh ops never follow each other, nor a copy op the copy op it continues.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/chunker.h"

constexpr uint8_t chunk_index_version = 1;
constexpr uint8_t chunk_delta_version = 1;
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

// What a delta index holds (see the encoding above).
struct chunk_delta {
    chunk_index head;                         // the new file's index without its chunks
    uint64_t base_size = 0;                   // the base file's size
    uint32_t base_chunks = 0;                 // how many chunks the base is cut into
    std::array<uint8_t, 32> base_list_hash{}; // chunk_list_hash of the base's chunks
    // In file order, each op either a run of base chunks (copy_count > 0, fresh empty) or new
    // chunks (copy_count == 0, fresh not empty).
    struct op {
        uint32_t copy_from = 0;
        uint32_t copy_count = 0;
        std::vector<chunk_entry> fresh;
    };
    std::vector<op> ops;
};

// The pack number of a chunk that chunk_delta_apply took from the base: the installer holds it.
constexpr uint32_t chunk_pack_local = 0xFFFFFFFF;

// The SHA-256 of each chunk's first `hash_bytes` bytes of hash followed by its length as 4 bytes
// little-endian, in order: the base's chunk list, as a delta names it.
std::array<uint8_t, 32> chunk_list_hash(const std::vector<chunk_entry>& chunks,
                                        unsigned hash_bytes);

// The encoded delta. It must hold at least one op (a file of no bytes has no delta).
std::string chunk_delta_encode(const chunk_delta& delta);

// Reads a delta as strictly as chunk_index_decode reads an index, refusing as well a base larger
// than `max_file_size` or cut into a number of chunks it cannot be, a copy run of no chunks or
// beyond the base's, no op, and ops the writer would have joined. "" on success, else why not
// (out is then unspecified).
std::string chunk_delta_decode(const std::string& bytes, uint64_t max_file_size, chunk_delta* out);

// The new file's full index, from the delta and the chunks of the base file in order (only their
// length and hash are read). Chunks copied from the base take its length and hash, and pack
// chunk_pack_local, offset and stored_length 0, raw false; new chunks are as the delta lists
// them. Refuses when `base` is not the base's chunk list (their number or chunk_list_hash
// differ) or the lengths break the cut sizes or do not add up to the file's size. "" on success,
// else why not (out is then unspecified).
std::string chunk_delta_apply(const chunk_delta& delta, const std::vector<chunk_entry>& base,
                              chunk_index* out);

// The delta of `now` against `base`, two indexes of the same cut sizes and hash length: walking
// `now` in order, a chunk equal (hash and length) to the base chunk right after the current copy
// run extends it, else one found anywhere in the base (its first place) starts a new copy run,
// else it is new (consecutive new chunks in one op). The head lists only the packs of the new
// chunks.
chunk_delta chunk_delta_make(const chunk_index& base, const chunk_index& now);
