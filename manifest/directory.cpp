#include "manifest/directory.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "files/xmap.h"
#include "hooks/hooks.h" // the screens: progress box, tiles, browser
#include "log/hl_log.h"
#include "manifest/manifest_state.h"
#include "manifest/scan_record.h"
#include "manifest/zip_member.h"
#include "platform/plat_files.h" // plat_sep
#include "state/stg.h"

#ifndef CORVALE_MAKER_HOST_VALUE
#define CORVALE_MAKER_HOST_VALUE "www.tesslar.example"
#endif

namespace {

bool is_any_sep(char c) {
    return c == ':' || c == '/' || c == '\\';
}

void add_to_sums(const file_version_struct& v) {
    ins_optn_struct& row = ins_optn[v.use_type];
    row.opt_avail = 1;
    row.down_req += v.down_size;
    row.disk_req += v.disk_size;
}

// Fills sig_have and on_disk of every current version and adds what is missing to the
// option sums. A file whose size, time and inode are those the scan record holds takes the
// recorded signature unread, unless every file must be read. The record is brought up to date
// afterwards. The progress box is redrawn about a hundred times at most.
void compare_with_disk(int net) {
    const size_t n = sim_info.files.size();
    const size_t step = std::max<size_t>(1, n / 100);
    const bool every_file = mfst.options.verify_every_file || stg.check_every_file;
    scan_record known;
    const int known_found = known.load(io.paths.dest_dir_path);
    mfst.disk.last_compared.assign(n, seen_file{});
    size_t read = 0;
    std::set<std::string> folders_seen;
    for (size_t j = 0; j < n; ++j) {
        if (j % step == 0 && hooks.dir_progress_bar != nullptr)
            hooks.dir_progress_bar(net, 0.0f, static_cast<float>(n), static_cast<float>(j));
        file_version_struct& v = sim_info.files[j].versions.back();
        seen_file& seen = mfst.disk.last_compared[j];
        seen.rel = dest_relative(v.path);
        const std::string full = io.paths.dest_dir_path + seen.rel;
        // A run killed while unpacking leaves a hidden temporary file beside the file.
        const std::string folder = full.substr(0, full.find_last_of(plat_sep) + 1);
        if (folders_seen.insert(folder).second) remove_stale_unzip_temps(folder);
        const auto it = every_file ? known.entries.end() : known.entries.find(seen.rel);
        const scan_entry* recorded = it == known.entries.end() ? nullptr : &it->second;
        bool hashed = false;
        v.sig_have = quick_signature(full, recorded, &seen.keep, &hashed);
        if (hashed) ++read;
        v.on_disk = v.sig_have == v.sig_want ? 1 : 0;
        // World scenery is summed by tile elsewhere, once the user has chosen the tiles.
        const bool applies = v.os_type == 0 || v.os_type == stg.download_os;
        if (v.use_type != 1 && v.sig_want != "GONE" && v.on_disk == 0 && applies) add_to_sums(v);
        // A file the release drops that is still there is work for the install too, though
        // nothing is fetched for it: without this a release that only deletes does nothing.
        if (v.use_type != 1 && v.sig_want == "GONE" && v.sig_have != "NONE" && applies)
            ins_optn[v.use_type].opt_avail = 1;
    }
    xer << "Compared " << n << " files with " << io.paths.dest_dir_path << ", " << read
        << " of them read" << (every_file ? " (every file checked)" : "") << "\n";
    update_scan_record(known, known_found);
}

} // namespace

void trim_dest_folder(std::string& path) {
    const size_t sep = path.find(plat_sep);
    if (sep != std::string::npos) path.erase(0, sep + 1);
}

std::string dest_relative(const std::string& path) {
    std::string rel = path;
    trim_dest_folder(rel);
    return rel;
}

int manifest_path_safe(const std::string& path) {
    const std::string rel = dest_relative(path);
    if (rel.empty() || is_any_sep(rel[0])) return 0;
    if (rel.find('\0') != std::string::npos) return 0;
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = start;
        while (end < rel.size() && !is_any_sep(rel[end]))
            ++end;
        if (rel.compare(start, end - start, "..") == 0) return 0;
        start = end + 1;
    }
    return 1;
}

