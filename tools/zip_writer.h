// Writing zip archives with minizip: the publisher's archives (one file per archive, its Unix
// mode kept) and the fixtures of the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/md5.h"
#include "files/sha256.h"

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

// What one reading of a file gives.
struct file_digests {
    uint64_t size = 0;
    std::string md5;    // 32 lowercase hexadecimal digits
    std::string sha256; // 64 lowercase hexadecimal digits; empty unless asked for
};

// MD5 and, when asked, SHA-256 of data fed piece by piece.
class digest_pass {
  public:
    explicit digest_pass(bool with_sha256);
    void update(const char* data, size_t n);
    void finish(file_digests* out); // ends the pass: feed nothing afterwards

  private:
    MD5_CTX md5_;
    sha256_class sha256_;
    bool with_sha256_;
    uint64_t size_ = 0;
};

// Writes a new archive at `zip_path` whose only member, `member_name`, is the file `source`,
// read once, in pieces, with `mode` kept (made by host 3). Trial deflates of samples of the
// file (its start and its middle) decide: data they hardly shrink (by less than 1/32: packed,
// already compressed) is stored as it is, costing little more than its reading; data they
// shrink by less than a quarter is deflated at the fastest level, the rest at the default one.
// Fills `digests` (SHA-256 when `with_sha256`). A file at `zip_path` is replaced by a new one,
// never written through (it may be a link to another release's archive). Empty string on
// success, else what failed.
std::string zip_one_file(const std::string& zip_path, const std::string& source,
                         const std::string& member_name, unsigned mode, bool with_sha256,
                         file_digests* digests);
