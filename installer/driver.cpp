#include "installer/driver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "alert/hl_alert.h"
#include "driver/driver_state.h"
#include "driver/install_pass.h"
#include "driver/next.h"
#include "driver/progress_text.h"
#include "files/IO_UTILS.h"
#include "files/disc_folder.h"
#include "files/xmap.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_init.h"
#include "gui/hl_mnw.h"
#include "installer/startup.h"
#include "installer/sub_wins.h"
#include "log/hl_log.h"
#include "manifest/directory.h"
#include "manifest/file_selection.h"
#include "manifest/manifest_state.h"
#include "manifest/release_list.h"
#include "manifest/release_sig.h"
#include "manifest/release_state.h"
#include "manifest/server_list.h"
#include "manifest/sim_info.h"
#include "manifest/zip_member.h"
#include "net/down.h"
#include "net/http.h"
#include "net/net_state.h"
#include "platform/plat_files.h"
#include "platform/plat_folders.h"
#include "platform/plat_system.h"
#include "state/stg.h"

namespace {

// The disk refused the server list or the manifest: shown while nothing is compared yet.
std::string disk_fault_line;

bool g_paths_built = false;

// The disc pass or the internet pass is under way.
bool install_running() {
    return stg.step == step_disc_pass || stg.step == step_net_pass;
}

// After a failed transfer on `slot`: when the local file could not be written (a full disk, no
// access), says so on the status lines and returns 1.
bool note_disk_fault(int slot, const std::string& file) {
    const int e = http.local_error[slot];
    if (e == 0) return false;
    disk_fault_line = "I can not write " + file + " to the disk: " + error_str(e);
    return true;
}

// With the maker's key built in, the server list and the manifest are read only once the
// signature file beside each, fetched on the same slot after the file itself, has passed its
// checks; the manifest's per-file list comes third, then its flag list and that list's own
// signature file. A file that fails counts as a failed transfer of that file.
enum fetch_stage { fetch_file, fetch_sig, fetch_list, fetch_exec, fetch_exec_sig };
fetch_stage g_list_stage = fetch_file;
fetch_stage g_manifest_stage = fetch_file;
release_statement g_list_st;             // of the server list read
release_statement g_manifest_st;         // of the manifest read
std::vector<std::string> g_file_sha256s; // the manifest's per-file list, matched with it
// The manifest's flag list, matched with it: one flag per entry of the per-file list. Empty
// when the release has none (published before flag lists were): then no file is executable.
std::vector<bool> g_exec_flags;
// Why the last server's files were refused, for the status lines while no manifest is read.
std::string g_refusal_line[2];

// Why the last transfer of the server list or the manifest failed, in a sentence naming where
// and why, while neither has arrived; the status lines add when the next attempt starts.
std::string g_fetch_fault;
int g_fetch_fault_slot = 0;   // 0 the server list, 1 the manifest
std::string g_refusal_reason; // the refusal above in one sentence, for giving up

void clear_fetch_faults() {
    g_fetch_fault.clear();
    g_refusal_line[0].clear();
    g_refusal_line[1].clear();
    g_refusal_reason.clear();
}

// A failed transfer of the server list (slot 0) or the manifest (slot 1): the sentence names
// the address and the reason the slot gives.
void note_fetch_failure(int slot, const std::string& what, const std::string& where,
                        const std::string& cause) {
    clear_fetch_faults();
    g_fetch_fault = "I could not get the " + what + " from " + where + ": " + cause + ".";
    g_fetch_fault_slot = slot;
}

// Where the server list's `file` is fetched from, its port always named.
std::string server_list_url(const std::string& file) {
    const net_server s = net_parse_server(drv.fetch.server_list_host);
    const uint16_t port = s.port ? s.port : (s.tls ? 443 : 80);
    return (s.tls ? "https://" : "http://") + s.host + ":" + std::to_string(port) + "/" + file;
}

// When the failed fetch is asked again, for the status line under the reason.
std::string retry_text() {
    const retry_pace& pace =
        g_fetch_fault_slot == 0 ? drv.fetch.server_list_pace : drv.fetch.manifest_pace;
    if (http.down[g_fetch_fault_slot] != nullptr) return "I am trying again now.";
    const double left = pace.next_start() - plat_time_sec();
    const long long s = std::max(1LL, static_cast<long long>(std::ceil(left)));
    return "I will try again in " + std::to_string(s) + (s == 1 ? " second." : " seconds.");
}

bool releases_signed() {
    return !release_public_key().empty();
}

void release_checks_start() {
    g_list_stage = g_manifest_stage = fetch_file;
    clear_fetch_faults();
    static bool said = false;
    if (!releases_signed() && !said) {
        xer << "This installer has no release key built in: server lists and manifests are "
               "not verified.\n";
        said = true;
    }
}

// A file of a server's that did not pass its checks: the log says which check failed, the
// status lines that the server's files could not be verified.
void refuse_unverified(const std::string& what, const std::string& host, const std::string& why) {
    xer << "The " << what << " from " << host << " is refused: " << why << ".\n";
    clear_fetch_faults();
    g_refusal_line[0] = "I could not verify the files of the server " + host +
                        ", so I am not using them. I will try again.";
    g_refusal_line[1] = "The " + what + ": " + why + ".";
    g_refusal_reason = "I could not verify the " + what + " from " + host + ": " + why + ".";
}

// The server list's signature file, fetched after the list itself; the list is read once it
// passes.
void poll_server_list_sig(double now, const std::string& local) {
    const std::string sig = local + ".sig";
    const net_verdict r =
        http.net_check(0, drv.fetch.server_list_host, "/serverlist.txt.sig", sig, release_sig_cap);
    if (r == net_running) return;
    g_list_stage = fetch_file;
    std::string why;
    if (r == net_failed) {
        if (!note_disk_fault(0, sig))
            why = "its signature file could not be fetched (" + http.fail_cause[0] + ")";
    } else {
        disk_fault_line.clear();
        why = check_release_sig(sig, local, "serverlist.txt", release_public_key(),
                                release_clock_now(), &g_list_st);
    }
    delete_file(sig);
    if (r == net_failed || !why.empty()) {
        if (!why.empty()) refuse_unverified("server list", drv.fetch.server_list_host, why);
        delete_file(local);
        drv.fetch.server_list_pace.failed(now);
        return;
    }
    clear_fetch_faults();
    drv.fetch.server_list_pace.succeeded();
    read_server_list(local);
}

// Step 2: the server list on slot 0, retried after a pause when it fails. An answer that is
// no server list at all (a portal's page, a cut file) is a failed transfer too; only a
// well-formed list of a newer format tells the user to get a new installer.
void poll_server_list() {
    const double now = plat_time_sec();
    if (http.down[0] == nullptr && !drv.fetch.server_list_pace.may_start(now)) return;
    const std::string local = io.paths.tmp_path + "serverlist.txt";
    if (g_list_stage == fetch_sig) {
        poll_server_list_sig(now, local);
        return;
    }
    const net_verdict r = http.net_check(0, drv.fetch.server_list_host, "/serverlist.txt", local,
                                         net_server_list_cap);
    if (r == net_failed) {
        if (note_disk_fault(0, local))
            clear_fetch_faults();
        else
            note_fetch_failure(0, "list of servers", http.fail_url[0], http.fail_cause[0]);
        drv.fetch.server_list_pace.failed(now);
    }
    if (r != net_arrived) return;
    disk_fault_line.clear();
    if (header_verdict(local, 820, "SERVERS") == 0) {
        const std::string url = server_list_url("serverlist.txt");
        xer << "No server list from " << url << ": the answer is not a server list.\n";
        note_fetch_failure(0, "list of servers", url, "the answer is not a server list");
        delete_file(local);
        drv.fetch.server_list_pace.failed(now);
        return;
    }
    if (releases_signed()) {
        g_list_stage = fetch_sig;
        return;
    }
    clear_fetch_faults();
    drv.fetch.server_list_pace.succeeded();
    read_server_list(local);
}

// A failed manifest transfer: another server is drawn (the radio buttons follow), after the
// pause of the paced retries.
void manifest_failed(double now) {
    drv.fetch.manifest_pace.failed(now);
    stg.sel_server = draw_other_server(stg.num_servers, stg.sel_server);
}

std::string release_list_path() {
    return io.paths.tmp_path + release_list_name;
}

std::string release_exec_path() {
    return io.paths.tmp_path + release_exec_name;
}

// The files of a manifest transfer that has ended; the next one starts with the manifest.
void drop_manifest_files() {
    delete_file(drv.scan.net_dir_path_zip);
    if (releases_signed()) {
        delete_file(drv.scan.net_dir_path_zip + ".sig");
        delete_file(release_list_path());
        delete_file(release_exec_path());
        delete_file(io.paths.tmp_path + release_exec_sig_name);
    }
    g_manifest_stage = fetch_file;
}

// The manifest's signature file, after the manifest: it must pass, and be of the release and
// number the server list's signature names (a signed manifest of another release is refused).
std::string check_manifest_sig() {
    const std::string sig = drv.scan.net_dir_path_zip + ".sig";
    const std::string why =
        check_release_sig(sig, drv.scan.net_dir_path_zip, "directory.txt.zip", release_public_key(),
                          release_clock_now(), &g_manifest_st);
    delete_file(sig);
    if (!why.empty()) return why;
    if (g_manifest_st.release != g_list_st.release || g_manifest_st.number != g_list_st.number)
        return "it is of release \"" + g_manifest_st.release + "\" number " +
               std::to_string(g_manifest_st.number) + " where the server list names \"" +
               g_list_st.release + "\" number " + std::to_string(g_list_st.number);
    if (g_manifest_st.list_file != release_list_name)
        return "its signature covers no per-file list";
    return std::string();
}

// The flag list's signature file, after the list: it must pass, be of the manifest's release
// and number, and cover the manifest read, so that the flag list of another release, or of an
// earlier publication of this one, is refused.
std::string check_exec_sig() {
    const std::string sig = io.paths.tmp_path + release_exec_sig_name;
    release_statement st;
    const std::string why = check_release_sig(sig, release_exec_path(), release_exec_name,
                                              release_public_key(), release_clock_now(), &st);
    delete_file(sig);
    if (!why.empty()) return "its flag list: " + why;
    if (st.release != g_manifest_st.release || st.number != g_manifest_st.number)
        return "its flag list is of release \"" + st.release + "\" number " +
               std::to_string(st.number) + " where the manifest is of \"" + g_manifest_st.release +
               "\" number " + std::to_string(g_manifest_st.number);
    if (st.list_file != "directory.txt.zip" || st.list_size != g_manifest_st.size ||
        st.list_sha256 != g_manifest_st.sha256)
        return "its flag list belongs to another manifest";
    return std::string();
}

// The per-file list, after the manifest's signature: it must be the one that signature covers
// and match the manifest (unpacked at drv.scan.net_dir_path) entry by entry; so must the flag list,
// when the release has one.
std::string check_manifest_list(bool exec_listed) {
    g_exec_flags.clear();
    const std::string list = release_list_path();
    std::string why = check_signed_file(list, g_manifest_st.list_size, g_manifest_st.list_sha256);
    if (!why.empty()) return "its per-file list: " + why;
    std::string path = drv.scan.net_dir_path;
    to_os_path(path);
    xmap_class map(path);
    // A newer format is read no further here: reading it tells the user to get a new installer.
    if (!check_manifest_header(map)) return std::string();
    sim_info_struct manifest;
    read_manifest_body(map, 1, manifest);
    why = read_release_list(list, manifest, &g_file_sha256s);
    if (why.empty() && exec_listed)
        why = read_release_exec(release_exec_path(), manifest, &g_exec_flags);
    return why;
}

// True when the signed release read may not go into io.paths.dest_dir_path: one of a lower number
// is recorded there, and the user did not start the installer with --allow-downgrade.
bool downgrade_refused() {
    const int64_t installed = installed_release_number(io.paths.dest_dir_path);
    if (!releases_signed() || mfst.options.allow_downgrade || g_manifest_st.number >= installed)
        return false;
    xer << "The release " << g_manifest_st.release << " (number " << g_manifest_st.number
        << ") is older than the release " << installed << " installed in " << io.paths.dest_dir_path
        << ": refused (--allow-downgrade installs it).\n";
    g_refusal_line[0] = "The release on the servers, " + g_manifest_st.release +
                        ", is older than the one installed in this folder, so I will not "
                        "install it.";
    g_refusal_line[1] = "Start the installer with --allow-downgrade to install an older release.";
    return true;
}

// A manifest that may not be read: its files go, and another server is drawn after the pause.
// `why` (empty when already logged) names the check that failed.
void manifest_refused(double now, const std::string& server, const std::string& why) {
    if (!why.empty()) refuse_unverified("manifest", server, why);
    delete_file(drv.scan.net_dir_path);
    drop_manifest_files();
    manifest_failed(now);
}

// Step 5: the manifest of the chosen server on slot 1; with the maker's key built in, then its
// signature file, its per-file list, its flag list and the flag list's signature file, on the
// same slot.
void poll_manifest() {
    const double now = plat_time_sec();
    if (http.down[1] == nullptr && !drv.fetch.manifest_pace.may_start(now)) return;
    const std::string server = servers.server_name[stg.sel_server];
    const std::string folder = servers.server_path[stg.sel_server];
    const fetch_stage stage = g_manifest_stage;
    std::string remote = folder + "directory.txt.zip";
    std::string local = drv.scan.net_dir_path_zip;
    int64_t cap = net_manifest_cap;
    switch (stage) {
    case fetch_file:
        break;
    case fetch_sig:
        remote += ".sig";
        local += ".sig";
        cap = release_sig_cap;
        break;
    case fetch_list:
    case fetch_exec:
        // The per-file list's signed size, not a byte more: the flag list, a path per line
        // where the per-file list has two digests and the path, is never longer.
        remote = folder + (stage == fetch_list ? release_list_name : release_exec_name);
        local = stage == fetch_list ? release_list_path() : release_exec_path();
        cap = std::max<int64_t>(g_manifest_st.list_size, 1);
        break;
    case fetch_exec_sig:
        remote = folder + release_exec_sig_name;
        local = io.paths.tmp_path + release_exec_sig_name;
        cap = release_sig_cap;
        break;
    }
    const net_verdict r = http.net_check(1, server, remote, local, cap);
    // A release signed before flag lists were published has none. Only the server's answer
    // that it has no such file counts as that; any other failure is a failed transfer. A
    // mirror that hides the list gains nothing: no file is then made executable.
    const bool no_exec_list = r == net_failed && stage == fetch_exec && http.local_error[1] == 0 &&
                              (http.answer_status[1] == 404 || http.answer_status[1] == 410);
    if (r == net_failed && !no_exec_list) {
        drop_manifest_files();
        // A disk that cannot take the file is no fault of the server: it stays chosen.
        if (note_disk_fault(1, local)) {
            clear_fetch_faults();
            drv.fetch.manifest_pace.failed(now);
            return;
        }
        if (stage != fetch_file) {
            const char* what = stage == fetch_sig    ? "its signature file could not be fetched"
                               : stage == fetch_list ? "its per-file list could not be fetched"
                               : stage == fetch_exec ? "its flag list could not be fetched"
                                                     : "its flag list's signature file could not "
                                                       "be fetched";
            refuse_unverified("manifest", server,
                              std::string(what) + " (" + http.fail_cause[1] + ")");
        } else {
            note_fetch_failure(1, "release's file list", http.fail_url[1], http.fail_cause[1]);
        }
        manifest_failed(now);
    }
    if (r == net_running || (r == net_failed && !no_exec_list)) return;
    disk_fault_line.clear();
    std::string why;
    switch (stage) {
    case fetch_file:
        if (releases_signed()) {
            g_manifest_stage = fetch_sig;
            return;
        }
        break;
    case fetch_sig:
        why = check_manifest_sig();
        if (why.empty()) {
            g_manifest_stage = fetch_list;
            return;
        }
        break;
    case fetch_list:
        why = check_signed_file(release_list_path(), g_manifest_st.list_size,
                                g_manifest_st.list_sha256);
        if (why.empty()) {
            g_manifest_stage = fetch_exec;
            return;
        }
        why = "its per-file list: " + why;
        break;
    case fetch_exec:
        if (!no_exec_list) {
            g_manifest_stage = fetch_exec_sig;
            return;
        }
        delete_file(local); // the server's error page
        break;
    case fetch_exec_sig:
        why = check_exec_sig();
        break;
    }
    if (!why.empty()) {
        manifest_refused(now, server, why);
        return;
    }
    const bool signed_release = stage != fetch_file;
    // A small zip may inflate to far more than was downloaded: the manifest unpacks to no more
    // than its download may be.
    zip_expect manifest_expect;
    manifest_expect.max_bytes = static_cast<uint64_t>(net_manifest_cap);
    const int e =
        zip_to_file_checked(drv.scan.net_dir_path_zip, drv.scan.net_dir_path, manifest_expect);
    delete_file(drv.scan.net_dir_path_zip);
    if (e == zip_err_too_large) {
        xer << "The manifest from " << server << " unpacks to more than "
            << (net_manifest_cap >> 20) << " MiB: refused.\n";
        manifest_refused(now, server, "");
        return;
    }
    if (e != 0 || header_verdict(drv.scan.net_dir_path, 810, "INSTALLER") == 0) {
        xer << "The manifest from " << server << " is damaged or not a manifest.\n";
        manifest_refused(now, server, "");
        note_fetch_failure(1, "release's file list", server + remote,
                           "it is damaged or not a manifest");
        return;
    }
    if (signed_release) {
        why = check_manifest_list(!no_exec_list);
        if (!why.empty() || downgrade_refused()) {
            manifest_refused(now, server, why);
            return;
        }
        if (no_exec_list)
            xer << "The release " << g_manifest_st.release << " from " << server
                << " has no signed flag list (" << release_exec_name
                << "): its files are installed without execute bits.\n";
    }
    drop_manifest_files();
    clear_fetch_faults();
    drv.fetch.manifest_pace.succeeded();
    drv.scan.scan_net = 1;
}

// Reads the manifest fetched; a signed release's files get their SHA-256 from the per-file
// list matched with it, before any install pass.
scan_state read_net_manifest() {
    if (!read_directory(drv.scan.net_dir_path, 1)) return scan_none;
    if (releases_signed() && (!apply_release_list(g_file_sha256s, sim_info) ||
                              !apply_release_exec(g_exec_flags, sim_info))) {
        xer << "The per-file list or the flag list does not match the manifest read.\n";
        return scan_none;
    }
    return scan_done;
}

// After an install of a signed release, the folder keeps its number (see downgrade_refused).
void note_release_installed() {
    if (!releases_signed() || stg.got_failed_install || g_manifest_st.number < 1) return;
    if (const int e = record_installed_release(io.paths.dest_dir_path, g_manifest_st.number,
                                               g_manifest_st.release);
        e != 0)
        xer << "The installed release could not be recorded in " << io.paths.dest_dir_path << ": "
            << error_str(e) << "\n";
}

// A manifest copy the driver downloaded earlier, which a new destination can be compared with;
// not when the new destination holds a newer signed release (fetched again, it is refused).
bool have_net_manifest() {
    int64_t size = 0;
    std::string path = drv.scan.net_dir_path;
    to_os_path(path);
    return plat_file_size(path.c_str(), &size) == 0 && size > 0 && !downgrade_refused();
}

std::string status_of_manifest_transfer() {
    const std::string lead =
        "I am checking the net for the latest version of Corvale right now, and I am ";
    const down_class* d = http.down[1];
    if (d != nullptr && d->mIncomingLength == -1) return lead + "connecting to the server....";
    int p = 0;
    if (d != nullptr && d->mIncomingLength > 0)
        p = static_cast<int>(static_cast<double>(d->mReceivedPayload) * 100.0 /
                             static_cast<double>(d->mIncomingLength));
    return lead + std::to_string(p) + "% done checking.";
}

// How long an install takes and the longest time between two of its drawn frames, for the
// log: the window must stay alive while archives arrive and are unpacked.
struct install_timing {
    double start = 0.0;
    double last_frame = 0.0;
    double longest_frame = 0.0;
    long long frames = 0;
    long long slow_frames = 0; // more than slow_frame_s after the one before
    static constexpr double slow_frame_s = 0.050;

