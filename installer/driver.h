// The installer's driver: APP_update draws the whole main screen each pass and moves the
// install or update on by one small step (one poll per transfer, one reading of the
// manifest, or two turns of the install pass).
#pragma once

#include <string>

#include "installer/retry_pace.h"

// Overall progress and the totals of the options requested (kilobytes).
extern float totl_inst_rat;
extern float tot_down_req, tot_disk_req, tot_availabl;
extern std::string tot_down_req_str, tot_disk_req_str, tot_availabl_str;
extern int disk_space_avail; // 1 while the chosen options fit on the disk
extern int wrl_i;            // animation frame of the internet option's icon (8..23)
extern int scan_dvd, scan_net;
extern std::string dvd_dir_path, net_dir_path_zip, net_dir_path;

// Host (optionally host:port) that serves /serverlist.txt.
extern std::string server_list_host;

// Pauses before a failed server-list or manifest transfer is started again.
extern retry_pace server_list_pace;
extern retry_pace manifest_pace;

// The three status lines of the last pass and their colours (tests read them).
extern std::string status_line[3];
extern int status_col[3];

// Start values of the driver state and the option rows (titles included).
void driver_start_values();

void APP_update();
