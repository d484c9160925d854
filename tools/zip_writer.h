// Writing zip archives with minizip: the publisher's archives (one file per archive, its Unix
// mode kept) and the fixtures of the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One member of an archive written from memory.
struct zip_entry {
    std::string name;
    std::string data;
    unsigned mode = 0644;     // permission bits, stored when made_on_unix
    bool made_on_unix = true; // version made by host 3, mode in the external attributes
    bool deflate = true;      // false: stored as it is
    bool folder = false;      // a folder entry (name ends with "/", no data)
};

// Writes a new archive at `zip_path` holding `entries` in order. Empty string on success,
// else what failed.
std::string write_zip(const std::string& zip_path, const std::vector<zip_entry>& entries);

// Writes a new archive at `zip_path` whose only member, `member_name`, is the file `source`,
// read in pieces, with `mode` kept (made by host 3). Fills the file's size and MD5 signature
// (32 lowercase hexadecimal digits). Empty string on success, else what failed.
std::string zip_one_file(const std::string& zip_path, const std::string& source,
                         const std::string& member_name, unsigned mode, uint64_t* size,
                         std::string* sig);