    void begin(double now) {
        start = last_frame = now, longest_frame = 0.0, frames = 0, slow_frames = 0;
    }
    void frame(double now) {
        longest_frame = std::max(longest_frame, now - last_frame);
        slow_frames += now - last_frame > slow_frame_s;
        last_frame = now;
        ++frames;
    }
    void log_end(double now) const {
        xer << "Install finished (" << (stg.got_failed_install ? "failed" : "complete") << ") in "
            << static_cast<long long>((now - start) * 1000.0) << " ms, " << frames
            << " frames, longest frame " << static_cast<long long>(longest_frame * 1000.0)
            << " ms, " << slow_frames << " over 50 ms\n";
    }
};
install_timing g_timing;

constexpr double drawn_pass_read_s = 0.004;

void set_line(int i, const std::string& text, int colour = col_text) {
    drv.shown.status_line[i] = text;
    drv.shown.status_col[i] = colour;
}

void choosing_lines() {
    drv.totals.totl_inst_rat = 0.0f;
    drv.totals.tot_down_req = 0.0f;
    drv.totals.tot_disk_req = 0.0f;
    for (const ins_optn_struct& o : ins_optn) {
        if (!o.opt_req) continue;
        drv.totals.tot_down_req += o.down_req;
        drv.totals.tot_disk_req += o.disk_req;
    }
    drv.totals.tot_availabl = -1.0f;
    const int64_t free_bytes = plat_free_space(io.paths.dest_dir_path);
    if (free_bytes >= 0)
        drv.totals.tot_availabl = static_cast<float>(static_cast<double>(free_bytes) * 0.001);
    set_size_str(drv.totals.tot_down_req, &drv.totals.tot_down_req_str);
    set_size_str(drv.totals.tot_disk_req, &drv.totals.tot_disk_req_str);
    set_size_str(drv.totals.tot_availabl, &drv.totals.tot_availabl_str);
    set_line(0, "You are about to install " + drv.totals.tot_disk_req_str + " of files to get " +
                    servers.install_name + ".");
    if (drv.totals.tot_disk_req > 0.0f && drv.totals.tot_availabl > 0.0f) {
        set_line(1, "You have " + drv.totals.tot_availabl_str +
                        " of drive space available for the selected directory.");
        if (drv.totals.tot_availabl > drv.totals.tot_disk_req) {
            drv.totals.disk_space_avail = 1;
            set_line(2, "You may install at will.", col_success);
        } else {
            drv.totals.disk_space_avail = 0;
            set_line(2, "You don't have enough disk space to install this!", col_warning);
        }
    }
    // Told where the user looks before installing, not only in the log: a build without the
    // maker's key takes whatever a mirror, or anything between it and us, sends.
    if (!releases_signed() && drv.totals.disk_space_avail && stg.dir_scan == scan_done) {
        const std::string unverified = "this installer has no release key built in, so it can "
                                       "not verify the files it fetches.";
        if (drv.shown.status_line[2].empty())
            set_line(2, "Note: " + unverified, col_warning);
        else
            set_line(2, "You may install at will, but " + unverified, col_warning);
    }
}

void progress_lines() {
    const install_figures f = driver_figures();
    std::string name = drv.file.crnt_file_name;
    switch (stg.crnt_file_stat) {
    case file_deleting:
        set_line(0, "Deleting " + name + " because that file is no longer needed!");
        break;
    case file_installing:
        if (f.disc)
            set_line(0, "Reading and installing file " + name + ".");
        else
            set_line(0, "Downloading and installing " + name + ", currently " +
                            std::to_string(static_cast<int>(stg.crnt_file_rat * 100.0f)) +
                            "% done with that file.");
        break;
    case file_current:
        set_line(0, "Browsing through file " + name +
                        ", but not installing it because you already have this file.");
        break;
    default:
        set_line(0, "Browsing through file " + name +
                        ", but not installing it because you don't need this file.");
        break;
    }
    std::string done;
    set_size_str_in(f.done_kb, drv.totals.tot_disk_req, &done);
    const std::string kind = f.disc ? "DVD" : "internet";
    set_line(1, percent_text(f.ratio) + "% done with the " + kind + " install, having installed " +
                    done + " of " + drv.totals.tot_disk_req_str + " for the " + kind + " install.");
    if (f.timed) {
        std::string line = time_left_text(f.left_sec);
        if (f.disc)
            line += " left in the install, installing at " +
                    std::to_string(static_cast<long long>(f.rate_kb)) + " kilobytes/second.";
        else
            line += " left in the install, downloading at " +
                    std::to_string(static_cast<long long>(f.rate_kb)) + " kilobytes/second with " +
                    std::to_string(next.active_streams()) + " simultaneous download streams.";
        set_line(2, line);
    }
}

// Two turns over the streams: an entry that ends in the first is followed by the next in the
// second. The network is read until `read_until` (plat_time_sec clock) at most.
void advance_install(double read_until) {
    netio.timing.poll_deadline = read_until;
    for (int turn = 0; turn < 2; ++turn) {
        if (stg.step == step_disc_pass && grab_files(0)) {
            stg.step = step_net_pass;
            reset_streams();
        }
        if (stg.step == step_net_pass && grab_files(1)) {
            stg.step = step_finished;
            reset_streams();
            note_release_installed();
            g_timing.log_end(plat_time_sec());
        }
    }
    netio.timing.poll_deadline = 0.0;
}

void install_passes(const driver_pass& pass) {
    const double now = plat_time_sec();
    g_timing.frame(now);
    // The passes between frames do most of the reading: this one keeps to a few milliseconds.
    advance_install(now + drawn_pass_read_s);
    if (install_running()) {
        const float ratio =
            drv.totals.tot_disk_req > 0.0f ? next.totl_disk / drv.totals.tot_disk_req : 0.0f;
        if (stg.step == step_disc_pass) {
            drv.totals.totl_inst_rat = std::clamp(ratio, 0.0f, 1.0f);
        } else {
            const float k = pass.period * 5.0f;
            drv.totals.totl_inst_rat =
                std::clamp(k * ratio + drv.totals.totl_inst_rat * (1.0f - k), 0.0f, 1.0f);
        }
        progress_lines();
    }
}

void finished_lines() {
    if (stg.got_failed_install) {
        set_line(0, "The installation was not completed because an error occurred.", col_error);
        set_line(1, "Corvale is not fully installed or updated and may not run correctly.",
                 col_error);
        set_line(2,
                 "Please try a different server, hard drive, or directory, or contact Customer "
                 "Support for help with this problem.",
                 col_error);
    } else {
        set_line(0, "INSTALLATION COMPLETE!");
    }
}

} // namespace

