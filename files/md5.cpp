/*
 * Computes MD5 digests of memory and of mapped files. A context carries the four-word state, a
 * 64-bit bit count split over two words and a buffer for a partial block; md5_add feeds bytes,
 * running md5_blocks on each full 64-byte block, and MD5Final pads, appends the count and writes
 * the digest. Calls must go MD5Init, any number of updates, then MD5Final before MD5_hex reads the
 * digest. The public update functions differ only in the width of the length they accept, and
 * split longer inputs into pieces for the narrower one.
 */
#include "files/md5.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "files/IO_UTILS.h"
#include "files/sha256.h" // hex_text
#include "files/xmap.h"

namespace {
// Round functions. F is written with one operation fewer than the textbook (x & y) | (~x & z);
// G, (x & z) | (y & ~z), has a step of its own below.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The message word and constant are added first: they do not wait for b, c and d.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                           \
    do {                                                                                           \
        (a) += (x) + static_cast<uint32_t>(t);                                                     \
        (a) += f((b), (c), (d));                                                                   \
        (a) = std::rotl((a), (s)) + (b);                                                           \
    } while (0)

// G's two terms share no bit, so they can be added one by one, and the one without b is
// ready before b is.
#define MD5_STEP_G(a, b, c, d, x, t, s)                                                            \
    do {                                                                                           \
        (a) += (x) + static_cast<uint32_t>(t);                                                     \
        (a) += (c) & ~(d);                                                                         \
        (a) += (b) & (d);                                                                          \
        (a) = std::rotl((a), (s)) + (b);                                                           \
    } while (0)

// Reads a word little-endian whatever the host's byte order; memcpy lets p sit at any alignment.
inline uint32_t load_le32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Writes a word little-endian at any alignment, the inverse of load_le32.
inline void store_le32(unsigned char* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Runs the compression function over `blocks` whole 64-byte blocks starting at p, which
// need not be aligned.
void md5_blocks(uint32_t state[4], const unsigned char* p, size_t blocks) {
    // The state is read into locals once and written back only after the last block.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, p += 64) {
        uint32_t x[16];
        for (int k = 0; k < 16; ++k)
            x[k] = load_le32(p + 4 * k);
        // Kept to be added back at the end of the block: each block's result is the rounds' output
        // plus the state it started from.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // Each of the four rounds of 16 steps rotates the roles of a, b, c and d, so each word is
        // updated four times per round; the rounds differ in function, message word order and
        // shifts.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_STEP_G
#undef MD5_H
#undef MD5_I

// Adds len bytes: counts their bits (64-bit count over i[0], i[1]), completes a pending block
// first, then hashes whole blocks straight from the caller's memory and keeps the tail.
void md5_add(MD5_CTX* ctx, const unsigned char* data, size_t len) {
    // The pending byte count comes from the bit count before it is raised: bits divided by 8,
    // modulo 64, so 40 bytes added earlier give 320 bits and have is 40.
    size_t have = (ctx->i[0] >> 3) & 63;
    // The count is rebuilt as 64 bits so that a carry out of i[0] reaches i[1]; it wraps at 2^64
    // bits.
    const uint64_t bits = ((uint64_t{ctx->i[1]} << 32) | ctx->i[0]) + (uint64_t{len} << 3);
    ctx->i[0] = static_cast<uint32_t>(bits);
    ctx->i[1] = static_cast<uint32_t>(bits >> 32);

    if (have != 0) {
        const size_t need = 64 - have;
        // Too few bytes to finish the block are only buffered: have 40 and len 20 leave 60 bytes
        // pending.
        if (len < need) {
            std::memcpy(ctx->in + have, data, len);
            return;
        }
        // Completes the pending block: have 40 and len 30 copy 24 bytes, hash the block and leave
        // 6 bytes to go on.
        std::memcpy(ctx->in + have, data, need);
        md5_blocks(ctx->buf, ctx->in, 1);
        data += need;
        len -= need;
    }
    const size_t blocks = len / 64;
    if (blocks != 0) {
        md5_blocks(ctx->buf, data, blocks);
        data += blocks * 64;
        len -= blocks * 64;
    }
    // The tail is under 64 bytes and goes to the start of the buffer, which holds nothing pending
    // at this point.
    if (len != 0) std::memcpy(ctx->in, data, len);
}
} // namespace

// Resets the count and loads MD5's fixed starting state; the buffer needs no clearing, since a
// count of zero means it holds nothing.
void MD5Init(MD5_CTX* ctx) {
    ctx->i[0] = ctx->i[1] = 0;
    ctx->buf[0] = 0x67452301;
    ctx->buf[1] = 0xefcdab89;
    ctx->buf[2] = 0x98badcfe;
    ctx->buf[3] = 0x10325476;
}

// Takes at most 65535 bytes per call; longer inputs go through MD5UpdateWide.
void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint16_t len) {
    md5_add(ctx, data, len);
}

void MD5UpdateWide(MD5_CTX* ctx, const unsigned char* data, uint32_t len) {
    while (len != 0) {
        // Pieces of at most 65535 bytes: 200000 bytes go as 65535, 65535, 65535 and 3395.
        const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(len, 65535));
        MD5Update(ctx, data, n);
        data += n;
        len -= n;
    }
}

void MD5Final(MD5_CTX* ctx) {
    unsigned char length[8];
    // The length is taken before padding, because md5_add raises the count as the padding goes in.
    store_le32(length, ctx->i[0]);
    store_le32(length + 4, ctx->i[1]);

    // A 1 bit, then zeros up to 56 bytes into a block, then the bit length.
    static const unsigned char padding[64] = {0x80};
    const size_t have = (ctx->i[0] >> 3) & 63;
    // Padding ends 56 bytes into a block so the 8 length bytes fill it: have 10 adds 46 bytes;
    // have 60 adds 60, running past one block's end to 56 bytes into the next.
    md5_add(ctx, padding, have < 56 ? 56 - have : 120 - have);
    md5_add(ctx, length, 8);

    // The digest is the final state written little-endian word by word; the context is not reset,
    // so it must be initialised again before reuse.
    for (int k = 0; k < 4; ++k)
        store_le32(ctx->digest + 4 * k, ctx->buf[k]);
}

// Meaningful only after MD5Final has filled the digest.
std::string MD5_hex(const MD5_CTX& ctx) {
    return hex_text(ctx.digest, sizeof ctx.digest);
}

std::string md5_of_bytes(const void* data, size_t size) {
    // 4 GiB and more are hashed whole: the 64-bit size is fed in 32-bit pieces.
    MD5_CTX ctx;
    MD5Init(&ctx);
    const auto* p = static_cast<const unsigned char*>(data);
    while (size != 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
        MD5UpdateWide(&ctx, p, n);
        p += n;
        size -= n;
    }
    MD5Final(&ctx);
    return MD5_hex(ctx);
}

// Maps the whole file and hashes it in one pass; when the map has no start it returns
// file_err_open and leaves sig untouched, else it returns 0.
int calc_file_md5(const std::string& path, std::string& sig) {
    xmap_class map(path);
    if (map.mBegin == nullptr) return file_err_open;

    sig = md5_of_bytes(map.mBegin, static_cast<size_t>(map.mEnd - map.mBegin));
    return 0;
}
