#include "installer/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <optional>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "driver/driver_state.h"
#include "files/IO_UTILS.h"
#include "files/disc_folder.h"
#include "gui/hl_init.h"
#include "gui/hl_mnw.h"
#include "hooks/hooks.h"
#include "installer/PlatformUtils.h"
#include "installer/driver.h"
#include "installer/main_screen.h"
#include "installer/sub_wins.h"
#include "log/hl_log.h"
#include "manifest/manifest_state.h"
#include "manifest/release_state.h"
#include "manifest/scan_record.h"
#include "manifest/server_list.h"
#include "net/http.h" // http_take_port
#include "net/net_state.h"
#include "net/proxy.h"
#include "net/tls.h" // net_set_ca_file
#include "platform/plat_files.h"
#include "platform/plat_folders.h"
#include "platform/plat_process.h"
#include "platform/plat_system.h" // plat_env
#include "prefs/pref.h"
#include "state/stg.h"

namespace {

std::string os_with_slash(std::string path) {
    to_os_path(path);
    if (path.empty() || path.back() != plat_sep) path += plat_sep;
    return path;
}

// Absolute form of a folder given on the command line, relative to the working folder.
std::string absolute_folder(const std::string& dir) {
    std::string d = dir;
    if (d.empty() || !plat_is_absolute(d.c_str())) {
        const std::string cwd = plat_working_folder();
        if (!cwd.empty()) d = cwd + plat_sep + d;
    }
    if (d.back() != '/' && d.back() != '\\') d += plat_sep;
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

namespace {

// The checks of option values, run once the whole line is read (the last value given counts):
// empty, or why the value is refused, said after the option's name.

std::string check_server_list(std::string* value) {
    std::string why;
    *value = server_list_host_of(*value, &why);
    return why;
}

std::string check_proxy(std::string* value) {
    net_proxy_address proxy;
    std::string why;
    return net_parse_proxy(*value, &proxy, &why) ? std::string() : *value + ": " + why;
}

std::string check_ca_file(std::string* value) {
    std::string why;
    return net_ca_file_usable(*value, &why) ? std::string() : why;
}

std::string check_modified(std::string* value) {
    return *value == "keep" || *value == "overwrite" ? std::string() : "takes keep or overwrite";
}

using lo = launch_options;

// The order of the rows is that of --help and of the README's table, and the order in which
// the values are checked.
constexpr launch_option launch_option_rows[] = {
    {"--server-list", nullptr, "HOST[:PORT]", true, &lo::server_list, nullptr, check_server_list,
     "fetch /serverlist.txt from HOST (default " CORVALE_SERVER_LIST_HOST_VALUE ");\n"
     "or http://HOST[:PORT]/ or https://HOST[:PORT]/,\n"
     "with or without serverlist.txt at the end"},
    {"--proxy", nullptr, "HOST:PORT", true, &lo::proxy, nullptr, check_proxy,
     "fetch through this HTTP proxy (outranks http_proxy,\n"
     "https_proxy and the preferences; no_proxy applies)"},
    {"--dest", nullptr, "DIR", true, &lo::dest, nullptr, nullptr,
     "install into DIR instead of the remembered folder"},
    {"--dvd", nullptr, "DIR", true, &lo::dvd, nullptr, nullptr,
     "the folder holding the product disc's files (DVD builds)"},
    {"--allow-downgrade", nullptr, nullptr, false, nullptr, &lo::allow_downgrade, nullptr,
     "install a signed release older than the one installed"},
    {"--verify", nullptr, nullptr, false, nullptr, &lo::verify, nullptr,
     "read every file, not only the changed ones"},
    {"--ca-file", nullptr, "FILE", false, &lo::ca_file, nullptr, check_ca_file,
     "trust the CA certificates in FILE (PEM) for https servers"},
    {"--unattended", nullptr, nullptr, false, nullptr, &lo::unattended, nullptr,
     "run without a window: compare, install, exit"},
    {"--accept-licence", nullptr, nullptr, false, nullptr, &lo::accept_licence, nullptr,
     "accept the licence (an unattended install needs it)"},
    {"--modified", nullptr, "keep|overwrite", true, &lo::modified, nullptr, check_modified,
     "unattended: what to do with files you changed\n"
     "(default keep)"},
    {"--check", nullptr, nullptr, false, nullptr, &lo::check, nullptr,
     "unattended: only compare and list what an install\n"
     "would fetch and delete"},
    {"--help", "-h", nullptr, false, nullptr, &lo::help, nullptr, "show this text"},
    {"--version", nullptr, nullptr, false, nullptr, &lo::version, nullptr, "show the version"},
};

// The row of `arg` when it is an option's name or other spelling, else nullptr.
const launch_option* option_named(const std::string& arg) {
    for (const launch_option& row : launch_option_rows)
        if (arg == row.name || (row.alias != nullptr && arg == row.alias)) return &row;
    return nullptr;
}

// The row of `arg` when it is "--name=VALUE" of an option that takes that form, else nullptr.
const launch_option* option_joined(const std::string& arg) {
    for (const launch_option& row : launch_option_rows) {
        const size_t n = std::char_traits<char>::length(row.name);
        if (row.joined && arg.size() > n && arg.compare(0, n, row.name) == 0 && arg[n] == '=')
            return &row;
    }
    return nullptr;
}

} // namespace

std::span<const launch_option> launch_option_table() {
    return launch_option_rows;
}

launch_options parse_launch_options(const std::vector<std::string>& args) {
    launch_options o;
    for (size_t i = 0; i < args.size() && o.error.empty(); ++i) {
        const std::string& a = args[i];
        if (const launch_option* row = option_named(a); row == nullptr) {
            if (const launch_option* j = option_joined(a); j != nullptr)
                o.*j->text = a.substr(std::char_traits<char>::length(j->name) + 1);
            else
                o.error = "unknown option: " + a;
        } else if (row->value == nullptr) {
            o.*row->flag = true;
        } else if (i + 1 >= args.size() || args[i + 1].empty()) {
            o.error = a + " needs a value";
        } else {
            o.*row->text = args[++i];
        }
    }
    for (const launch_option& row : launch_option_rows) {
        if (!o.error.empty() || row.check == nullptr || (o.*row.text).empty()) continue;
        if (const std::string why = row.check(&(o.*row.text)); !why.empty())
            o.error = std::string(row.name) + " " + why;
    }
    if (o.error.empty() && !o.unattended && (o.accept_licence || o.check || !o.modified.empty()))
        o.error = "--accept-licence, --check and --modified go with --unattended";
    return o;
}

std::string usage_text() {
    auto shown = [](const launch_option& row) {
        return std::string(row.name) + (row.value != nullptr ? std::string(" ") + row.value : "");
    };
    size_t width = 0;
    for (const launch_option& row : launch_option_rows)
        width = std::max(width, shown(row).size());
    std::string text = "Usage: corvale-installer [options]\n"
                       "Installs or updates the Corvale flight simulator (Nimbrel 8.20).\n\n";
    for (const launch_option& row : launch_option_rows) {
        std::string left = shown(row);
        left.resize(width, ' ');
        text += "  " + left + "  ";
        for (const char* c = row.help; *c != '\0'; ++c)
            text += *c == '\n' ? "\n" + std::string(width + 4, ' ') : std::string(1, *c);
        text += '\n';
    }
    return text +
           "\nUnattended exit status: 0 installed or already current, 1 failed, 2 usage error,\n"
           "10 --check found an update, 130 stopped by Ctrl-C.\n\n"
           "Settings are kept in \"Corvale Installer.prf\" and the log in Error.out, both beside\n"
           "the program.\n";
}

std::string version_text() {
    return "corvale-installer (Nimbrel 8.20)\n";
}

void apply_launch_options(const launch_options& options) {
    if (!options.server_list.empty()) drv.fetch.server_list_host = options.server_list;
    if (!options.dvd.empty()) io.paths.dvd_path = absolute_folder(options.dvd);
    mfst.options.allow_downgrade = options.allow_downgrade;
    if (!options.ca_file.empty()) net_set_ca_file(options.ca_file);
    drv.launch.launch_dest = options.dest.empty() ? std::string() : absolute_folder(options.dest);
    mfst.options.verify_every_file = options.verify;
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
    netio.proxy.run = net_proxy_run{};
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
        netio.proxy.run.no_proxy = net_parse_no_proxy(v);
        g_proxy_log.push_back(std::string("Straight to the hosts of ") + name + ": " + v);
    }
    net_proxy_address a;
    std::string why;
    if (!option.empty() && net_parse_proxy(option, &a, &why)) {
        netio.proxy.run.http = netio.proxy.run.https = a;
        g_proxy_log.push_back("Proxy from --proxy: " + a.host + ":" + std::to_string(a.port));
        return ignored;
    }
    struct scheme {
        std::optional<net_proxy_address>* into;
        std::initializer_list<const char*> names;
    };
    for (const scheme& s : {scheme{&netio.proxy.run.http, {"http_proxy"}},
                            scheme{&netio.proxy.run.https, {"https_proxy", "HTTPS_PROXY"}}}) {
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
    size_t k = p.size() >= 2 ? p.find_last_of(plat_sep, p.size() - 2) : std::string::npos;
    if (k != std::string::npos && !plat_is_folder(p.c_str())) p = p.substr(0, k + 1);
    return p;
}

// An installation holds sub-folders whose names contain each of its five folders' names.
bool holds_installation(const std::string& folder) {
    io.paths.wrk_path = folder;
    const int n = opensave_getitems(0);
    int found = 0;
    for (const char* m : installation_folders) {
        for (int i = 0; i < n; ++i) {
            if (io.listing.g_file_type[i] == 1 &&
                io.listing.g_file[i].find(m) != std::string::npos) {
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
        const std::string sub = folder + e.name + plat_sep;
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
    // screens, the job runner's fatal alert, and the preferences written at a normal end.
    hooks_struct h;
    MACIBM_window_hooks(&h);
    main_screen_hooks(&h);
    h.thread_fatal_alert = runner_fatal_alert;
    h.finishup_save_prefs = save_prefs_at_exit;
    hooks_set(h);
    MACIBM_init();
    installer_setup();
    if (stg.always_ask_dir) pick_dest_path(&io.paths.dest_dir_path);
}

void installer_setup() {
    seed_server_draw();

    get_OS_abs_path(folder_applications, io.paths.dest_dir_path);
    // Folders left by runs that were killed hold partial archives; they go before ours is made.
    plat_remove_stale_temp_folders();
    if (!get_OS_abs_path(folder_temp, io.paths.tmp_path)) {
        // Without it the server list and the manifest would land in the working folder.
        __MACIBM_alert(0, "The installer cannot make its private temporary folder.",
                       "Neither in $TMPDIR nor in /tmp could a folder be made.",
                       "Set TMPDIR to a folder you may write to, and start the installer again.",
                       "", alert_fatal, "startup", __LINE__);
        return;
    }
    xer << "os_dir_Applications\t:" << io.paths.dest_dir_path << "\n";
    xer << "os_dir_TempFiles\t\t:" << io.paths.tmp_path << "\n";
    for (const std::string& line : g_proxy_log)
        xer << line << "\n";
    stls.text[602] = "OK";
    driver_start_values();
    IO_set(11, 0);
    if (!drv.launch.launch_dest.empty()) io.paths.dest_dir_path = drv.launch.launch_dest;
    xer << "main: dest_dir_path is:" << io.paths.dest_dir_path << "\n";
    // A folder that holds no installation, but one of ours a level below (the sub-folder a
    // first install made and named after its release), has that one updated: a second full
    // copy beside it is never what was meant. With more than one the face decides.
    drv.launch.dest_found_below = installations_below(io.paths.dest_dir_path);
    if (drv.launch.dest_found_below.size() == 1) {
        io.paths.dest_dir_path = drv.launch.dest_found_below[0];
        xer << "main: updating the installation found in " << io.paths.dest_dir_path << "\n";
    } else if (drv.launch.dest_found_below.size() > 1) {
        xer << "main: " << drv.launch.dest_found_below.size() << " installations found in "
            << examined_folder(io.paths.dest_dir_path) << "\n";
    }
    check_dest_path(&io.paths.dest_dir_path);
    fill_option_rows();
    if (dvd_install && io.paths.dvd_path.empty()) io.paths.dvd_path = locate_dvd();
}

int WinMain(void*, void* previous, const char*, int) {
    if (previous != nullptr) return 0;
    installer_init();
    while (!core.app_done)
        MACIBM_event_proc();
    MACIBM_finishup(1);
    return 0;
}
