#include "installer/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>

#include "driver/driver_state.h"
#include "files/IO_UTILS.h"
#include "files/disc_folder.h"
#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "gui/hl_init.h"
#include "log/hl_log.h"
#include "gui/hl_mnw.h"
#include "hooks/hooks.h"
#include "installer/PlatformUtils.h"
#include "installer/driver.h"
#include "installer/main_screen.h"
#include "state/stg.h"
#include "installer/sub_wins.h"
#include "manifest/release_state.h"
#include "manifest/scan_record.h"
#include "manifest/server_list.h"
#include "net/http.h"  // http_take_port
#include "net/proxy.h" // net_run_proxy
#include "net/tls.h"   // net_set_ca_file
#include "platform/plat_files.h"
#include "platform/plat_folders.h"
#include "platform/plat_process.h"
#include "platform/plat_system.h" // plat_env
#include "prefs/pref.h"

namespace {

constexpr char sys_sep = '/';

std::string os_with_slash(std::string path) {
    to_os_path(path);
    if (path.empty() || path.back() != sys_sep) path += sys_sep;
    return path;
}

// Absolute form of a folder given on the command line, relative to the working folder.
std::string absolute_folder(const std::string& dir) {
    std::string d = dir;
    if (d.empty() || d[0] != '/') {
        const std::string cwd = plat_working_folder();
        if (!cwd.empty()) d = cwd + "/" + d;
    }
    if (d.back() != '/') d += '/';
    return d;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A host name or IPv4 address, or an IPv6 address in brackets.
bool plain_host(const std::string& h) {
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        return h.find_first_not_of("0123456789abcdefABCDEF:.", 1) == h.size() - 1;
    return !h.empty() && h.front() != '-' && h.front() != '.' &&
           h.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
               std::string::npos;
}

// What the log says of this run's proxy, written once the log is open.
std::vector<std::string> g_proxy_log;

void save_prefs_at_exit() {
    IO_set(11, 1);
}

void fill_option_rows() {
    static const char* const names[7] = {"DVD: ",
                                         "DVD: World Scenery",
                                         "DVD: U.S.A. Scenery",
                                         "DVD: Mars Scenery",
                                         "DVD: Orbit Textures",
                                         "NET: ",
                                         ""};
    static const char* const descs[7] = {
        "Corvale from your DVD.",
        "Scenery for the entire world. Even if you do NOT install it, you will still have a "
        "small Southern California area, plus all of U.S.A. if selected below.",
        "Scenery for the U.S.A. in higher detail. Even if you do NOT install it, you will still "
        "have a small Southern California area, plus any world scenery above.",
        "Scenery for the entire planet Mars. Even if you do NOT install it, you will still have "
        "a small canyon area on Mars.",
        "Detailed images of the Earth from high up, with incredible detail... you can even see "
        "the Grand Canyon from orbit! Wow!",
        "Latest version of Corvale, which we will download from Tesslar.",
        "",
    };
    for (int r = 0; r < 7; ++r) {
        ins_optn[r].name = names[r];
        ins_optn[r].desc = descs[r];
    }
}

} // namespace

launch_options parse_launch_options(const std::vector<std::string>& args) {
    launch_options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string* into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                o.error = a + " needs a value";
                return;
            }
            *into = args[++i];
        };
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (a == "--unattended")
            o.unattended = true;
        else if (a == "--accept-licence")
            o.accept_licence = true;
        else if (a == "--check")
            o.check = true;
        else if (a == "--modified")
            value(&o.modified);
        else if (a.rfind("--modified=", 0) == 0)
            o.modified = a.substr(11);
        else if (a == "--server-list")
            value(&o.server_list);
        else if (a == "--dest")
            value(&o.dest);
        else if (a == "--dvd")
            value(&o.dvd);
        else if (a == "--allow-downgrade")
            o.allow_downgrade = true;
        else if (a == "--verify")
            o.verify = true;
        else if (a == "--ca-file")
            value(&o.ca_file);
        else if (a == "--proxy")
            value(&o.proxy);
        else if (a.rfind("--proxy=", 0) == 0)
            o.proxy = a.substr(8);
        else if (a.rfind("--server-list=", 0) == 0)
            o.server_list = a.substr(14);
        else if (a.rfind("--dest=", 0) == 0)
            o.dest = a.substr(7);
        else if (a.rfind("--dvd=", 0) == 0)
            o.dvd = a.substr(6);
        else
            o.error = "unknown option: " + a;
        if (!o.error.empty()) break;
    }
    std::string why;
    if (o.error.empty() && !o.server_list.empty()) {
        o.server_list = server_list_host_of(o.server_list, &why);
        if (o.server_list.empty()) o.error = "--server-list " + why;
    }
    net_proxy_address proxy;
    if (o.error.empty() && !o.proxy.empty() && !net_parse_proxy(o.proxy, &proxy, &why))
        o.error = "--proxy " + o.proxy + ": " + why;
    if (o.error.empty() && !o.ca_file.empty() && !net_ca_file_usable(o.ca_file, &why))
        o.error = "--ca-file " + why;
    if (o.error.empty() && !o.modified.empty() && o.modified != "keep" && o.modified != "overwrite")
        o.error = "--modified takes keep or overwrite";
    if (o.error.empty() && !o.unattended && (o.accept_licence || o.check || !o.modified.empty()))
        o.error = "--accept-licence, --check and --modified go with --unattended";
    return o;
}

