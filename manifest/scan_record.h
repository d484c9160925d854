// The quick re-scan: a hidden file in the destination, ".corvale-scan", remembers each file's
// size, modification and change times, inode and MD5 as last seen, so that the next comparison
// hashes only the files whose stamp changed since. Anything wrong with the file (a record of
// an older format too) means hashing every file.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/plat_files.h"

// The record's name inside the destination folder; it is written beside it as NAME ".new".
extern const char* const scan_record_name;

struct scan_entry {
    plat_file_stamp stamp;
    std::string sig; // 32 lowercase hexadecimal digits, never "NONE"
};

// The record in memory, by path relative to the destination (system separators).
struct scan_record {
    std::unordered_map<std::string, scan_entry> entries;

    // Reads the record of the folder `dest` (ends with a separator): 1 when it was read whole.
    // A missing file gives 0; a cut, damaged, foreign or unreadable one -1 and a log line. The
    // record stays empty unless 1.
    int load(const std::string& dest);
    // Writes the record into `dest` in one step (a crash leaves the old file or the new one
    // whole). 0, or the error code, logged; a record that cannot be saved is no alert.
    int save(const std::string& dest) const;
};

// The signature of the regular file `full` (system form), "NONE" when it cannot be read, as
// calc_file_md5 gives it. With `known` (the recorded entry of the path, or null) of the same
// stamp as the file on disk, the recorded signature is taken without reading the file.
// *keep receives what a new record may hold of the file: its sig stays empty when nothing may
// be kept (no signature, or a file changed too recently for its stamp to show a next change).
// *hashed (optional) tells whether the file's content was read.
std::string quick_signature(const std::string& full, const scan_entry* known, scan_entry* keep,
                            bool* hashed = nullptr);

// What a comparison established of one current version (mfst.disk.last_compared): the path
// relative to the destination and what a record may keep.
struct seen_file {
    std::string rel;
    scan_entry keep;
};

// Writes the record of io.paths.dest_dir_path after a comparison from mfst.disk.last_compared,
// unless it says what `known` (the record the comparison used; known_found nonzero when a file of
// that name was there, usable or not) says already. 0, or the error code of the write (logged).
int update_scan_record(const scan_record& known, int known_found);

// Writes the record of io.paths.dest_dir_path after an install pass: every file still as the last
// comparison saw it keeps what it established, every file the pass installed is recorded with
// the signature it was unpacked against. Call when a pass is over (after the folder was
// renamed). The record is written even when it holds no file. 0, or the error code of the
// write (logged).
int save_scan_record();
