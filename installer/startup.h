// The program's entry and start-up: the command line, the single-instance rule, the start
// values, the destination folder (its default, its check, the user's choice), the option rows
// and the log lines written at start; then the event loop until core.app_done.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/plat_process.h" // user_lock

// What the command line asked for.
struct launch_options {
    // --server-list as the server-list host form ("host[:port]", "https://host[:port]"),
    // whatever form of it was given; empty for the built-in host.
    std::string server_list;
    std::string proxy; // --proxy HOST:PORT, empty for the environment's or preferences'
    std::string dest;  // --dest DIR, empty to keep the remembered folder
    std::string dvd;   // --dvd DIR: the folder standing for the product disc
    // --allow-downgrade: a signed release older than the one installed may install.
    bool allow_downgrade = false;
    bool verify = false; // --verify: read every file, whatever the scan record holds
    std::string ca_file; // --ca-file FILE: a CA trusted beside the system's, for HTTPS
    bool help = false;
    bool version = false;
    // --unattended, --accept-licence, --check, --modified keep|overwrite (empty: keep)
    bool unattended = false, accept_licence = false, check = false;
    std::string modified;
    std::string error; // a usage error, empty when the line was understood
};

// One option of the command line: its spellings, the field of launch_options it fills, how its
// value is checked, and its lines in --help.
struct launch_option {
    const char* name;  // "--dest"
    const char* alias; // another spelling ("-h"), or nullptr
    const char* value; // what the value is called in --help ("DIR"); nullptr for a switch
    bool joined;       // the value may also be given as "--name=VALUE"
    std::string launch_options::*text; // where the value goes (options with a value)
    bool launch_options::*flag;        // what is set to true (switches)
    // Run on a value that is not empty once the whole line is read; may rewrite it. Empty, or
    // why the value is refused (the usage error is the name, a space and this); nullptr: none.
    std::string (*check)(std::string* value);
    const char* help; // the text beside the option in --help; "\n" begins a further line
};
// Every option, in the order of --help.
std::span<const launch_option> launch_option_table();

// Reads the command line with launch_option_table(): "--name VALUE" (and "--name=VALUE" where
// joined is set), then the values' checks in table order; the first fault is the usage error.
launch_options parse_launch_options(const std::vector<std::string>& args);
// --help: every option of launch_option_table(), its value named, its help beside it.
std::string usage_text();

// The server-list host form of a --server-list value: "host", "host:port", "[v6]:port", or an
// http:// or https:// URL of such a host, with or without "/" or "/serverlist.txt" after it,
// becomes "host[:port]" (http) or "https://host[:port]". Empty, with `why`, for anything else.
std::string server_list_host_of(const std::string& text, std::string* why);
std::string version_text();

// Applies the options that replace built-in values (server-list host, DVD folder). The
// destination is applied by WinMain after the preferences are read.
void apply_launch_options(const launch_options& options);

// Sets this run's proxy (netio.proxy.run) from --proxy (`option`, already checked) and the
// variables http_proxy, https_proxy (or HTTPS_PROXY) and no_proxy (or NO_PROXY): the option
// outranks the variables, which outrank the preferences. Returns a line for every variable
// that is ignored because it cannot be read, saying why. The upper-case HTTP_PROXY is not
// read: a web server's CGI sets it from a request's "Proxy:" field.
std::vector<std::string> set_run_proxy(const std::string& option);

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

// Our installations one level below the folder check_dest_path examines for `path`, when that
// folder holds none itself: its sub-folders that hold an installation and a record this
// installer keeps in one (".corvale-scan" or ".corvale-release"), sorted, each with a trailing
// separator. Empty when the folder itself is an installation.
std::vector<std::string> installations_below(const std::string& path);

// Asks for a folder; 1 (and the path checked) when one was chosen, 0 when cancelled.
int pick_dest_path(std::string* path);

// Finds the product disc among mounted media (a folder holding "zip files/directory.txt",
// the folder's name in any case); empty when none is found.
std::string locate_dvd();
