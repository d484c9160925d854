// File signatures: the MD5 digest (RFC 1321) of a file's whole content as 32 lowercase
// hexadecimal digits. "NONE" stands for a file that cannot be read, "GONE" (manifest only)
// for a file that must not exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MD5_CTX {
    uint32_t i[2];        // message length in bits, low word first
    uint32_t buf[4];      // running state
    unsigned char in[64]; // pending input block
    unsigned char digest[16];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint16_t len); // at most 65,535 bytes
void MD5UpdateWide(MD5_CTX* ctx, const unsigned char* data, uint32_t len);
void MD5Final(MD5_CTX* ctx);

// 32 lowercase hexadecimal digits of the digest of a context MD5Final has finished.
std::string MD5_hex(const MD5_CTX& ctx);

// The signature of `size` bytes in memory.
std::string md5_of_bytes(const void* data, size_t size);

// 0 with the signature in sig; file_err_open when the file cannot be mapped (missing, empty, no
// access), sig unchanged. The whole file is hashed, whatever its size.
int calc_file_md5(const std::string& path, std::string& sig);
