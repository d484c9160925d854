#include "driver/install_pass.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "alert/hl_alert.h"
#include "driver/chunk_update.h"
#include "driver/driver_state.h"
#include "driver/next.h"
#include "driver/unpack_jobs.h"
#include "files/IO_UTILS.h"
#include "files/disc_folder.h"
#include "files/md5.h"
#include "log/hl_log.h"
#include "manifest/directory.h"
#include "manifest/file_selection.h"
#include "manifest/manifest_state.h"
#include "manifest/release_folder.h"
#include "manifest/scan_record.h"
#include "manifest/server_list.h"
#include "manifest/sim_info.h"
#include "manifest/zip_member.h"
#include "net/down.h"
#include "net/http.h"
#include "net/net_state.h"
#include "platform/plat_errors.h"
#include "platform/plat_files.h" // our own folder and files, never through a link
#include "platform/plat_system.h"
#include "state/stg.h"

#include <unzip.h> // UNZ_CRCERROR, which the unpacking passes on

namespace {

// The entries whose archive failed, by entry. An entry leaves when its file is installed.
std::map<int, download_fault> g_faults;

int archive_fault_entry = -1; // the entry drv.file.archive_fault_line is about

// Folder creation counts as done when the folder is there already.
bool made(int e) {
    return e == 0 || e == folder_err_exists_win || e == plat_err_exists;
}

// What a stream's turn did with its entry. `unpacking`: the archive is with a background job
// and the stream may take its next entry; the job's end decides the entry's fate.
enum class turn { running, finished, unpacking, failed };

int g_first_stream = 0;

std::string last_component(const std::string& path) {
    size_t k = path.find_last_of(":/\\");
    return k == std::string::npos ? path : path.substr(k + 1);
}

// Records the destination's folders above a deleted file, deepest first, as long as they lie
// below the destination folder.
void record_deleted_folders(const std::string& dest) {
    std::string folder = dest;
    for (;;) {
        if (!folder.empty() && folder.back() == plat_sep) folder.pop_back();
        size_t k = folder.find_last_of(plat_sep);
        if (k == std::string::npos) return;
        folder.resize(k + 1);
        if (folder.size() <= io.paths.dest_dir_path.size()) return;
        mfst.disk.deleted_files.insert(folder);
    }
}

// Notes a failure of entry's archive: the entry waits out its own pause, which starts at the
// first failure and grows with each one after it; the next attempt goes to another server.
void entry_failed(int entry, const std::string& archive, const std::string& server,
                  const std::string& why) {
    download_fault& f = g_faults[entry];
    f.archive = archive;
    f.server = server;
    f.why = why;
    f.pace.failed(plat_time_sec());
    stg.sel_server = draw_other_server(stg.num_servers, stg.sel_server);
}

// Whether entry may start a transfer now: never failed, or its pause is over.
bool entry_may_start(int entry) {
    const auto it = g_faults.find(entry);
    return it == g_faults.end() || it->second.pace.may_start(plat_time_sec());
}

// A failed download: the entry goes out again, from another server.
turn download_failed(int entry, const std::string& archive) {
    stg.got_404 = 1;
    entry_failed(entry, archive, servers.server_name[stg.sel_server], "it could not be downloaded");
    return turn::failed;
}

// What the user is told of an archive that arrived but could not be installed.
std::string archive_fault_text(int code) {
    switch (code) {
    case zip_err_signature:
        return "its content is not the file of this release";
    case zip_err_too_large:
        return "it unpacks to more than the release says";
    case zip_err_read:
        return "it is cut short";
    case UNZ_CRCERROR:
        return "it fails its check sum";
    default:
        return "it is not a readable zip archive";
    }
}

// A damaged or wrong archive: the entry is fetched again from another server, the pass goes
// on, and the destination file was never touched.
void archive_failed(int code, const std::string& archive, const std::string& server, int entry) {
    archive_fault_entry = entry;
    drv.file.archive_fault_line = "The file '" + archive + "' arrived damaged (" +
                                  archive_fault_text(code) +
                                  "); I will fetch it again from another server.";
    xer << "Bad archive " << archive << " from " << server << ": " << archive_fault_text(code)
        << " (" << code << ")\n";
    entry_failed(entry, archive, server, "it arrived damaged: " + archive_fault_text(code));
}

// Bytes allowed for `kb` kilobytes of 1000 bytes from the manifest: rounded up to a whole
// kilobyte, with 64 KiB of slack.
uint64_t kb_cap(float kb) {
    return static_cast<uint64_t>(std::ceil(static_cast<double>(std::max(kb, 0.0f)))) * 1000u +
           64u * 1024u;
}

// The most bytes the entry's file may unpack to.
uint64_t unpack_cap(const file_version_struct& v) {
    return kb_cap(v.disk_size);
}

// The most bytes the entry's archive may take as it is downloaded. A server that sends more
// (an endless body, another file) fails the download, and the entry is fetched from another
// server.
int64_t download_cap(const file_version_struct& v) {
    return static_cast<int64_t>(kb_cap(v.down_size));
}

// The disc's folder of archives, looked up once per disc path: its name's case varies.
const std::string& disc_zip_folder() {
    static std::string for_path, folder;
    if (folder.empty() || for_path != io.paths.dvd_path) {
        for_path = io.paths.dvd_path;
        folder = dvd_zip_folder(io.paths.dvd_path);
    }
    return folder;
}

// Archives are downloaded into a hidden folder of the destination, where a transfer cut by a
// dropped line, Quit or a crash stays to be continued by the next attempt or run. Each entry
// has a file of its own (a stream's next download must not overwrite an archive that a job is
// still unpacking), named after the file's path and signature so that a partial archive of
// another version is never continued.
std::string download_folder() {
    return io.paths.dest_dir_path + ".corvale-download" + plat_sep;
}

// An archive this small is fetched into memory and unpacked from there: a release of many
// small files would otherwise create and delete a file in the download folder (and its
// validator) for each, which costs more than the transfer; what a cut transfer of one loses
// is little.
constexpr float memory_archive_kb = 1024.0f;

bool archive_in_memory(const file_version_struct& v) {
    return v.down_size <= memory_archive_kb;
}

std::string archive_path(const file_version_struct& v) {
    const std::string key = v.path + "\n" + v.sig_want;
    return download_folder() + md5_of_bytes(key.data(), key.size()) + ".zip";
}

// The fetched chunks of a file updated by its chunks, until it is put together.
std::string chunk_spill_path(const file_version_struct& v) {
    const std::string key = v.path + "\n" + v.sig_want;
    return download_folder() + md5_of_bytes(key.data(), key.size()) + ".chunks";
}

// The download folder in the system's form, without its trailing separator.
std::string download_folder_os() {
    std::string folder = download_folder();
    to_os_path(folder);
    folder.pop_back();
    return folder;
}

// The partial archives are of no more use once a pass has installed everything. Only our
// own plain files go: anyone who may write into the destination may have put a link there
// (as the folder itself, or in it), and nothing is ever deleted through one.
void remove_download_folder() {
    const std::string folder = download_folder_os();
    std::vector<std::string> left;
    const int e = plat_remove_own_folder(folder.c_str(), &left);
    if (e == plat_err_link)
        xer << "Left alone: " << folder << " is a link, not the installer's own folder\n";
    for (const std::string& name : left)
        xer << "Left alone: " << folder << "/" << name << " is not the installer's own file\n";
    if (e != 0 && e != plat_err_link && e != plat_err_not_empty)
        xer << "Could not remove " << folder << ": " << error_str(e) << "\n";
}

// Before a transfer starts: the download folder is made, or must be a real folder, and the
// archive and its validator must be plain files or absent. 0, or why not (logged).
int check_download_place(const std::string& archive) {
    const std::string folder = download_folder_os();
    int e = plat_make_own_folder(folder.c_str());
    std::string what = folder;
    if (e == 0) {
        for (const std::string& f : {archive, net_validator_file(archive)}) {
            const plat_kind k = plat_kind_of(f.c_str());
            if (k != plat_kind::none && k != plat_kind::file) {
                e = k == plat_kind::link ? plat_err_link : plat_err_is_folder;
                what = f;
                break;
            }
        }
    }
    if (e != 0)
        xer << "Refused: " << what << " is not the installer's own (" << error_str(e)
            << "); it is left as it is\n";
    return e;
}

// Pipelining: the entries a stream has taken ahead of the one it works on, in order, whose
// archives' requests go out on its connection while the current one arrives; and the
// entries whose archive came that way (with its server), until unpacked.
std::deque<int> g_ahead[stream_total];
std::vector<int> g_planned[stream_total]; // what the stream's slot was last told, and from
int g_planned_server[stream_total] = {};  // which server
std::map<int, std::string> g_came_ahead;

bool fetched(int entry) {
    const file_version_struct& v = sim_info.files[entry].versions.back();
    return v.want_to_grab_it && !v.want_to_nuke_it;
}

// Stream k's entry is being fetched: it takes the next entries as well, until
// net_pipeline_depth of them are to be fetched (or a few more are looked at).
void take_ahead(int k, int n) {
    if (!http.net_pipelines(servers.server_name[stg.sel_server])) return;
    std::deque<int>& q = g_ahead[k];
    int fetches = static_cast<int>(std::count_if(q.begin(), q.end(), fetched));
    for (int looked = 0;
         fetches < net_pipeline_depth && next.di < n && looked < 4 * net_pipeline_depth; ++looked) {
        q.push_back(next.di);
        if (fetched(next.di++)) ++fetches;
    }
}

// Tells stream k's slot which archives it will ask for after the current one.
void plan_ahead(int k) {
    std::vector<int> want;
    for (int e : g_ahead[k]) {
        // Its index and ranges are asked for on their own: nothing goes out ahead of them.
        if (chunk_update_wanted(e)) break;
        if (fetched(e)) want.push_back(e);
    }
    if (want == g_planned[k] && g_planned_server[k] == stg.sel_server) return;
    std::vector<net_next_file> files;
    for (int e : want) {
        const file_version_struct& v = sim_info.files[e].versions.back();
        files.push_back({servers.server_path[stg.sel_server] + v.path + ".zip",
                         archive_in_memory(v) ? std::string() : archive_path(v)});
    }
    http.net_plan(k + 2, servers.server_name[stg.sel_server], std::move(files));
    g_planned[k] = std::move(want);
    g_planned_server[k] = stg.sel_server;
}

// At the end of a pass, stream k takes the last entry of the stream with the most taken
// ahead (two or more) whose request has not gone out on that stream's connection yet, so that
// no stream waits behind another's list and no archive is asked for twice. False when none
// has one.
bool take_from_other(int k) {
    int from = -1;
    for (int j = 0; j < stream_total; ++j) {
        if (j == k || g_ahead[j].size() < 2) continue;
        const int e = g_ahead[j].back();
        const file_version_struct& v = sim_info.files[e].versions.back();
        if (fetched(e) &&
            http.net_sent_ahead(j + 2, servers.server_path[stg.sel_server] + v.path + ".zip"))
            continue;
        if (from < 0 || g_ahead[j].size() > g_ahead[from].size()) from = j;
    }
    if (from < 0) return false;
    next.stream_di[k] = g_ahead[from].back();
    g_ahead[from].pop_back();
    return true;
}

// Stream k gives the entries it took ahead back, first in line for any stream.
void give_back_ahead(int k) {
    for (auto it = g_ahead[k].rbegin(); it != g_ahead[k].rend(); ++it)
        next.retry.push_front(*it);
    g_ahead[k].clear();
    g_planned[k].clear();
    http.net_plan(k + 2, "", {});
}

turn work_on_entry(int net, int k, int i) {
    file_version_struct& v = sim_info.files[i].versions.back();
    const std::string src = net ? servers.server_path[stg.sel_server] + v.path + ".zip"
                                : disc_zip_folder() + v.path + ".zip";
    const std::string dest = io.paths.dest_dir_path + dest_relative(v.path);
    drv.file.crnt_file_path = src;
    drv.file.crnt_file_name = last_component(src);

    if (v.want_to_nuke_it) {
        stg.crnt_file_stat = file_deleting;
        unlock_file(dest);
        {
            // As for a replacement, a folder of the user's without write permission is
            // opened for the deletion and closed again.
            std::string os_dest = dest;
            to_os_path(os_dest);
            const plat_folder_write_grant grant(os_dest.substr(0, os_dest.rfind(plat_sep) + 1));
            if (grant.added())
                xer << "The folder " << grant.folder() << " had no write permission: added it "
                    << "to delete " << os_dest << ", then put the mode back\n";
            delete_file(dest);
        }
        record_deleted_folders(dest);
        return turn::finished;
    }
    if (!v.want_to_grab_it) {
        stg.crnt_file_stat =
            v.on_disk && ins_optn[v.use_type].opt_req ? file_current : file_not_wanted;
        return turn::finished;
    }

    stg.crnt_file_stat = file_installing;
    auto work = std::make_unique<unpack_work>();
    work->entry = i;
    work->dest = dest;
    work->source = src;
    work->server = net ? servers.server_name[stg.sel_server] : std::string("the disc");
    work->expect.sig_want = v.sig_want;
    work->expect.sha256_want = v.sha256_want;
    // A signed release's execute bits come from its signed flag list, never from the archive.
    work->expect.exec = v.exec_want < 0 ? zip_exec::from_member
                        : v.exec_want   ? zip_exec::all
                                        : zip_exec::none;
    work->expect.max_bytes = unpack_cap(v);
    if (!net) {
        // The disc's archive is unpacked where it lies and stays there.
        work->zip = src;
        work->delete_zip = false;
        stg.crnt_file_rat = 1.0f;
        unpack_start(std::move(work));
        return turn::unpacking;
    }

    const int slot = k + 2;
    if (chunk_update_wanted(i) && (http.down[slot] != nullptr || entry_may_start(i))) {
        // Where its fetched chunks are kept, made ready once, when the update begins.
        std::string spill;
        if (!chunk_update_begun(i)) {
            spill = chunk_spill_path(v);
            if (check_download_place(spill) != 0) {
                stg.got_failed_install = 1;
                return turn::finished;
            }
        }
        switch (chunk_update_turn(k, i, work, spill)) {
        case chunk_turn::running:
            return turn::running;
        case chunk_turn::assembling:
            return turn::unpacking;
        case chunk_turn::whole:
            break;
        }
    }

    const bool in_memory = archive_in_memory(v);
    const std::string tmp_zip = in_memory ? std::string() : archive_path(v);
    if (http.down[slot] == nullptr && !entry_may_start(i)) {
        stg.crnt_file_rat = 0.0f; // waiting out the pause after a failure
        return turn::running;
    }
    if (http.down[slot] == nullptr && !in_memory) { // a transfer to a file starts
        if (const int e = check_download_place(tmp_zip); e != 0) {
            __MACIBM_alert(0, "The installer cannot write a downloaded file.",
                           "Error:" + error_str(e), "Compressed File:" + tmp_zip,
                           "Destination:" + dest, alert_logged, "utils", __LINE__);
            stg.got_failed_install = 1;
            return turn::finished;
        }
    }
    plan_ahead(k);
    switch (http.net_check(slot, servers.server_name[stg.sel_server], src, tmp_zip, download_cap(v),
                           true)) {
    case net_running: {
        const down_class* d = http.down[slot];
        if (d == nullptr)
            stg.crnt_file_rat = 0.0f;
        else if (d->mIncomingLength == -1)
            stg.crnt_file_rat = -0.01f;
        else if (d->mIncomingLength > 0)
            stg.crnt_file_rat =
                static_cast<float>(static_cast<double>(d->mReceivedPayload) * 100.0 /
                                   static_cast<double>(d->mIncomingLength) * 0.01);
        else
            stg.crnt_file_rat = 0.0f;
        next.file_down += stg.crnt_file_rat * v.down_size;
        return turn::running;
    }
    case net_failed:
        if (const int e = http.local_error[slot]; e != 0) {
            // The archive could not be written here: another server would not help.
            __MACIBM_alert(0, "The installer cannot write a downloaded file.",
                           "Error:" + error_str(e), "Compressed File:" + tmp_zip,
                           "Destination:" + dest, alert_logged, "utils", __LINE__);
            stg.got_failed_install = 1;
            return turn::finished;
        }
        return download_failed(i, src);
    default:
        break;
    }

    // The archive has arrived: the transfer worked. Whether its file installs is the unpacking
    // job's verdict; until then the entry keeps any pause it has.
    stg.got_404 = 0;
    if (http.arrived_ahead[slot]) g_came_ahead[i] = servers.server_name[stg.sel_server];
    if (in_memory) {
        work->zip = src;
        work->in_memory = true;
        work->zip_bytes = std::move(http.body[slot]);
    } else {
        work->zip = tmp_zip;
    }
    unpack_start(std::move(work));
    return turn::unpacking;
}

// Ends the install with the reason a file could not be put in place. A file that another
// program holds open (the simulator, still running, on Windows) is named with what to do:
// its old version stays whole, and the next run replaces it. The system's own words for the
// code: the shared table's row of the same number is a C library error's.
void extract_failed(int code, const std::string& zip, const std::string& dest) {
    if (plat_err_in_use(code))
        __MACIBM_alert(0, "The installer cannot replace a file that another program is using.",
                       "File:" + dest, "Error:" + plat_error_text(code),
                       "Close the program using it (is the simulator running?) and run the "
                       "installer again.",
                       alert_logged, "utils", __LINE__);
    else
        __MACIBM_alert(0, "The installer cannot extract a file.", "Error:" + error_str(code),
                       "Compressed File:" + zip, "Destination:" + dest, alert_logged, "utils",
                       __LINE__);
    stg.got_failed_install = 1;
}

// An unpacking job has ended: the entry is installed, or fetched again when its archive was
// at fault, or the pass ends when the disk was.
void unpack_finished(int net, unpack_work& w) {
    file_version_struct& v = sim_info.files[w.entry].versions.back();
    if (const auto a = g_came_ahead.find(w.entry); a != g_came_ahead.end()) {
        // An answer out of order would land in another entry's archive.
        if (w.code != 0 && net && zip_fault_is_archive(w.code))
            http.net_pipeline_off(a->second, "an archive that came by a request sent ahead "
                                             "was damaged or not the file asked for");
        g_came_ahead.erase(a);
    }
    if (w.by_chunks) {
        chunk_update_done(w.entry, w.code);
        if (w.code != 0 && zip_fault_is_archive(w.code)) {
            next.retry.push_front(w.entry); // its archive, at once
            return;
        }
    }
    if (w.code == 0) {
        v.on_disk = 1;
        next.comp_down += chunk_update_kb(w.entry, v.down_size);
        next.totl_disk += v.disk_size;
        // The message about a damaged archive stays until that file is in place.
        if (w.entry == archive_fault_entry) drv.file.archive_fault_line.clear();
        g_faults.erase(w.entry);
        return;
    }
    if (net && zip_fault_is_archive(w.code)) {
        archive_failed(w.code, w.source, w.server, w.entry);
        next.retry.push_back(w.entry);
        return;
    }
    extract_failed(w.code, w.zip, w.dest);
}

// One of the folders by which the destination is known as an installation: it stays, empty
// or not, or the next run would take the folder for another and install a second copy.
bool installation_folder(const std::string& folder) {
    for (const char* f : installation_folders)
        if (folder == io.paths.dest_dir_path + f + plat_sep) return true;
    return false;
}

// Removes the recorded folders that ended up empty, deepest first.
void sweep_empty_folders() {
    for (auto it = mfst.disk.deleted_files.rbegin(); it != mfst.disk.deleted_files.rend(); ++it) {
        if (installation_folder(*it)) continue;
        // Unpacking files that an interrupted run left behind would keep the folder forever.
        remove_stale_unzip_temps(*it);
        io.paths.wrk_path = *it;
        if (opensave_getitems(0) == 0) delete_file(*it);
    }
}

} // namespace

