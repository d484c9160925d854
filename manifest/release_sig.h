// Detached signatures of the maker's releases. Beside the server list and beside each
// release's manifest lies a signature file: a short statement naming the signed file, its size
// and SHA-256, the release and an expiry, then the Ed25519 signature of that statement. This
// unit reads such a file (bounded and strict) and checks it against the key built in.
//
// The file, every line ending with "\n", the statement being all lines before "signature":
//   corvale-release-signature 1
//   file serverlist.txt                 the signed file's name, no folder
//   size 1234                           its bytes
//   sha256 <64 hex digits>              its SHA-256
//   release Corvale R2                  the release the server list names
//   number 2                            the release number
//   expires 1767225600                  Unix seconds, or "never"
//   list directory.sha256 567 <64 hex>  a file it also covers, with its size and SHA-256: a
//                                       manifest's per-file list; the flag list's manifest
//   signature <128 hex digits>          Ed25519 over the statement's bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A larger signature file is refused unread (and its transfer cut off at this size).
constexpr int64_t release_sig_cap = 64 * 1024;

struct release_statement {
    std::string file;    // the signed file's name
    int64_t size = 0;    // its bytes
    std::string sha256;  // its SHA-256, 64 lower-case hex digits
    std::string release; // the release name, as the server list gives it
    int64_t number = 0;  // the release number, from 1
    int64_t expires = 0; // Unix seconds from which the statement is refused; 0: never
    // The file the statement also covers (a manifest's per-file list, or the manifest a flag
    // list belongs to); empty name: none.
    std::string list_file;
    int64_t list_size = 0;
    std::string list_sha256;
};

// The statement's text: the bytes that are signed. The reader accepts nothing else.
std::string release_statement_text(const release_statement& st);

// Reads the bytes of a signature file. "" with the statement in `st` and the 64 bytes of the
// signature in `signature`; otherwise why it is refused (over release_sig_cap, or the first
// line that is out of place), `st` then partly filled and not to be used.
std::string parse_release_sig(std::string_view bytes, release_statement* st,
                              std::string* signature);

// The checks a downloaded file must pass, in this order: its signature file at `sig_path` is
// read; its signature verifies against `key` (32 bytes); it names `name`; the file at
// `file_path` has the size and SHA-256 it states; it has not expired at `now` (Unix seconds).
// "" with the statement in `st`, else the reason of the first failed check, for the log.
std::string check_release_sig(const std::string& sig_path, const std::string& file_path,
                              const std::string& name, const std::string& key, int64_t now,
                              release_statement* st);

// "" when the file at `path` has `size` bytes and the SHA-256 `sha256`; else why not.
std::string check_signed_file(const std::string& path, int64_t size, const std::string& sha256);

// The public key built into this program (32 bytes; CMake's CORVALE_RELEASE_PUBLIC_KEY), or an
// empty string when the build has none and releases are not verified.
const std::string& release_public_key();

// Replaces the built-in key for the rest of the run (tests; "" for none).
void set_release_public_key(const std::string& key);

// The 64 hex digits of a key as its 32 bytes; false (and `key` unchanged) for anything else.
bool release_key_from_hex(std::string_view hex, std::string* key);

// The wall clock in Unix seconds, which expiry times are compared with.
int64_t release_clock_now();

// A Unix time as "2025-01-31 23:59 UTC", for messages.
std::string release_time_text(int64_t t);

// The built-in key's hex digits (release_key.cpp; a build variant may link its own).
extern const char release_public_key_hex[];