// The status message of option row r: its text and colour; empty text for none.
std::string driver_row_message(int r, int* colour) {
    const ins_optn_struct& o = ins_optn[r];
    *colour = col_text;
    const std::string site = maker_web_host();
    if (r <= 4) {
        if (next.dir_done) {
            *colour = col_success;
            return "INSTALLATION COMPLETE!";
        }
        if (o.opt_avail && stg.step != step_disc_pass)
            return "NOT INSTALLED in the selected directory!";
        if (o.opt_avail && stg.step == step_disc_pass) return "OK I am installing this now...";
        if (stg.dir_scan == scan_pending)
            return "I am looking for an Corvale 8.16 or later DVD now...";
        if (stg.dir_scan == scan_none) {
            *colour = col_warning;
            return "I need an Corvale 8.16 or later DVD to install this from the DVD! Buy it at " +
                   site + "!";
        }
        return std::string();
    }
    if (stg.num_servers == -1 && !g_fetch_fault.empty()) {
        *colour = col_warning;
        return "I have not found the servers yet: the lines below say why.";
    }
    if (stg.num_servers == -1) return "Looking for servers... you need internet for this...";
    if (stg.num_servers == 0) {
        *colour = col_warning;
        return "I could not find any servers to get Corvale from!";
    }
    if (next.dir_done) {
        *colour = col_success;
        return "INSTALLATION COMPLETE!";
    }
    if (o.opt_avail && stg.step != step_net_pass && stg.dest_is_SIM)
        return "You have selected an earlier version of Corvale in the DESTINATION field below, "
               "so I will update that installation  by just grabbing new updated files!";
    if (o.opt_avail && stg.step != step_net_pass)
        return "To make the download a LOT faster, if you have an earlier version of Corvale 8.00 "
               "on your hard drive, choose that with the DESTINATION button below, and I will "
               "UPDATE THAT FOLDER!";
    if (o.opt_avail && stg.step == step_net_pass) return "OK I am installing this now...";
    if (stg.dir_scan == scan_pending) return status_of_manifest_transfer();
    if (stg.dir_scan == scan_none) {
        *colour = col_warning;
        return "I can not find a version of Corvale on the net! Grab a new installer from " + site +
               ", or check net service!";
    }
    return std::string();
}

