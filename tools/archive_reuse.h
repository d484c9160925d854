// What an archive's central directory says of its only member, read without its data: how the
// publisher's archives are checked.
#pragma once

#include <cstdint>
#include <string>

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