std::string usage_text() {
    return "Usage: corvale-installer [options]\n"
           "Installs or updates the Corvale flight simulator (Nimbrel 8.20).\n\n"
           "  --server-list HOST[:PORT]  fetch /serverlist.txt from HOST (default " +
           std::string(CORVALE_SERVER_LIST_HOST_VALUE) +
           ");\n"
           "                             or http://HOST[:PORT]/ or https://HOST[:PORT]/,\n"
           "                             with or without serverlist.txt at the end\n"
           "  --dest DIR                 install into DIR instead of the remembered folder\n"
           "  --dvd DIR                  the folder holding the product disc's files (DVD builds)\n"
           "  --allow-downgrade          install a signed release older than the one installed\n"
           "  --verify                   read every file, not only the changed ones\n"
           "  --ca-file FILE             trust the CA certificates in FILE (PEM) for https "
           "servers\n"
           "  --proxy HOST:PORT          fetch through this HTTP proxy (outranks http_proxy,\n"
           "                             https_proxy and the preferences; no_proxy applies)\n"
           "  --unattended               run without a window: compare, install, exit\n"
           "  --accept-licence           accept the licence (an unattended install needs it)\n"
           "  --modified keep|overwrite  unattended: what to do with files you changed\n"
           "                             (default keep)\n"
           "  --check                    unattended: only compare and list what an install\n"
           "                             would fetch and delete\n"
           "  --help                     show this text\n"
           "  --version                  show the version\n\n"
           "Unattended exit status: 0 installed or already current, 1 failed, 2 usage error,\n"
           "10 --check found an update, 130 stopped by Ctrl-C.\n\n"
           "Settings are kept in \"Corvale Installer.prf\" and the log in Error.out, both beside\n"
           "the program.\n";
}

std::string version_text() {
    return "corvale-installer (Nimbrel 8.20)\n";
}

void apply_launch_options(const launch_options& options) {
    if (!options.server_list.empty()) drv.fetch.server_list_host = options.server_list;
    if (!options.dvd.empty()) dvd_path = absolute_folder(options.dvd);
    allow_downgrade = options.allow_downgrade;
    if (!options.ca_file.empty()) net_set_ca_file(options.ca_file);
    drv.launch.launch_dest = options.dest.empty() ? std::string() : absolute_folder(options.dest);
    verify_every_file = options.verify;
}

std::string server_list_host_of(const std::string& text, std::string* why) {
    *why = "takes HOST, HOST:PORT, http://HOST[:PORT]/ or https://HOST[:PORT]/ (serverlist.txt "
           "at the end or not), not \"" +
           text + "\"";
    std::string rest = text;
    bool tls = false;
    if (const size_t sep = rest.find("://"); sep != std::string::npos) {
        const std::string scheme = lower(rest.substr(0, sep));
        if (scheme != "http" && scheme != "https") return std::string();
        tls = scheme == "https";
        rest.erase(0, sep + 3);
    }
    // The list is always /serverlist.txt on its host: a pasted URL may name it, nothing else.
    if (const size_t slash = rest.find('/'); slash != std::string::npos) {
        const std::string path = rest.substr(slash);
        if (path != "/" && path != "/serverlist.txt") return std::string();
        rest.resize(slash);
    }
    const uint16_t port = http_take_port(rest);
    if (!plain_host(rest)) return std::string();
    why->clear();
    return (tls ? "https://" : "") + rest + (port != 0 ? ":" + std::to_string(port) : "");
}