void driver_start_values() {
    stg.step = step_choosing;
    stg.got_404 = 0;
    stg.got_failed_install = 0;
    stg.num_servers = -1;
    stg.sel_server = 0;
    stg.dir_scan = scan_pending;
    stg.crnt_file_stat = file_not_wanted;
    stg.crnt_file_rat = 0.0f;
    stg.use_max_cpu = 0;
    stg.rename_folder = 1;
    stg.always_ask_dir = 0;
    stg.stream_count = 0;
    // The files fetched are those of the system the installer runs on.
    stg.download_os = os_linux;
    for (ins_optn_struct& o : ins_optn) {
        o.opt_avail = 0;
        o.opt_req = 0;
        o.down_req = 0.0f;
        o.disk_req = 0.0f;
    }
    servers.install_name = "Not Yet Scanned";
    drv.totals.totl_inst_rat = 0.0f;
    drv.totals.disk_space_avail = 1;
    drv.shown.wrl_i = 8;
    drv.scan.scan_dvd = drv.scan.scan_net = 0;
    g_paths_built = false;
    drv.fetch.server_list_pace.succeeded();
    drv.fetch.manifest_pace.succeeded();
    clear_download_faults();
    release_checks_start();
}

void driver_fetch(const driver_pass& pass) {
    // The server list, fetched until it has arrived.
    if (net_install && stg.num_servers == -1) poll_server_list();

    // The manifest paths, once.
    if (!g_paths_built) {
        drv.scan.dvd_dir_path = dvd_zip_folder(io.paths.dvd_path) + "directory.txt";
        drv.scan.net_dir_path_zip = io.paths.tmp_path + "directory.txt.zip";
        drv.scan.net_dir_path = io.paths.tmp_path + "directory.txt";
        g_paths_built = true;
    }

    // The manifests: until one is compared, the disc's is read on a tick and the internet one
    // fetched once the servers are known; a manifest that arrived is compared in this pass.
    if (dvd_install && stg.dir_scan == scan_pending && pass.second_tick) drv.scan.scan_dvd = 1;
    if (net_install && stg.num_servers > 0 && stg.dir_scan == scan_pending) poll_manifest();
    if (drv.scan.scan_dvd) {
        stg.dir_scan = read_directory(drv.scan.dvd_dir_path, 0) ? scan_done : scan_none;
        drv.scan.scan_dvd = 0;
    }
    if (drv.scan.scan_net) {
        stg.dir_scan = read_net_manifest();
        drv.scan.scan_net = 0;
    }
}