const download_fault* worst_download_fault() {
    const download_fault* worst = nullptr;
    for (const auto& [entry, f] : g_faults)
        if (worst == nullptr || f.pace.pause() > worst->pace.pause()) worst = &f;
    return worst;
}

void clear_download_faults() {
    g_faults.clear();
}

int make_dirs() {
    // The destination and every folder above it, the root excepted.
    std::string dest = io.paths.dest_dir_path;
    if (!dest.empty() && (dest.back() == '/' || dest.back() == '\\' || dest.back() == ':'))
        dest.pop_back();
    std::string os_dest = dest;
    to_os_path(os_dest);
    for (size_t k = os_dest.find(plat_sep); k != std::string::npos;
         k = os_dest.find(plat_sep, k + 1)) {
        if (k == 0) continue;
        int e = make_folder(os_dest.substr(0, k));
        if (!made(e)) return e;
    }
    int e = make_folder(os_dest);
    if (!made(e)) return e;

    // Every folder the release's files go into, and the simulator's own folders, each with
    // the folders above it: a set orders a parent before its children.
    std::set<std::string> folders;
    auto add_with_parents = [&folders](const std::string& rel) {
        for (size_t k = rel.find(plat_sep); k != std::string::npos; k = rel.find(plat_sep, k + 1))
            folders.insert(rel.substr(0, k));
    };
    for (size_t i = 0; i < sim_info.files.size(); ++i) {
        const int last = static_cast<int>(sim_info.files[i].versions.size()) - 1;
        const file_version_struct& v = sim_info.files[i].versions[last];
        if (v.sig_want == "GONE" || !want_this_f(static_cast<int>(i), last, v.use_type)) continue;
        add_with_parents(dest_relative(v.path));
    }
    // A release need not have a Resources folder of its own for the preferences folder.
    for (const char* f : {"Output", "Output:FMS plans", "Output:logbooks", "Output:movies",
                          "Output:situations", "Resources:preferences"}) {
        std::string rel = f;
        to_os_path(rel);
        add_with_parents(rel + plat_sep);
    }
    for (const std::string& f : folders) {
        e = make_folder(io.paths.dest_dir_path + f);
        if (!made(e)) return e;
    }
    delete_file(io.paths.dest_dir_path + "Resources:preferences:Nimbrel 8 Corvale.prf");
    delete_file(io.paths.dest_dir_path + "Resources:preferences:version.txt");
    return 0;
}

