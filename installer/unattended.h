// The installer without a window: the same driver and install passes as the window, run by a
// loop that prints instead of drawing. It fetches the server list and the manifest, compares,
// and installs or only reports (--check), then ends with an exit status.
#pragma once

#include <string>

// Exit statuses of an unattended run.
constexpr int exit_done = 0;           // installed, or already current
constexpr int exit_failed = 1;         // the reason is on standard error
constexpr int exit_usage = 2;          // a usage error, the licence not accepted
constexpr int exit_update_needed = 10; // --check: an install would fetch or delete files
constexpr int exit_stopped = 130;      // SIGINT or SIGTERM, stopped as Quit does

struct unattended_request {
    bool accept_licence = false;
    bool overwrite_modified = false; // the answer to every changed-file prompt; else keep
    bool check = false;              // compare and report only
};

// The licence as the licence screen shows it, paragraphs separated by blank lines.
std::string licence_text();

// Runs the installer without a window and returns the exit status. Needs no display: the
// video system is never started. Without the licence accepted (and no --check) it prints the
// licence and returns exit_usage before it touches anything.
int run_unattended(const unattended_request& request);
