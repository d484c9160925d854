// Taking a previous release's archive of a file that has not changed, in place of zipping it
// again: the file's digests with the CRC-32 a zip member records, the check of the archive's
// central directory (its data is not read) and the link or copy into the new release.
#pragma once

#include <cstdint>
#include <string>

#include "tools/zip_writer.h" // file_digests

// Reads the file `source` once: its digests (SHA-256 when `with_sha256`) and its CRC-32. Empty
// string on success, else what failed.
std::string digest_file(const std::string& source, bool with_sha256, file_digests* digests,
                        uint32_t* crc);

// What an archive's central directory says of its only member.
struct zip_member_record {
    std::string name;
    uint64_t size = 0; // uncompressed
    uint32_t crc = 0;
    int method = 0; // 0 stored, 8 deflated
    bool made_on_unix = false;
    unsigned mode = 0; // permission bits, when made on Unix
};

// True when `zip_path` is an archive whose central directory lists exactly one member, then
// described in *out. No member's data is read.
bool read_only_member(const std::string& zip_path, zip_member_record* out);

// Puts the archive `from` at `to`: a hard link where the file system makes one, else a copy.
// A file at `to` is removed first (never written through: it may be a link to another
// release's archive); `to` being `from` itself is left alone. Empty string on success, else
// what failed, with nothing left at `to`.
std::string take_archive(const std::string& from, const std::string& to);
