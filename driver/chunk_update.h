// Updating a big file by the chunks that changed. When the install pass is to fetch a file of
// at least chunk_update_min_bytes and an earlier version of it is on disk, the stream fetches
// the file's chunk index from beside its archive, a job cuts the file on disk the same way,
// and the stream fetches only the chunks that are not there, in as few ranges of the packs as
// it can, checking each as it arrives; a job then puts the new file together beside the old
// one, checks it against the release like an unpacked archive, and puts it in place.
// Whatever goes wrong (a mirror without indexes, a damaged chunk, a file that does not come
// out right, chunks that would cost more than the archive) sends the entry back to its whole
// archive, and damaged data never reaches the destination.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/unpack_jobs.h"

// Files smaller than this are always fetched whole.
constexpr uint64_t chunk_update_min_bytes = uint64_t{1} << 20;

// Whether entry's file is to be fetched by chunks: it is big, an earlier version of it is on
// disk, and no chunk update of it has failed in this install.
bool chunk_update_wanted(int entry);

// What a stream's turn did with a chunk update.
enum class chunk_turn {
    running,    // still fetching or cutting: the stream keeps its entry
    assembling, // `work` went to an unpacking job that puts the file together
    whole,      // the entry is to be fetched whole, now
};

// Whether a chunk update of `entry` is under way.
bool chunk_update_begun(int entry);

// Stream k's turn with `entry` (its slot is k + 2), from the server the pass uses now. `work`
// describes the file as for unpacking its archive; `spill` (read when the update begins) is a
// file of our own in the download folder that holds the fetched chunks until the file is put
// together.
chunk_turn chunk_update_turn(int k, int entry, std::unique_ptr<unpack_work>& work,
                             const std::string& spill);

// The unpacking job of a chunk update has ended with `code`: logs what it saved; after a
// failure the entry is fetched whole from now on.
void chunk_update_done(int entry, int code);

// Kilobytes (of 1000 bytes) fetched for `entry` by chunks, or `whole_kb` when it is not
// being updated that way: what the progress counts for it.
float chunk_update_kb(int entry, float whole_kb);

// Forgets every chunk update (a new pass): waits for the jobs cutting files on disk.
void chunk_update_reset();

// Bytes an update of `entry` by chunks would fetch, worked out without fetching anything but
// the index: -1 when it would be fetched whole. Blocks; for --check.
int64_t chunk_update_estimate(int entry);
