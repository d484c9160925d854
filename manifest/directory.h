// The release manifest "directory.txt": reads it into sim_info, compares the current version
// of every file with the destination folder by signature, and adds up per install option
// what is still to download and to write.
#pragma once

#include <string>

#include "manifest/sim_info.h"

class xmap_class;

// Reads the manifest at `path` (any separator form) into sim_info, compares it with
// io.paths.dest_dir_path and fills opt_avail, down_req and disk_req of the options. net is 1 for
// the internet copy, 0 for the DVD copy. Returns 1 when the header was accepted, else 0 (over the
// internet after the newer-format notice, which ends the program after this pass).
int read_directory(const std::string& path, int net);

// How the header of the text file at `path` reads against the format version `known` and the
// word `word` ("INSTALLER", "SERVERS"): 1 when it is that format; -1 when it is a well-formed
// header of a newer version (the installer is too old); 0 for anything else (a missing or
// empty file, a web page, a cut or foreign file), which is a failed transfer, not a format.
int header_verdict(const std::string& path, int known, const char* word);

// 1 when `map` holds a manifest header this installer understands ("I"/"A", 810,
// "INSTALLER"); the cursor then stands on the first body line.
int check_manifest_header(xmap_class& map);

// Reads the body lines from the cursor of `map` and appends the histories to `out`. Consecutive
// lines of one path form one history, oldest first. With net 1 use type 0 becomes 5. Entries
// whose path is unsafe (see manifest_path_safe) are left out with one log line each.
void read_manifest_body(xmap_class& map, int net, sim_info_struct& out);

// Strips the first component and its separator: "Tree/a/b" -> "a/b". A path without a
// separator is left whole.
void trim_dest_folder(std::string& path);

// The place of an entry under io.paths.dest_dir_path: `path` without its first component.
std::string dest_relative(const std::string& path);

// 0 when an entry's path may not be placed under the destination: after trimming it is
// empty, starts with a separator, holds a NUL byte, or has a ".." component (":", "/" and
// "\" all count as separators, as every file operation converts them). Else 1.
int manifest_path_safe(const std::string& path);

// The newer-format notice: asks the user to get a new installer, opens the maker's demo page
// and ends the program after the current pass (step_finished, core.app_done).
void new_format();