std::vector<std::string> set_run_proxy(const std::string& option) {
    std::vector<std::string> ignored;
    net_run_proxy = net_proxy_run{};
    g_proxy_log.clear();
    // The first of `names` that is set, and its name.
    auto variable = [](std::initializer_list<const char*> names, const char** which) {
        for (const char* n : names) {
            *which = n;
            if (std::string v = plat_env(n); !v.empty()) return v;
        }
        return std::string();
    };
    const char* name = nullptr;
    if (const std::string v = variable({"no_proxy", "NO_PROXY"}, &name); !v.empty()) {
        net_run_proxy.no_proxy = net_parse_no_proxy(v);
        g_proxy_log.push_back(std::string("Straight to the hosts of ") + name + ": " + v);
    }
    net_proxy_address a;
    std::string why;
    if (!option.empty() && net_parse_proxy(option, &a, &why)) {
        net_run_proxy.http = net_run_proxy.https = a;
        g_proxy_log.push_back("Proxy from --proxy: " + a.host + ":" + std::to_string(a.port));
        return ignored;
    }
    struct scheme {
        std::optional<net_proxy_address>* into;
        std::initializer_list<const char*> names;
    };
    for (const scheme& s : {scheme{&net_run_proxy.http, {"http_proxy"}},
                            scheme{&net_run_proxy.https, {"https_proxy", "HTTPS_PROXY"}}}) {
        const std::string v = variable(s.names, &name);
        if (v.empty()) continue;
        if (net_parse_proxy(v, &a, &why)) {
            *s.into = a;
            g_proxy_log.push_back(std::string("Proxy from ") + name + ": " + a.host + ":" +
                                  std::to_string(a.port));
        } else {
            ignored.push_back(std::string("ignoring ") + name + "=" + v + ": " + why);
            g_proxy_log.push_back("Proxy: " + ignored.back());
        }
    }
    return ignored;
}

user_lock take_instance_lock() {
    std::string why;
    const user_lock lock = plat_take_user_lock("corvale-installer", &why);
    if (lock == user_lock::failed)
        std::fprintf(stderr, "corvale-installer: this user's lock cannot be taken: %s\n",
                     why.c_str());
    return lock;
}

std::string locate_dvd() {
    std::vector<std::string> roots;
    const char* user = std::getenv("USER");
    for (std::string base :
         {std::string("/media/") + (user ? user : ""), std::string("/media"),
          std::string("/run/media/") + (user ? user : ""), std::string("/mnt")}) {
        std::vector<plat_dir_entry> entries;
        if (plat_list_folder(base.c_str(), &entries) != 0) continue;
        for (const plat_dir_entry& e : entries)
            if (e.is_folder && e.name[0] != '.') roots.push_back(base + "/" + e.name + "/");
    }
    for (const std::string& r : roots) {
        int64_t size = 0;
        if (plat_file_size((dvd_zip_folder(r) + "directory.txt").c_str(), &size) == 0) return r;
    }
    return std::string();
}

namespace {

// The folder check_dest_path examines for `path`: the folder itself, or its parent when it does
// not exist. System form, with a trailing separator.
std::string examined_folder(const std::string& path) {
    std::string p = os_with_slash(path);
    // The file system is asked about the folder itself: a listing of the parent leaves out
    // hidden names and stops at its limit, and a name merely contained in a sibling's is not
    // this folder.
    size_t k = p.size() >= 2 ? p.find_last_of(sys_sep, p.size() - 2) : std::string::npos;
    if (k != std::string::npos && !plat_is_folder(p.c_str())) p = p.substr(0, k + 1);
    return p;
}

// An installation holds sub-folders whose names contain each of its five folders' names.
bool holds_installation(const std::string& folder) {
    wrk_path = folder;
    const int n = opensave_getitems(0);
    int found = 0;
    for (const char* m : installation_folders) {
        for (int i = 0; i < n; ++i) {
            if (g_file_type[i] == 1 && g_file[i].find(m) != std::string::npos) {
                ++found;
                break;
            }
        }
    }
    return found == 5;
}

// An installation this installer made or updated: it keeps a record of ours in it.
bool holds_our_installation(const std::string& folder) {
    int64_t size = 0;
    const bool ours = plat_file_size((folder + scan_record_name).c_str(), &size) == 0 ||
                      plat_file_size((folder + release_state_name).c_str(), &size) == 0;
    return ours && holds_installation(folder);
}

} // namespace

