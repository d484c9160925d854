// The signed per-file list beside a release's manifest, "directory.sha256": the SHA-256 of
// every file the release installs, which the unpacking checks as well as the MD5. One line per
// history of the manifest whose current version is not GONE, in the manifest's order:
//   <64 hex digits SHA-256> <the MD5 of that manifest line> <its path as the manifest gives it>
// The list's own size and SHA-256 are covered by the manifest's signed statement.
#pragma once

#include <string>
#include <vector>

#include "manifest/sim_info.h"

// The name the list has beside directory.txt.zip on every server.
constexpr const char* release_list_name = "directory.sha256";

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
