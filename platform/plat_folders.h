// The program's own folders: where the executable lives, the private temporary folder, and
// how much room a folder's file system has left.
#pragma once

#include <cstdint>
#include <string>

// Folder holding the running program (from /proc/self/exe; on Windows the module's path), with
// a trailing separator.
// Empty when the link cannot be read.
std::string plat_program_folder();

// Makes plat_program_folder answer `folder` instead (tests; empty restores the real one).
void plat_set_program_folder(const std::string& folder);

// The user's home folder ($HOME; on Windows the profile folder); empty when unknown.
std::string plat_home_folder();

// The working folder, without a trailing "/"; empty when it cannot be read.
std::string plat_working_folder();

// The private temporary folder, with a trailing separator: made on first use as
// "corvale-installer.XXXXXX" and removed with its contents at a normal exit. Linux: made with
// mkdtemp under $TMPDIR (an absolute path; else, or when nothing can be made there, /tmp),
// mode 0700. Windows: under GetTempPathW's folder (else the profile's Temp). While the program
// runs it holds the file ".lock" in it (an flock; on Windows the file open without sharing),
// which tells a live run's folder from a killed one's. Empty when it cannot be made: never the
// working folder.
const std::string& plat_temp_folder();

// Removes the temporary folders that earlier runs left in the same place when they were
// killed: folders of this user named as above whose ".lock" no process holds. Links are
// never followed; a folder without a lock file is left alone. Returns how many were removed.
int plat_remove_stale_temp_folders();

// Removes the temporary folder and everything in it now (also run at normal exit).
void plat_remove_temp_folder();

// Bytes free to this user on the file system of `folder`, measured at its nearest existing
// parent when it does not exist yet; -1 when nothing along the path can be measured.
int64_t plat_free_space(const std::string& folder);
