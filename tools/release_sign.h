// The maker's side of signed releases: Ed25519 key pairs (tools/keygen) and the signature
// files tools/publish writes beside the server list and each manifest.
#pragma once

#include <string>

#include "manifest/release_sig.h"

// Makes a key pair: the secret key as 128 hex digits in `path` (mode 0600; an existing file is
// never replaced), the public key as 64 hex digits in `path`.pub. "" or why it failed.
std::string write_key_pair(const std::string& path);

// Reads a secret key written by write_key_pair into its 64 bytes. "" or why not.
std::string load_secret_key(const std::string& path, std::string* secret);

// The public half (32 bytes) of a secret key.
std::string public_key_of(const std::string& secret);

// Fills the file, size and sha256 of `st` from the file at `path`. "" or why not.
std::string describe_signed_file(const std::string& path, release_statement* st);

// The whole signature file for `st`, signed with `secret` (64 bytes).
std::string sign_release_statement(const release_statement& st, const std::string& secret);
