// SHA-256 of data fed piece by piece, and of whole files: the digests the maker signs for the
// server list, the manifests and every file of a release, as 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <string>

class sha256_class {
  public:
    sha256_class();
    void update(const void* data, size_t size);
    // The digest of everything fed so far. Ends the computation: feed nothing afterwards.
    std::string hex();
    // The same, as its 32 bytes.
    void digest(unsigned char out[32]);

  private:
    // The library's state, kept opaque so that its header stays out of every includer.
    alignas(16) unsigned char state_[128];
};

// 0 with the digest of the file at `path` in `hex` (an empty file has one too); else the
// errno of the failure, `hex` unchanged.
int sha256_of_file(const std::string& path, std::string* hex);

// Lower-case hex digits of `size` bytes.
std::string hex_text(const unsigned char* data, size_t size);