int header_verdict(const std::string& path, int known, const char* word) {
    xmap_class map(path);
    const int versions[] = {known, 0};
    if (map.mBegin == nullptr) return 0;
    if (map.check_file(file_text, versions, word, nullptr) == known) return 1;

    // Read by hand to tell a header of a newer format from anything else: the first byte "A"
    // or "I", a line that starts with a decimal version, a line that starts with the word.
    const char* p = map.mBegin;
    const char* end = map.mEnd;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto line_end = [](char c) { return c == '\r' || c == '\n'; };
    auto next_line = [&] {
        while (p < end && !line_end(*p))
            ++p;
        while (p < end && (line_end(*p) || blank(*p)))
            ++p;
    };
    if (*p != 'A' && *p != 'I') return 0;
    next_line();
    long long version = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 9)
        version = version * 10 + (*p++ - '0');
    if (p == digits || (p < end && !blank(*p) && !line_end(*p))) return 0;
    next_line();
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(end - p) < n || std::memcmp(p, word, n) != 0) return 0;
    if (p + n < end && !blank(p[n]) && !line_end(p[n])) return 0;
    return version > known ? -1 : 0;
}

int check_manifest_header(xmap_class& map) {
    static const int versions[] = {810, 0};
    return map.check_file(file_text, versions, "INSTALLER", nullptr) == 810 ? 1 : 0;
}

void read_manifest_body(xmap_class& map, int net, sim_info_struct& out) {
    std::string prefix;
    std::string prev_path;
    std::string last_dropped;
    bool have_prev = false;
    bool have_dropped = false;
    while (map.mCrt < map.mEnd) {
        if (map.TXT_str_scan_match("DIR", 0)) {
            map.TXT_str_scan_eoln(&prefix);
            to_os_path(prefix);
        } else if (map.TXT_str_scan_match("FILE", 0)) {
            file_version_struct v;
            v.use_type = std::clamp(map.TXT_int_scan(), 0, 6);
            v.os_type = static_cast<target_os>(std::clamp(map.TXT_int_scan(), 0, 3));
            v.version_num = map.TXT_int_scan();
            v.down_size = static_cast<float>(map.TXT_int_scan());
            v.disk_size = static_cast<float>(map.TXT_int_scan());
            map.TXT_str_scan_space(&v.sig_want);
            std::string file_path;
            map.TXT_str_scan_eoln(&file_path);
            to_os_path(file_path);
            v.path = prefix + file_path;
            if (net == 1 && v.use_type == 0) v.use_type = 5;

            // The manifest comes from a mirror over plain HTTP: a path that would leave the
            // destination is never compared, fetched, deleted or counted.
            if (!manifest_path_safe(v.path)) {
                if (!have_dropped || v.path != last_dropped) {
                    xer << "Manifest entry dropped, unsafe path: " << v.path << "\n";
                    last_dropped = v.path;
                    have_dropped = true;
                }
                continue;
            }
            if (!have_prev || v.path != prev_path) out.files.emplace_back();
            out.files.back().versions.push_back(v);
            prev_path = v.path;
            have_prev = true;
        } else {
            map.TXT_str_scan_eoln(nullptr);
        }
    }
}

int read_directory(const std::string& path, int net) {
    mfst.disk.deleted_files.clear();
    // The DVD and the internet readings keep each other's sums.
    for (int r = 0; r < ins_optn_count; ++r) {
        if ((net == 1) == (r == 5)) {
            ins_optn[r].down_req = 0.0f;
            ins_optn[r].disk_req = 0.0f;
        }
    }

    std::string os_path = path;
    to_os_path(os_path);
    sim_info.files.clear();

    xmap_class map(os_path);
    if (!check_manifest_header(map)) {
        if (net == 1) new_format();
        return 0;
    }
    read_manifest_body(map, net, sim_info);
    compare_with_disk(net);
    if (net == 0 && hooks.update_wrl_files != nullptr) hooks.update_wrl_files();
    return 1;
}

void new_format() {
    const std::string host = CORVALE_MAKER_HOST_VALUE;
    __MACIBM_alert(0,
                   "OK I am checking the Tesslar servers and I am finding file formats that are "
                   "newer than I can understand!",
                   "In other words, you need to get a new installer!",
                   "The newest installer is in the download section of http://" + host + "/.",
                   "Thanks!", alert_logged, "directory", __LINE__);
    if (hooks.go_to_URL != nullptr) hooks.go_to_URL("http://" + host + "/demo.html");
    stg.step = step_finished;
    core.app_done = 1;
}
