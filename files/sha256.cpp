#include "files/sha256.h"

#include <cstdint>

// The low-level interface: its state fits the class's own storage, with no allocation per
// digest. It runs the processor's SHA instructions where there are some (about 800 MB/s here,
// some ten times the portable code), which the chunks of big files need.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "platform/plat_files.h"

static_assert(sizeof(SHA256_CTX) <= sizeof(sha256_class), "state too small");
static_assert(SHA256_DIGEST_LENGTH == 32, "a SHA-256 digest is 32 bytes");

namespace {

SHA256_CTX* state_of(unsigned char* storage) {
    return reinterpret_cast<SHA256_CTX*>(storage);
}

} // namespace

sha256_class::sha256_class() {
    SHA256_Init(state_of(state_));
}

void sha256_class::update(const void* data, size_t size) {
    SHA256_Update(state_of(state_), data, size);
}

std::string sha256_class::hex() {
    unsigned char bytes[SHA256_DIGEST_LENGTH];
    digest(bytes);
    return hex_text(bytes, sizeof(bytes));
}

void sha256_class::digest(unsigned char out[32]) {
    SHA256_Final(out, state_of(state_));
}

int sha256_of_file(const std::string& path, std::string* hex) {
    int64_t size = 0;
    if (const int e = plat_file_size(path.c_str(), &size); e != 0) return e;
    sha256_class h;
    if (size > 0) {
        plat_mapping m;
        if (const int e = plat_map_file(path.c_str(), &m); e != 0) return e;
        h.update(m.data, m.size);
        plat_unmap_file(&m);
    }
    *hex = h.hex();
    return 0;
}

std::string hex_text(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t k = 0; k < size; ++k) {
        out += digits[data[k] >> 4];
        out += digits[data[k] & 15];
    }
    return out;
}
