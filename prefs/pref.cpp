#include "prefs/pref.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "files/xmap.h"
#include "log/hl_log.h"
#include "net/http.h"
#include "state/stg.h"

namespace {

constexpr int prefs_version = 82011;
const char* const prefs_file_name = "Corvale Installer.prf";
// Stands for an empty proxy host in the file, so the value of its line is never empty.
const char* const no_proxy = "none";

// atoi's reading (leading white space, one sign, the digits up to the first other byte; a
// word gives 0), with a value beyond int saturated instead of left undefined.
int read_int(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A value holding a line end would split into lines that read back as other keys.
bool fits_one_line(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The file is the user's to edit: a value the program cannot use (no streams at all, a system
// it has no files for, a port that wraps) is brought to the nearest one it can, and logged.
void keep_in_range(int* value, const char* key, int lo, int hi) {
    if (*value >= lo && *value <= hi) return;
    const int used = std::clamp(*value, lo, hi);
    xer << "prefs: " << key << " " << *value << " is out of range " << lo << ".." << hi
        << ", using " << used << "\n";
    *value = used;
}

} // namespace

pref_class::pref_class(const std::string& path, int opr) : opr(opr) {
    if (opr == 1) {
        // Written beside the old file and put in its place when whole: a crash or a full
        // disk while saving leaves the old settings, never an empty or cut file.
        ouf_open_replacing(path, file_text, prefs_version, ouf_no_text);
        return;
    }
    prefs_map.clear();
    xmap_class map(path);
    const int versions[] = {prefs_version, 0};
    std::string header_rest;
    if (map.check_file(file_text, versions, nullptr, &header_rest) == 0) return;

    while (map.mCrt < map.mEnd) {
        const char* before = map.mCrt;
        std::string key;
        map.TXT_str_scan_space(&key);
        if (key.empty()) {
            // Nothing but line ends here: step over them, and never stand still.
            map.TXT_str_scan_eoln(nullptr);
            if (map.mCrt == before) ++map.mCrt;
            continue;
        }
        std::string value;
        map.TXT_str_scan_eoln(&value);
        auto [it, added] = prefs_map.insert_or_assign(key, value);
        if (!added)
            __MACIBM_alert(0, "ERROR: A prefs tag is being read twice!", key, it->second, value,
                           alert_message, "pref", 49);
    }
}

pref_class::~pref_class() {
    if (opr == 1) ouf_commit();
}

void pref_class::int_io(int* value, const std::string& key) {
    if (opr == 1) {
        char text[16];
        std::snprintf(text, sizeof(text), "%d", *value);
        fetch_or_get(key, nullptr, text);
        return;
    }
    auto it = prefs_map.find(key);
    if (it != prefs_map.end()) *value = read_int(it->second);
}

void pref_class::flt_io(float* value, const std::string& key) {
    if (opr == 1) {
        char text[64];
        std::snprintf(text, sizeof(text), "%f", static_cast<double>(*value));
        fetch_or_get(key, nullptr, text);
        return;
    }
    auto it = prefs_map.find(key);
    // strtof, not atof: a huge value becomes infinity instead of an out-of-range conversion.
    if (it != prefs_map.end()) *value = std::strtof(it->second.c_str(), nullptr);
}

int pref_class::fetch_or_get(const std::string& key, std::string* out, const std::string& value) {
    if (opr == 1) {
        // Such a value is left out: the key keeps its default at the next start rather than
        // bringing in lines that were never written as keys.
        if (!fits_one_line(value)) return 0;
        io.ouf << key << " " << value << "\n";
        return 1;
    }
    auto it = prefs_map.find(key);
    if (it == prefs_map.end()) return 0;
    if (out != nullptr) *out = it->second;
    return 1;
}

void IO_set(int set, int opr) {
    if (set != 11) return;
    std::string path;
    get_OS_abs_path(folder_program, path);
    path += prefs_file_name;

    pref_class pref(path, opr);
    if (http.ProxyHost.empty()) http.ProxyHost = no_proxy;

    int os = stg.download_os; // a number in the file: a known system only once checked below
    pref.int_io(&os, "_download_os");
    pref.int_io(&stg.use_max_cpu, "_use_max_cpu");
    pref.int_io(&stg.rename_folder, "_rename_folder");
    pref.int_io(&stg.stream_count, "_stream_count");
    pref.int_io(&stg.always_ask_dir, "_always_ask_dir");
    // Unknown keys are skipped by every reader of the file, so older installers still read it.
    pref.int_io(&stg.check_every_file, "_check_every_file");
    pref.fetch_or_get("_dest_dir_path", &io.paths.dest_dir_path, io.paths.dest_dir_path);
    pref.fetch_or_get("_proxy_host", &http.ProxyHost, http.ProxyHost);
    int port = http.ProxyPort;
    pref.int_io(&port, "_proxy_port");

    if (opr == 0) {
        keep_in_range(&os, "_download_os", os_mac, os_linux);
        keep_in_range(&stg.use_max_cpu, "_use_max_cpu", 0, 1);
        keep_in_range(&stg.rename_folder, "_rename_folder", 0, 1);
        keep_in_range(&stg.stream_count, "_stream_count", 0, 4);
        keep_in_range(&stg.always_ask_dir, "_always_ask_dir", 0, 1);
        keep_in_range(&stg.check_every_file, "_check_every_file", 0, 1);
        keep_in_range(&port, "_proxy_port", 0, 65535);
    }
    stg.download_os = static_cast<target_os>(os);
    http.ProxyPort = port;

    if (http.ProxyHost == no_proxy) http.ProxyHost.clear();
}