double driver_next_due() {
    constexpr double never = 1e30;
    if (install_running() || drv.scan.scan_dvd || drv.scan.scan_net) return 0.0;
    if (dvd_install && stg.dir_scan == scan_pending) return 0.0; // looked for on a tick
    int slot = -1;
    if (net_install && stg.num_servers == -1)
        slot = 0;
    else if (net_install && stg.num_servers > 0 && stg.dir_scan == scan_pending)
        slot = 1;
    const double now = plat_time_sec();
    // A paced retry: due when it may start, and each time the countdown of retry_text, the
    // whole seconds left rounded up, changes.
    auto countdown = [now](int s) {
        const retry_pace& pace = s == 0 ? drv.fetch.server_list_pace : drv.fetch.manifest_pace;
        if (http.down[s] != nullptr) return 0.0;
        const double start = pace.next_start();
        if (start <= now) return 0.0;
        return start - (std::ceil(start - now) - 1.0);
    };
    double due = slot < 0 ? never : countdown(slot);
    if (!g_fetch_fault.empty() && stg.dir_scan == scan_pending)
        due = std::min(due, countdown(g_fetch_fault_slot));
    return due;
}

bool driver_rows(int* first, int* last) {
    if (dvd_install) {
        *first = 0;
        *last = 4;
    } else if (net_install) {
        *first = *last = 5;
    } else {
        __MACIBM_alert(0, "Trying to build a VAD net install!",
                       "I am not geared for that with access paths and stuff!", "", "", alert_fatal,
                       "main", __LINE__);
        return false;
    }
    if (*first == *last) ins_optn[*first].opt_req = 1;
    return true;
}

