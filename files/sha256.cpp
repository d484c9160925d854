#include "files/sha256.h"

#include <cstdint>

#include <sodium.h>

#include "platform/plat_files.h"

static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(sha256_class), "state too small");

namespace {

// The library picks its implementations once; every caller goes through here first.
void sodium_ready() {
    static const int ready = sodium_init();
    (void)ready;
}

crypto_hash_sha256_state* state_of(unsigned char* storage) {
    return reinterpret_cast<crypto_hash_sha256_state*>(storage);
}

} // namespace

sha256_class::sha256_class() {
    sodium_ready();
    crypto_hash_sha256_init(state_of(state_));
}

void sha256_class::update(const void* data, size_t size) {
    crypto_hash_sha256_update(state_of(state_), static_cast<const unsigned char*>(data), size);
}

static_assert(crypto_hash_sha256_BYTES == 32, "a SHA-256 digest is 32 bytes");

std::string sha256_class::hex() {
    unsigned char bytes[crypto_hash_sha256_BYTES];
    digest(bytes);
    return hex_text(bytes, sizeof(bytes));
}

void sha256_class::digest(unsigned char out[32]) {
    crypto_hash_sha256_final(state_of(state_), out);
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
