// The signed lists beside a release's manifest, each matched with the manifest entry by entry.
//
// "directory.sha256", the per-file list: the SHA-256 of every file the release installs, which
// the unpacking checks as well as the MD5. One line per history of the manifest whose current
// version is not GONE, in the manifest's order:
//   <64 hex digits SHA-256> <the MD5 of that manifest line> <its path as the manifest gives it>
// The list's own size and SHA-256 are covered by the manifest's signed statement.
//
// "directory.exec", the flag list: which of those files are installed executable. A zip
// member's Unix mode is covered by no signature, so a signed release takes the execute bits
// from this list alone. One line per file to be made executable, in the manifest's order:
//   <its path as the manifest gives it>
// It has its own signature file beside it ("directory.exec.sig"), whose statement also covers
// the manifest the list belongs to; installers that know no flag list never fetch either.
#pragma once

#include <string>
#include <vector>

#include "manifest/sim_info.h"

// The names the lists (and the flag list's signature file) have beside directory.txt.zip on
// every server.
constexpr const char* release_list_name = "directory.sha256";
constexpr const char* release_exec_name = "directory.exec";
constexpr const char* release_exec_sig_name = "directory.exec.sig";

// One line of the list, with its line end.
std::string release_list_line(const std::string& sha256, const std::string& md5,
                              const std::string& path);

// Reads the list at `path` against `manifest` (as read_manifest_body reads it): "" with one
// SHA-256 per listed entry in `sha256s`; otherwise why they do not match, from the first line
// out of place, which is read no further.
std::string read_release_list(const std::string& path, const sim_info_struct& manifest,
                              std::vector<std::string>* sha256s);

// Sets sha256_want of the entries read_release_list matched, in `info` read from the same
// manifest. False, with nothing set, when `info` holds another number of such entries.
bool apply_release_list(const std::vector<std::string>& sha256s, sim_info_struct& info);

// One line of the flag list, with its line end.
std::string release_exec_line(const std::string& path);

// Reads the flag list at `path` against `manifest` (as read_manifest_body reads it): "" with
// one flag per entry the per-file list has (true: executable) in `executable`; otherwise why
// the list does not fit the manifest, from the first line out of place, `executable` unchanged.
std::string read_release_exec(const std::string& path, const sim_info_struct& manifest,
                              std::vector<bool>* executable);

// Sets exec_want of the entries the per-file list has, in `info` read from the same manifest,
// from `executable` as read_release_exec gives it; an empty `executable` (a signed release
// without a flag list) makes none executable. False, with nothing set, when `info` holds
// another number of such entries.
bool apply_release_exec(const std::vector<bool>& executable, sim_info_struct& info);