void driver_settle_row(int r) {
    ins_optn_struct& o = ins_optn[r];
    if (r == 6 || !o.opt_avail) o.opt_req = 0;
}

bool driver_may_install() {
    bool any_requested = false;
    for (const ins_optn_struct& o : ins_optn)
        any_requested = any_requested || o.opt_req;
    return drv.totals.disk_space_avail && !install_running() && any_requested;
}

// The licence and the prompts come first: a declined licence or a cancelled prompt leaves
// the destination exactly as it was. Only then are folders made and the simulator's own
// preference files deleted.
void driver_start_install() {
    reset_streams();
    stg.got_failed_install = 0;
    if (!handle_EULA()) return;
    if (!choose_files()) return;
    const int e = make_dirs();
    if (e != 0) {
        __MACIBM_alert(0,
                       "I am unable to install or update Corvale.  An error occurred while "
                       "creating new folders.",
                       "Error: " + error_str(e), "Install Location: " + io.paths.dest_dir_path,
                       "Make sure you are installing to a directory that you have access to.",
                       alert_logged, "main", __LINE__);
        return;
    }
    stg.step = step_disc_pass;
    g_timing.begin(plat_time_sec());
}

void driver_new_dest() {
    reset_streams();
    stg.got_failed_install = 0;
    stg.step = step_choosing;
    drv.scan.scan_dvd = dvd_install;
    // Compare the new folder with the manifest already fetched; without one yet, the transfer
    // under way will bring it (reading a missing copy would end the program).
    drv.scan.scan_net = net_install && have_net_manifest();
}

