// The release manifest in memory: every file of the release with its history of versions and
// the decisions of the file selection.
#pragma once

#include <string>
#include <vector>

#include "state/stg.h" // target_os

// One manifest line: one version of one file.
struct file_version_struct {
    int use_type = 0; // install option, row of ins_optn (0..6)
    target_os os_type = os_every;
    int version_num = 0;    // release number, stored as written
    float down_size = 0.0f; // kilobytes of the zipped file
    float disk_size = 0.0f; // kilobytes once installed
    std::string sig_want;   // MD5 of the wanted file, or "GONE"
    std::string sig_have;   // MD5 of the file on disk, or "NONE" (current version only)
    std::string path;       // inside the release, first component included, system separators
    int on_disk = 0;        // sig_have equals sig_want (current version only)
    int want_to_grab_it = 0;
    int want_to_nuke_it = 0;
    // SHA-256 of the wanted file from the signed per-file list, 64 hex digits (current version
    // only); empty when the release is not signed or the line is GONE.
    std::string sha256_want;
    // Whether the file is installed executable, from the signed flag list (current version
    // only): 1 yes, 0 no; -1 when the release is not signed and the zip member's mode decides.
    int exec_want = -1;
};

// Consecutive manifest lines of one path, oldest first; the last one is the current version.
struct file_history_struct {
    std::vector<file_version_struct> versions;
};

struct sim_info_struct {
    std::vector<file_history_struct> files; // in manifest order
};

extern sim_info_struct sim_info;
