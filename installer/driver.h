// The installer's driver: what a pass decides, apart from what it draws. Each pass fetches
// the server list and the manifest until they arrive, compares the release with the
// destination, starts an install when asked, and moves the install passes on by one small
// step, keeping the counters and the status lines. The window (APP_update, main_screen.cpp)
// and the unattended run (unattended.cpp) are two faces of it: they draw or print, and call
// these functions for every decision.
#pragma once

#include <string>
#include <vector>

// Start values of the driver state and the option rows (titles included).
void driver_start_values();

// The clock of one pass, as the face that runs the driver keeps it.
struct driver_pass {
    float period = 0.02f;     // smoothed seconds between passes: the progress smoothing
    bool second_tick = false; // once a second: the disc's manifest is looked for on it
};

// The server list and then the manifest, one poll each until they have arrived; a manifest
// that arrived is compared with the destination in this pass.
void driver_fetch(const driver_pass& pass);

// When the driver next needs a pass with nobody touching the window (plat_time_sec clock): 0
// while something it polls is in flight (a transfer, a comparison, an install), the next change
// of a retry countdown on the status lines, or a time far ahead when it only waits for a click.
double driver_next_due();

// The option rows this build offers: the disc's (0..4), or the internet one (5) alone and
// always asked for. false, after the fatal alert, for a build that has neither.
bool driver_rows(int* first, int* last);

// A row the comparison found nothing for cannot be asked for.
void driver_settle_row(int r);

// true when an install may start: room on the disk, no pass running, an option asked for.
bool driver_may_install();

// Install: the licence, the changed-file prompts, the folders, then the disc pass. A declined
// licence or a cancelled prompt leaves the destination as it was and the step unchanged; a
// folder that cannot be made raises a logged alert.
void driver_start_install();

// A new destination was chosen: any pass stops and the folder is compared again.
void driver_new_dest();

// Quit: waits for the unpacking jobs (every file whole or absent), ends the pass and the run.
void driver_quit();

// The step's work (the sizes and the disk space while choosing, two turns of the install
// passes while one runs) and the three status lines.
void driver_work(const driver_pass& pass);

// A pass that draws nothing: only the install's transfers and unpacking move on, reading
// from the network until `next_frame` (plat_time_sec clock) at most.
void driver_quiet_work(double next_frame);

// The disc pass or the internet pass is under way.
bool driver_installing();

// Why the server list or the manifest could not be had, in one sentence naming where and why
// ("I could not get the list of servers from http://host:port/serverlist.txt: the connection
// to the server was refused."), while neither has arrived; empty when nothing failed.
std::string driver_fetch_fault();

// The status message of option row r and its colour; empty text for none.
std::string driver_row_message(int r, int* colour);

// Where the running install stands (kilobytes of 1000 bytes, seconds).
struct install_figures {
    bool disc = false;  // the disc pass (rates count what is written, not downloaded)
    float ratio = 0.0f; // overall, 0..1, smoothed as the progress bar shows it
    float done_kb = 0.0f;
    float total_kb = 0.0f;
    bool timed = false;   // rate and time left are known (past the first percent)
    float rate_kb = 0.0f; // per second
    float left_sec = 0.0f;
};
install_figures driver_figures();

// What the choices made (choose_files) fetch, and delete of what is there: paths below the
// destination.
struct install_plan {
    std::vector<std::string> fetch, remove;
    float fetch_down_kb = 0.0f, fetch_disk_kb = 0.0f;
};
install_plan driver_plan();