void driver_quit() {
    reset_streams();
    stg.step = step_finished;
    core.app_done = 1;
}

void driver_work(const driver_pass& pass) {
    // The step's work and the status lines; a fault line outranks the step's own first line.
    for (int i = 0; i < 3; ++i)
        set_line(i, "");
    if (stg.step == step_choosing)
        choosing_lines();
    else if (install_running())
        install_passes(pass);
    if (stg.step == step_finished) finished_lines();
    if (!disk_fault_line.empty() && stg.dir_scan == scan_pending)
        set_line(0, disk_fault_line, col_error);
    if (!g_fetch_fault.empty() && stg.dir_scan == scan_pending) {
        set_line(0, g_fetch_fault, col_error);
        set_line(1, retry_text(), col_error);
        set_line(2, "");
    }
    if (!g_refusal_line[0].empty() && stg.dir_scan == scan_pending) {
        set_line(0, g_refusal_line[0], col_error);
        set_line(1, g_refusal_line[1], col_error);
    }
    if (!drv.file.archive_fault_line.empty() && !stg.got_404 && install_running())
        set_line(0, drv.file.archive_fault_line, col_warning);
    if (stg.got_404) {
        set_line(0, "I can NOT download the file '" + drv.file.crnt_file_path + "'!", col_error);
        set_line(1,
                 "Your internet connection may not be working, or the server could be undergoing "
                 "maintenance or an upgrade right now.",
                 col_error);
        set_line(2,
                 "Download a new installer from " + std::string(maker_web_host()) +
                     " and try again later.",
                 col_error);
    }
}

