// The driver's state, the install options and the servers: plain global records that live for
// the whole run, plus the build switches.
#pragma once

#include <string>

// The driver's state: what each pass of the event loop works on.
enum driver_step : int {
    step_choosing = 0,      // the user picks options and the destination
    step_world_chooser = 1, // the world-scenery chooser has the screen
    step_disc_pass = 2,     // installing from the disc
    step_net_pass = 3,      // installing over the internet
    step_finished = 4,      // done, failed, or quitting
};

// Where the reading of the manifest stands.
enum scan_state : int {
    scan_pending = -1, // not read yet
    scan_none = 0,     // read and refused, or there is none
    scan_done = 1,     // read and compared with the destination
};

// What the install pass did with the manifest entry it handled last (the first status line).
enum file_stat : int {
    file_deleting = 0,   // deleting a file the release no longer uses
    file_installing = 1, // downloading or copying it, then unpacking
    file_current = 2,    // skipped: the copy on disk is current and its option is requested
    file_not_wanted = 3, // skipped: its option is not requested, or the selection left it out
};

// The system a file of the release is for, numbered as in the manifest and the preferences.
enum target_os : int {
    os_every = 0, // a file for every system (manifest only)
    os_mac = 1,
    os_windows = 2,
    os_linux = 3,
};

struct stg_struct {
    scan_state dir_scan = scan_pending;
    int dest_is_SIM = 0;              // the destination already holds an installation
    // The system whose files are fetched (never os_every): the one the program runs on.
#ifdef _WIN32
    target_os download_os = os_windows;
#else
    target_os download_os = os_linux;
#endif
    driver_step step = step_choosing;
    int got_404 = 0; // a download stream failed; cleared by the next success
    int got_failed_install = 0;
    int num_servers = -1; // -1 until the server list has arrived, then 0..10
    int sel_server = 0;
    int wrl_sel[36][18] = {};  // world-scenery tiles chosen (longitude, latitude index)
    int wrl_disk[36][18] = {}; // tiles with no world scenery in the manifest
    file_stat crnt_file_stat = file_not_wanted;
    float crnt_file_rat = 0.0f;
    int use_max_cpu = 0;    // preference: never sleep in the event loop
    int rename_folder = 1;  // preference: rename the folder to the release when done
    int stream_count = 0;   // preference: 0 automatic, else the most streams at once
    int always_ask_dir = 0; // preference: ask for the destination at every start
    // Preference: every comparison reads every file, whatever the scan record holds.
    int check_every_file = 0;
};

extern stg_struct stg;

struct ins_optn_struct {
    std::string name;
    std::string desc;
    int opt_avail = 0;
    int opt_req = 0;
    float down_req = 0.0f; // kilobytes to download
    float disk_req = 0.0f; // kilobytes on disk
};

// The folders an installation of the simulator holds, by which a destination is known as one.
constexpr const char* installation_folders[5] = {"Airfoils", "Custom Scenery", "Instructions",
                                                 "Output", "Resources"};

constexpr int ins_optn_count = 7;
extern ins_optn_struct ins_optn[ins_optn_count];

constexpr int server_slots = 11; // slots 0..9 hold servers; 10 takes records past the tenth

// The release and its download servers, as the server list names them.
struct servers_struct {
    std::string install_name = "Not Yet Scanned"; // release folder name, until a list is read
    std::string server_name[server_slots];        // host, optionally host:port
    std::string server_path[server_slots];        // path of the release on that host, ends with "/"
    std::string server_desc[server_slots];        // one line shown beside the server's button
};

extern servers_struct servers;

// Build switches (CMake options); no code writes them.
extern const int dvd_install;
extern const int net_install;
extern const int get_beta;
extern const int use_first_server;
