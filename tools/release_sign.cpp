/*
 * Makes and loads Ed25519 release keys with libsodium and writes the signature files for releases.
 * write_key_pair stores both key halves as hex text, load_secret_key reads the secret half back
 * into 64 bytes, and public_key_of takes the public half from it. describe_signed_file fills a
 * release_statement from a file's name, size and SHA-256, and sign_release_statement then signs
 * the statement's text and appends a signature line.
 */
#include "tools/release_sign.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sodium.h>

#include "files/sha256.h"
#include "platform/plat_files.h" // plat_stream_path: keys and files by their UTF-8 names

namespace fs = std::filesystem;

namespace {

// An odd length fails at once, and the parse must fill every byte, so "0aFf" gives two bytes while
// "0ag1" stops after one and fails.
bool from_hex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->assign(hex.size() / 2, '\0');
    size_t bin_len = 0;
    return sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes->data()), bytes->size(),
                          hex.data(), hex.size(), nullptr, &bin_len, nullptr) == 0 &&
           bin_len == bytes->size();
}

std::string to_hex(const std::string& bytes) {
    return hex_text(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

} // namespace

std::string write_key_pair(const std::string& path) {
    if (sodium_init() < 0) return "the signature library cannot start";
    const fs::path secret_path = plat_stream_path(path);
    const fs::path public_path = plat_stream_path(path + ".pub");
    std::error_code ec;
    // If either file already exists, the call stops before any key is made, so no earlier pair is
    // ever half replaced.
    if (fs::exists(secret_path, ec) || fs::exists(public_path, ec))
        return path + " or " + path + ".pub exists already; no key is replaced";
    // These are libsodium's sizes: 32 public and 64 secret bytes, written below as 64 and 128 hex
    // digits.
    std::string pk(crypto_sign_PUBLICKEYBYTES, '\0'), sk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pk.data()),
                        reinterpret_cast<unsigned char*>(sk.data()));
    // The file is made and narrowed to its owner before the secret goes into it.
    std::ofstream(secret_path, std::ios::binary).close();
    fs::permissions(secret_path, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) return "cannot make " + path + " private: " + ec.message();
    std::ofstream secret(secret_path, std::ios::binary | std::ios::trunc);
    secret << to_hex(sk) << "\n";
    secret.close();
    // The raw secret is wiped before the stream is checked, so it is also gone on the
    // write-failure return.
    sodium_memzero(sk.data(), sk.size());
    if (!secret) return "cannot write " + path;
    std::ofstream pub(public_path, std::ios::binary | std::ios::trunc);
    pub << to_hex(pk) << "\n";
    pub.close();
    if (!pub) return "cannot write " + path + ".pub";
    return std::string();
}

std::string load_secret_key(const std::string& path, std::string* secret) {
    std::ifstream in(plat_stream_path(path), std::ios::binary);
    if (!in) return "cannot read the key " + path;
    std::string text;
    std::getline(in, text);
    std::string sk;
    // Only the first line counts, and it must decode to exactly 64 bytes, so a .pub file (32
    // bytes) is rejected here.
    if (!from_hex(text, &sk) || sk.size() != crypto_sign_SECRETKEYBYTES)
        return path + " is not a secret key made by keygen";
    *secret = sk;
    // Only this local copy is wiped; the caller owns the bytes now in *secret.
    sodium_memzero(sk.data(), sk.size());
    return std::string();
}

std::string public_key_of(const std::string& secret) {
    std::string pk(crypto_sign_PUBLICKEYBYTES, '\0');
    // `secret` must hold at least 64 bytes.
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pk.data()),
                                 reinterpret_cast<const unsigned char*>(secret.data()));
    return pk;
}

std::string describe_signed_file(const std::string& path, release_statement* st) {
    const fs::path file = plat_stream_path(path);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    std::string digest;
    // The size and the digest must both be read; either failing gives the same message and leaves
    // `st` untouched.
    if (ec || sha256_of_file(path, &digest) != 0) return "cannot read " + path;
    // The name as UTF-8: string() would give it in the system's code page (ANSI on Windows).
    const std::u8string name = file.filename().u8string();
    // Only the last path component is recorded, not its folder.
    st->file.assign(name.begin(), name.end());
    st->size = static_cast<int64_t>(size);
    st->sha256 = digest;
    return std::string();
}

std::string sign_release_statement(const release_statement& st, const std::string& secret) {
    // A libsodium start failure gives an empty text rather than a message, so here "" means
    // failure, unlike the functions above.
    if (sodium_init() < 0) return std::string();
    const std::string text = release_statement_text(st);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), reinterpret_cast<const unsigned char*>(secret.data()));
    // The signed bytes are exactly the statement text; the 64-byte signature follows it as 128 hex
    // digits on a line of its own.
    return text + "signature " + hex_text(sig, sizeof(sig)) + "\n";
}
