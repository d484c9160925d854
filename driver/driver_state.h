// The driver's state between passes, one record by section: what the install passes (driver/)
// and the driver and its faces (installer/) keep for the whole run. The release and its
// servers, which the manifest code reads too, are the record `servers` (state/stg.h).
#pragma once

#include <string>
#include <vector>

#include "driver/retry_pace.h"
#include "gui/HL_GRAPH.h" // col_text

struct driver_state {
    // Overall progress and the totals of the options requested (kilobytes).
    struct {
        float totl_inst_rat = 0.0f;
        float tot_down_req = 0.0f, tot_disk_req = 0.0f, tot_availabl = 0.0f;
        std::string tot_down_req_str, tot_disk_req_str, tot_availabl_str;
        int disk_space_avail = 1; // 1 while the chosen options fit on the disk
    } totals;

    // The manifests: 1 asks for the disc's or the internet one to be read in this pass; where
    // each lies (the internet one arrives zipped).
    struct {
        int scan_dvd = 0, scan_net = 0;
        std::string dvd_dir_path, net_dir_path_zip, net_dir_path;
    } scan;

    // Fetching the server list and the manifest.
    struct {
        // Host (optionally host:port) that serves /serverlist.txt; the built-in one at start.
        std::string server_list_host;
        // Pauses before a failed server-list or manifest transfer is started again.
        retry_pace server_list_pace;
        retry_pace manifest_pace;
    } fetch;

    // The archive the install passes work on.
    struct {
        // Name and full source path of the archive the latest stream works on.
        std::string crnt_file_name;
        std::string crnt_file_path;
        // Set when an archive arrived damaged or wrong and is being fetched again; cleared
        // when the next archive installs. Shown in the status lines.
        std::string archive_fault_line;
    } file;

    // What the faces show.
    struct {
        // The three status lines of the last pass and their colours (tests read them).
        std::string status_line[3];
        int status_col[3] = {col_text, col_text, col_text};
        int wrl_i = 8; // animation frame of the internet option's icon (8..23)
    } shown;

    // What the start of the run settled.
    struct {
        // The destination given with --dest, applied after the preferences are read.
        std::string launch_dest;
        // What installer_setup found below the destination it was given
        // (installations_below): one is updated in its place; more than one leaves the
        // destination as check_dest_path has it, for the face to refuse or show.
        std::vector<std::string> dest_found_below;
        int agreed = 0; // the licence was accepted in this run
    } launch;
};

extern driver_state drv;