std::vector<std::string> installations_below(const std::string& path) {
    const std::string folder = examined_folder(path);
    std::vector<std::string> found;
    if (holds_installation(folder)) return found;
    std::vector<plat_dir_entry> entries;
    if (plat_list_folder(folder.c_str(), &entries) != 0) return found;
    for (const plat_dir_entry& e : entries) {
        if (!e.is_folder || e.name == "." || e.name == "..") continue;
        const std::string sub = folder + e.name + sys_sep;
        if (holds_our_installation(sub)) found.push_back(sub);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void check_dest_path(std::string* path) {
    // The conversion ends the program with "String too long!" for 500 characters or more.
    std::string p = examined_folder(*path);
    stg.dest_is_SIM = holds_installation(p) ? 1 : 0;
    if (!stg.dest_is_SIM) p = os_with_slash(p + "Corvale:");
    *path = p;
    stg.dir_scan = scan_pending;
}

int pick_dest_path(std::string* path) {
    std::string chosen;
    if (!GetFilePathFromUser(2, "Pick an Nimbrel folder!", "Choose", 1, *path, chosen)) return 0;
    *path = chosen;
    check_dest_path(path);
    return 1;
}

void installer_init() {
    // Every call up from the layers below, handed over at once: the window's own part, the
    // screens, and the preferences written at a normal end.
    hooks_struct h;
    MACIBM_window_hooks(&h);
    main_screen_hooks(&h);
    h.finishup_save_prefs = save_prefs_at_exit;
    hooks_set(h);
    MACIBM_init();
    installer_setup();
    if (stg.always_ask_dir) pick_dest_path(&dest_dir_path);
}

void installer_setup() {
    seed_server_draw();

    get_OS_abs_path(3, dest_dir_path);
    // Folders left by runs that were killed hold partial archives; they go before ours is made.
    plat_remove_stale_temp_folders();
    if (!get_OS_abs_path(5, tmp_path)) {
        // Without it the server list and the manifest would land in the working folder.
        __MACIBM_alert(0, "The installer cannot make its private temporary folder.",
                       "Neither in $TMPDIR nor in /tmp could a folder be made.",
                       "Set TMPDIR to a folder you may write to, and start the installer again.",
                       "", 3, "startup", __LINE__);
        return;
    }
    xer << "os_dir_Applications\t:" << dest_dir_path << "\n";
    xer << "os_dir_TempFiles\t\t:" << tmp_path << "\n";
    for (const std::string& line : g_proxy_log)
        xer << line << "\n";
    stls.text[602] = "OK";
    driver_start_values();
    IO_set(11, 0);
    if (!drv.launch.launch_dest.empty()) dest_dir_path = drv.launch.launch_dest;
    xer << "main: dest_dir_path is:" << dest_dir_path << "\n";
    // A folder that holds no installation, but one of ours a level below (the sub-folder a
    // first install made and named after its release), has that one updated: a second full
    // copy beside it is never what was meant. With more than one the face decides.
    drv.launch.dest_found_below = installations_below(dest_dir_path);
    if (drv.launch.dest_found_below.size() == 1) {
        dest_dir_path = drv.launch.dest_found_below[0];
        xer << "main: updating the installation found in " << dest_dir_path << "\n";
    } else if (drv.launch.dest_found_below.size() > 1) {
        xer << "main: " << drv.launch.dest_found_below.size() << " installations found in "
            << examined_folder(dest_dir_path) << "\n";
    }
    check_dest_path(&dest_dir_path);
    fill_option_rows();
    if (dvd_install && dvd_path.empty()) dvd_path = locate_dvd();
}

int WinMain(void* instance, void* previous, const char*, int show) {
    active_inst = instance;
    active_windstyle = show;
    if (previous != nullptr) return 0;
    installer_init();
    while (!app_done)
        MACIBM_event_proc();
    MACIBM_finishup(1);
    return 0;
}
