// The install passes: make the folders the release needs, then per stream fetch (or copy from
// the DVD) each needed file's archive, unpack it in place, delete the files the release no
// longer has, and at the end remove the folders that left empty and name the folder after
// the release.
#pragma once

#include <string>

#include "installer/retry_pace.h"

// Name and full source path of the archive the latest stream works on.
extern std::string crnt_file_name;
extern std::string crnt_file_path;

// Pause before a failed file download is tried again (all four streams share it).
extern retry_pace file_download_pace;

// Makes the destination folder with its parents and every folder the release needs.
// Returns 0, or the first error code of a folder that could not be made.
int make_dirs();

// One turn of every active stream of the pass (net 0: from the DVD; 1: over the internet).
// Returns nonzero when the pass is over, or got_failed_install after a failed extraction.
int grab_files(int net);

// Unpacks `zip` over `dest` and deletes `zip`; a failed unpacking raises a logged alert and
// sets got_failed_install. Returns the result of deleting the archive.
int extract_and_delete_file(const std::string& zip, const std::string& dest);

// The stream reset at the start and end of a pass (and on quit and a new destination).
void reset_streams();
