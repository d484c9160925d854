/*
 * Decides for each manifest entry whether to fetch, delete or leave its current version.
 * choose_files walks sim_info.files in order and asks want_this_f whether the version applies.
 * That depends on the option and the system and, for world scenery, on the sector find_sector
 * reads from the file name. It then weighs the signature on disk against the wanted and earlier
 * ones. A file matching no released signature is put to the user through hooks.select_alert, and
 * per-folder answers are kept in two local lists for the rest of that walk.
 */
#include "manifest/file_selection.h"

#include <vector>

#include "files/IO_UTILS.h"
#include "hooks/hooks.h" // select_alert
#include "log/hl_log.h"
#include "manifest/directory.h"
#include "manifest/sim_info.h"
#include "platform/plat_files.h" // plat_sep
#include "state/stg.h"

namespace {

// A sector code: an optional sign and one to nine digits; anything else reads as -1.
int sector_number(const std::string& text) {
    if (text.empty()) return -1;
    for (char c : text)
        if (!(c >= '0' && c <= '9') && c != '+' && c != '-') return -1;
    size_t k = 0;
    int sign = 1;
    if (text[0] == '+' || text[0] == '-') {
        sign = text[0] == '-' ? -1 : 1;
        k = 1;
    }
    // Counts the digits after an optional sign: a lone sign or ten digits give -1, and nine at
    // most keep the value within int.
    const size_t digits = text.size() - k;
    if (digits < 1 || digits > 9) return -1;
    int value = 0;
    for (; k < text.size(); ++k) {
        // A sign past the first character, as in "4-5", fails here.
        if (text[k] < '0' || text[k] > '9') return -1;
        value = value * 10 + (text[k] - '0');
    }
    return sign * value;
}

// The folder of a full path, separator included; empty when it has none past index 0.
std::string folder_of(const std::string& full) {
    // Stops before index 0, so "/a" gives an empty folder.
    for (size_t k = full.size(); k-- > 1;)
        if (full[k] == plat_sep) return full.substr(0, k + 1);
    return std::string();
}

bool listed(const std::vector<std::string>& list, const std::string& folder) {
    for (const std::string& f : list)
        if (f == folder) return true;
    return false;
}

} // namespace

int find_sector(int& lon_sector, int& lat_sector, const std::string& path) {
    // The last component; a separator at the very end does not count.
    size_t start = 0;
    if (path.size() >= 2) {
        // Starts one before the last character, so a trailing separator is skipped: "x/+45-118/"
        // gives the name "+45-118/".
        for (size_t k = path.size() - 1; k-- > 0;) {
            if (path[k] == plat_sep) {
                start = k + 1;
                break;
            }
        }
    }
    const std::string name = path.substr(start);
    const std::string lat_text = name.substr(0, 3);
    const std::string lon_text = name.size() > 3 ? name.substr(3, 4) : std::string();
    // Example: "+45" gives (45 + 90) / 10 = 13 and "-118" gives (-118 + 180) / 10 = 6; "+90" gives
    // 18, outside the grid.
    lat_sector = (sector_number(lat_text) + 90) / 10;
    lon_sector = (sector_number(lon_text) + 180) / 10;
    return lat_sector >= 0 && lat_sector < 18 && lon_sector >= 0 && lon_sector < 36 ? 1 : 0;
}

int want_this_f(int di, int vi, int use) {
    const file_version_struct& v = sim_info.files[di].versions[vi];
    if (use != v.use_type) return 0;
    if (v.os_type != 0 && v.os_type != stg.download_os) return 0;
    if (use != 1) return 1;
    int lon = 0;
    int lat = 0;
    // stg.wrl_sel is indexed longitude first.
    if (find_sector(lon, lat, v.path)) return stg.wrl_sel[lon][lat];
    return 0;
}

int choose_files() {
    // Folders for which the user answered once for every changed file in them.
    std::vector<std::string> take_list;
    std::vector<std::string> keep_list;

    for (size_t i = 0; i < sim_info.files.size(); ++i) {
        file_history_struct& entry = sim_info.files[i];
        const int last = static_cast<int>(entry.versions.size()) - 1;
        file_version_struct& v = entry.versions[last];

        int want = 0;
        if (ins_optn[v.use_type].opt_req != 0)
            want = want_this_f(static_cast<int>(i), last, v.use_type);

        const bool is_gone = v.sig_want == "GONE";
        // A file that is absent, or one that is not wanted, needs no weighing.
        if (want == 1 && v.sig_have != "NONE") {
            bool earlier_release = false;
            // The file on disk is some released version, so it is replaced or deleted without
            // asking.
            for (const file_version_struct& old : entry.versions)
                if (v.sig_have == old.sig_want) earlier_release = true;

            if (v.sig_have == v.sig_want) {
                want = 0;
            } else if (!earlier_release) {
                // Changed by the user: act only on their word.
                const std::string full = io.paths.dest_dir_path + dest_relative(v.path);
                const std::string folder = folder_of(full);
                // Answers 4 and 5 are stored per folder, so later changed files in that folder
                // take them without a prompt.
                if (listed(take_list, folder)) {
                    want = 1;
                } else if (listed(keep_list, folder)) {
                    want = 0;
                } else {
                    xer << "File: " << full << "  sig_want=" << v.sig_want
                        << "  sig_have=" << v.sig_have << "\n";
                    // Without a prompt hook the answer is 3, which cancels.
                    const int answer = hooks.select_alert != nullptr
                                           ? hooks.select_alert(full, is_gone ? 1 : 0)
                                           : 3;
                    switch (answer) {
                    case 1:
                        want = 1;
                        break;
                    case 4:
                        want = 1;
                        take_list.push_back(folder);
                        break;
                    case 5:
                        want = 0;
                        keep_list.push_back(folder);
                        break;
                    case 3:
                        // This entry and the later ones keep the flags they had.
                        return 0;
                    default: // 2, and anything unknown: keep the user's file
                        want = 0;
                        break;
                    }
                }
            }
        }
        // A wanted GONE version is deleted, never fetched.
        v.want_to_grab_it = want == 1 && !is_gone ? 1 : 0;
        v.want_to_nuke_it = want == 1 && is_gone ? 1 : 0;
    }
    return 1;
}