int grab_files(int net) {
    if (net == 0) {
        bool any = false;
        for (int r = 0; r <= 4; ++r)
            any = any || ins_optn[r].opt_req;
        if (!any) return 1;
    } else if (!ins_optn[5].opt_req) {
        return 1;
    }

    const int n = static_cast<int>(sim_info.files.size());
    unpack_collect([net](unpack_work& w) { unpack_finished(net, w); });
    if (stg.got_failed_install) return 1;

    // Archives that have arrived count as downloaded while they wait to be unpacked.
    next.file_down = 0.0f;
    for (int e : unpack_entries())
        next.file_down += chunk_update_kb(e, sim_info.files[e].versions.back().down_size);

    // At most two archives per stream wait to be unpacked: disk use stays bounded.
    const int unpack_room = 2 * stream_total;
    // A pass that must draw soon leaves the streams it has no time for to the next one; the
    // stream that goes first turns from pass to pass, so that none waits behind the others.
    g_first_stream = (g_first_stream + 1) % stream_total;
    for (int j = 0; j < stream_total; ++j) {
        const int i = (g_first_stream + j) % stream_total;
        if (j > 0 && netio.timing.poll_deadline > 0.0 &&
            plat_time_sec() >= netio.timing.poll_deadline)
            break;
        // An entry that needs nothing (current, or not wanted) costs no turn: the stream takes
        // the next one at once, so a pass costs what the release changes, not what it holds.
        for (bool more = true; more;) {
            if (!next.stream_active[i]) break;
            if (next.stream_waiting[i]) {
                if (unpack_pending() >= unpack_room) break;
                if (!g_ahead[i].empty()) {
                    next.stream_di[i] = g_ahead[i].front();
                    g_ahead[i].pop_front();
                } else if (!next.retry.empty()) {
                    next.stream_di[i] = next.retry.front();
                    next.retry.pop_front();
                } else if (next.di >= n && take_from_other(i)) {
                    // an entry whose request the other stream had not sent yet
                } else {
                    next.stream_di[i] = next.di;
                    if (next.di < n) ++next.di;
                }
            }
            if (next.stream_di[i] >= n) break;
            next.stream_waiting[i] = 0;
            const int entry = next.stream_di[i];
            const file_version_struct& v = sim_info.files[entry].versions.back();
            more = !v.want_to_nuke_it && !v.want_to_grab_it;
            if (net && fetched(entry)) take_ahead(i, n);
            const turn t = work_on_entry(net, i, entry);
            if (t == turn::failed && !g_ahead[i].empty()) give_back_ahead(i);
            // A running entry keeps its stream; a failed one stays with it, to be fetched again
            // after the pause (the entries handed out after it are neither fetched nor counted
            // twice).
            if (t == turn::running || t == turn::failed) break;
            if (stg.got_failed_install) return 1;
            next.after_entry(i);
            if (!next.stream_active[i] && !g_ahead[i].empty()) give_back_ahead(i);
        }
    }

    // The pass goes on while an entry waits to be handed out, a stream works on one, or an
    // archive is being unpacked.
    if (next.di < n || !next.retry.empty() || unpack_pending() > 0) return stg.got_failed_install;
    for (int i = 0; i < stream_total; ++i)
        if ((next.stream_active[i] && !next.stream_waiting[i] && next.stream_di[i] < n) ||
            !g_ahead[i].empty())
            return stg.got_failed_install;

    next.dir_done = 1;
    chunk_update_reset();
    sweep_empty_folders();
    if (net == 1) remove_download_folder();
    if (net == 1 && stg.rename_folder) rename_dest_folder();
    // The next comparison reads only the files changed after this pass.
    save_scan_record();
    return 1;
}

int extract_and_delete_file(const std::string& zip, const std::string& dest,
                            const zip_expect& expect, int* unzip_error) {
    unlock_file(dest);
    const int e = zip_to_file_checked(zip, dest, expect);
    const int deleted = delete_file(zip);
    if (unzip_error != nullptr) *unzip_error = e;
    // A damaged or wrong archive is the caller's to fetch again; a fault of the local disk or
    // system ends the install with its reason.
    if (e != 0 && !zip_fault_is_archive(e)) {
        extract_failed(e, zip, dest);
    }
    return deleted;
}

void reset_streams() {
    // The jobs delete the archives they unpack. A cut transfer's part stays in the download
    // folder, to be continued; nothing beside the destination's files is ours to delete (a
    // "<file>.zip" there is the user's).
    unpack_wait_all();
    chunk_update_reset();
    next.reset();
    clear_download_faults();
    for (int k = 0; k < stream_total; ++k) {
        g_ahead[k].clear();
        g_planned[k].clear();
        http.net_plan(k + 2, "", {});
    }
    g_came_ahead.clear();
}
