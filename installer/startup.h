// The program's entry and start-up: the command line, the single-instance rule, the start
// values, the destination folder (its default, its check, the user's choice), the option rows
// and the log lines written at start; then the event loop until app_done.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_process.h" // user_lock

// What the command line asked for.
struct launch_options {
    std::string server_list; // --server-list HOST[:PORT], empty for the built-in host
    std::string dest;        // --dest DIR, empty to keep the remembered folder
    std::string dvd;         // --dvd DIR: the folder standing for the product disc
    // --allow-downgrade: a signed release older than the one installed may install.
    bool allow_downgrade = false;
    bool verify = false;     // --verify: read every file, whatever the scan record holds
    std::string ca_file;     // --ca-file FILE: a CA trusted beside the system's, for HTTPS
    bool help = false;
    bool version = false;
    // --unattended, --accept-licence, --check, --modified keep|overwrite (empty: keep)
    bool unattended = false, accept_licence = false, check = false;
    std::string modified;
    std::string error; // a usage error, empty when the line was understood
};
launch_options parse_launch_options(const std::vector<std::string>& args);
std::string usage_text();
std::string version_text();

// Applies the options that replace built-in values (server-list host, DVD folder). The
// destination is applied by WinMain after the preferences are read.
void apply_launch_options(const launch_options& options);

// Takes the per-user instance lock: held; busy when another installer of this user holds it;
// failed when it cannot be taken at all, which is said on standard error (the program then
// does not run: it could not keep a second installer out).
user_lock take_instance_lock();

// Everything WinMain does before the event loop: the window, the start values, the
// preferences, the destination, the option rows.
void installer_init();

// The part of installer_init that needs no window, shared with the unattended run: the log
// lines, the temporary folder, the start values, the preferences, the destination (from
// --dest or the preferences, checked) and the option rows.
void installer_setup();

// The entry: returns 0. `previous` non-null (another instance runs) returns at once.
int WinMain(void* instance, void* previous, const char* command_line, int show);

// Normalises a chosen folder and decides where the install goes: the folder itself when it
// holds an installation, else its sub-folder "Corvale" (a folder that does not exist yet is
// replaced by its parent first). Sets dest_is_SIM and dir_scan = scan_pending.
void check_dest_path(std::string* path);

// Asks for a folder; 1 (and the path checked) when one was chosen, 0 when cancelled.
int pick_dest_path(std::string* path);

// Finds the product disc among mounted media (a folder holding "zip files/directory.txt",
// the folder's name in any case); empty when none is found.
std::string locate_dvd();

// The destination given with --dest, applied after the preferences are read.
extern std::string launch_dest;