void driver_quiet_work(double next_frame) {
    if (!install_running()) return;
    advance_install(next_frame);
    // The install ended in this pass: the status lines say so at once, as after a drawn one.
    if (!install_running()) driver_work(driver_pass{});
}

bool driver_installing() {
    return install_running();
}

install_figures driver_figures() {
    install_figures f;
    f.disc = stg.step == step_disc_pass;
    f.ratio = drv.totals.totl_inst_rat;
    f.done_kb = next.totl_disk;
    f.total_kb = drv.totals.tot_disk_req;
    if (drv.totals.totl_inst_rat > 0.01f) {
        f.timed = true;
        const float e = std::max(next_clock() - next.star_time, 1.0f);
        if (f.disc) {
            f.rate_kb = next.totl_disk / e;
            f.left_sec = std::max(drv.totals.tot_disk_req - next.totl_disk, 0.0f) / f.rate_kb;
        } else {
            f.rate_kb = (next.file_down + next.comp_down) / e;
            f.left_sec =
                std::max(drv.totals.tot_down_req - (next.file_down + next.comp_down), 0.0f) /
                f.rate_kb;
        }
    }
    return f;
}

std::string driver_fetch_fault() {
    return g_fetch_fault.empty() ? g_refusal_reason : g_fetch_fault;
}

install_plan driver_plan() {
    install_plan p;
    for (const file_history_struct& entry : sim_info.files) {
        const file_version_struct& v = entry.versions.back();
        if (v.want_to_grab_it) {
            p.fetch_down_kb += v.down_size;
            p.fetch_disk_kb += v.disk_size;
            p.fetch.push_back(dest_relative(v.path));
        } else if (v.want_to_nuke_it && v.sig_have != "NONE") {
            // A dropped file that is not there is marked too; deleting it changes nothing.
            p.remove.push_back(dest_relative(v.path));
        }
    }
    return p;
}
