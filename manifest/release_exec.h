// The signed flag list beside a release's manifest, "directory.exec": which files of the
// release are installed executable. A zip member's Unix mode is covered by no signature, so a
// signed release takes the execute bits from this list alone. One line per file to be made
// executable, in the manifest's order, each the path of a history whose current version is
// not GONE, as the manifest gives it:
//   <its path as the manifest gives it>
// The list has its own signature file beside it ("directory.exec.sig"), whose statement also
// covers the manifest the list belongs to.
#pragma once

#include <string>
#include <vector>

#include "manifest/sim_info.h"

// The names the list and its signature file have beside directory.txt.zip on every server.
constexpr const char* release_exec_name = "directory.exec";
constexpr const char* release_exec_sig_name = "directory.exec.sig";

// One line of the list, with its line end.
std::string release_exec_line(const std::string& path);

// Reads the list at `path` against `manifest` (as read_manifest_body reads it): "" with one
// flag per entry the per-file list has (true: executable) in `executable`; otherwise why the
// list does not fit the manifest, from the first line out of place, `executable` unchanged.
std::string read_release_exec(const std::string& path, const sim_info_struct& manifest,
                              std::vector<bool>* executable);

// Sets exec_want of the current versions that are not GONE, in `info` read from the same
// manifest, from `executable` as read_release_exec gives it; an empty `executable` (a signed
// release without a flag list) makes none executable. False, with nothing set, when `info`
// holds another number of such entries.
bool apply_release_exec(const std::vector<bool>& executable, sim_info_struct& info);
