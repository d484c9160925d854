// The state of the manifest layer: this run's choices, and what its comparisons and install
// passes found on disk.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "manifest/scan_record.h" // seen_file

struct mfst_struct {
    // Choices of this run, from the launch options.
    struct {
        // Set by --allow-downgrade: a signed release older than the one recorded may be
        // installed.
        bool allow_downgrade = false;
        // --verify: every comparison of this run hashes every file (the preference
        // check_every_file of stg does the same for every run).
        bool verify_every_file = false;
    } options;
    // What this run found on disk.
    struct {
        // What the latest comparison established of each current version, in the order of
        // sim_info.files.
        std::vector<seen_file> last_compared;
        // Folders (full paths ending with a separator) that held a file the install deleted;
        // swept for emptiness at the end of a pass, cleared when a manifest is read.
        std::set<std::string> deleted_files;
    } disk;
};
extern mfst_struct mfst;
