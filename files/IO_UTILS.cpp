#include "files/IO_UTILS.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <numeric>
#include <vector>

#include "alert/hl_alert.h"
#include "files/xmap.h" // file_kind
#include "platform/plat_files.h"
#include "platform/plat_folders.h"
#include "state/stg.h" // dvd_install

io_struct io;
thread_local io_err_struct io_err;

const char* const ouf_no_text = "<no header text>";

namespace {

// Paths and copied strings must stay below this many characters (the fixed buffers of the
// file format code downstream hold 512 bytes).
constexpr size_t max_path_chars = 500;

// The folder query hands back at most this many characters, as the system call it stands
// for fills a 1024-byte buffer.
constexpr size_t max_temp_chars = 1023;

bool is_sep(char c) {
    return c == ':' || c == '/' || c == '\\';
}

void too_long(const std::string& s) {
    __MACIBM_alert(0, "String too long!", s, "", "", alert_fatal, "IO_UTILS", __LINE__);
}

void set_err_pos(int line) {
    io_err.sErrFile = "IO_UTILS";
    io_err.sErrLine = line;
}

// Converted copy of `path`; the caller's string stays as it is.
std::string os_form(const std::string& path) {
    std::string s = path;
    to_os_path(s);
    return s;
}

// Mode 0 keeps every entry whose name is not empty and not hidden ("." and ".." included).
// The other modes belong to the simulator's own dialogs; here they filter like mode 0.
bool keep_item(int /*mode*/, const std::string& name) {
    return !name.empty() && name[0] != '.';
}

struct error_msg_info {
    int err;
    const char* msg;
};

// Searched in order: the first row with the code wins.
const error_msg_info error_table[] = {
#define CORVALE_OWN_ERROR_ROW(name, value, text) {name, text},
    CORVALE_OWN_ERRORS(CORVALE_OWN_ERROR_ROW)
#undef CORVALE_OWN_ERROR_ROW
        {11, "Resource temporarily unavailable"},
    {35, "Resource deadlock avoided"},
    {36, "File name too long"},
    {38, "Function not implemented"},
    {39, "Directory not empty"},
    {88, "Wide character encoding error"},
    {7, "Argument list too long"},
    {13, "Permission denied.  Perhaps you do not have access to a directory or file system"},
    {9, "Bad file descriptor"},
    {16, "Device busy"},
    {10, "No child processes"},
    {33, "Numerical argument out of domain"},
    {17, "File exists"},
    {14, "Bad address"},
    {27, "File too large"},
    {40, "File Position Error"},
    {4, "Interrupted system call"},
    {22, "Invalid argument"},
    {5, "Input/output error"},
    {21, "Is a directory"},
    {24, "Too many open files"},
    {31, "Too many links"},
    {23, "Too many open files in system"},
    {19, "Operation not supported by device"},
    {2, "No such file or directory"},
    {0, "No error detected"},
    {8, "Exec format error"},
    {77, "No locks available"},
    {12, "Out of memory"},
    {28, "No space left on device.  Perhaps your hard drive is full"},
    {20, "Not a directory"},
    {25, "Inappropriate ioctl for device"},
    {6, "Device not configured"},
    {1, "Operation not permitted.  Perhaps you do not have access to a directory or file "
        "system"},
    {32, "Broken pipe"},
    {34, "Result too large"},
    {30, "The destination file system is ead-only"},
    {26, "Signal error"},
    {29, "Illegal seek"},
    {3, "No such process"},
    {99, "Unknown error"},
    {18, "Cross-device link"},
    {0, nullptr},
};

} // namespace

void to_os_path(std::string& path) {
    if (path.size() >= max_path_chars) too_long(path);
    // Index 1 keeps a ":" (a drive letter's) or a "\". A "/" there separates names like any
    // other: on Windows it must become "\" too, or "T/a\b" would not match "T\a\b".
    for (size_t i = 0; i < path.size(); ++i)
        if (is_sep(path[i]) && (i != 1 || path[i] == '/')) path[i] = plat_sep;
}

int get_OS_abs_path(int kind, std::string& out) {
    if (kind == folder_temp) {
        const std::string& tmp = plat_temp_folder();
        if (tmp.size() < 1 || tmp.size() > max_temp_chars) return 0;
        out = tmp;
        return 1;
    }
    // A program run from the disc sits on read-only media: its folder can hold neither the
    // preferences nor the installation, so a disc build uses the user's home folder.
    if (dvd_install) {
        const char* home = std::getenv("HOME");
        out = home != nullptr && *home == '/' ? home : plat_temp_folder();
        if (out.empty()) return 0;
        if (out.back() != plat_sep) out += plat_sep;
        return 1;
    }
    // Everything up to and including the last separator at index 1 or later.
    // NOTE: the path is not cut to the 500-character limit here: a cut path would name some
    // other folder; a path too long fails loudly in to_os_path when it is used.
    const std::string exe = plat_program_folder();
    out.clear();
    for (size_t i = exe.size(); i-- > 1;) {
        if (is_sep(exe[i])) {
            out = exe.substr(0, i + 1);
            break;
        }
    }
    return 1;
}

int delete_file(const std::string& path) {
    if (path.empty()) return 2;
    std::string p = os_form(path);
    int err;
    if (p.back() == plat_sep) {
        p.pop_back();
        err = plat_rmdir(p.c_str());
    } else {
        err = plat_unlink(p.c_str());
    }
    if (err != 0) set_err_pos(__LINE__);
    return err;
}

int unlock_file(const std::string& path) {
    std::string p = os_form(path);
    return plat_add_owner_write(p.c_str());
}

int rename_file(const std::string& folder, const std::string& old_name,
                const std::string& new_name) {
    std::string from = os_form(folder + old_name);
    std::string to = os_form(folder + new_name);
    int err = plat_rename(from.c_str(), to.c_str());
    if (err != 0) set_err_pos(__LINE__);
    return err;
}

int make_folder(const std::string& path) {
    std::string p = os_form(path);
    if (!p.empty() && p.back() == plat_sep) p.pop_back();
    int err = plat_mkdir(p.c_str());
    if (err != 0) set_err_pos(__LINE__);
    return err;
}

std::string error_str(int code) {
    for (const error_msg_info* row = error_table; row->msg != nullptr; ++row)
        if (row->err == code) return row->msg;
    return plat_error_text(code);
}

int opensave_getitems(int mode) {
    to_os_path(io.paths.wrk_path);
    if (!io.paths.wrk_path.empty() && io.paths.wrk_path.back() != plat_sep)
        __MACIBM_alert(0, "Working path does not appear to be a directory!",
                       "This is not consistent with my labelling practices!",
                       "I need to end all paths with the directory indicator!", io.paths.wrk_path,
                       alert_fatal, "IO_UTILS", __LINE__);

    // An empty working path lists the current folder, names then stand alone.
    std::vector<plat_dir_entry> entries;
    const std::string& folder = io.paths.wrk_path;
    if (plat_list_folder(folder.empty() ? "." : folder.c_str(), &entries) != 0) return 0;

    int count = 0;
    for (const plat_dir_entry& e : entries) {
        if (count >= max_listed_items) break;
        if (!keep_item(mode, e.name)) continue;
        io.listing.g_file[count] = e.name;
        io.listing.g_path_rel[count] = io.paths.wrk_path + e.name;
        if (e.is_folder) io.listing.g_path_rel[count] += plat_sep;
        io.listing.g_file_type[count] = e.is_folder ? 1 : 0;
        ++count;
    }

    // Sort by name, bytes compared unsigned; the three tables move together.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [](int a, int b) { return io.listing.g_file[a] < io.listing.g_file[b]; });
    std::vector<std::string> names(order.size()), paths(order.size());
    std::vector<int> types(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        names[i] = std::move(io.listing.g_file[order[i]]);
        paths[i] = std::move(io.listing.g_path_rel[order[i]]);
        types[i] = io.listing.g_file_type[order[i]];
    }
    for (size_t i = 0; i < order.size(); ++i) {
        io.listing.g_file[i] = std::move(names[i]);
        io.listing.g_path_rel[i] = std::move(paths[i]);
        io.listing.g_file_type[i] = types[i];
    }
    return count;
}

namespace {

// The file that ouf_open_replacing writes, and the name it takes at ouf_commit.
std::string g_ouf_pending;
std::string g_ouf_target;

void save_failed_alert(const std::string& path, int line) {
    __MACIBM_alert(0,
                   "I could not save the file! Could the directory that the file sits in be "
                   "missing? Or flagged as READ-ONLY by the operating system? (Windows "
                   "machines typically do this).",
                   path,
                   "Could the file be flagged as read-only? This happens in Windows if you "
                   "copy it from a CD!",
                   "Try putting this stg.in the background and then flag the file as NOT "
                   "read-only, or creating the folder listed in the path above.",
                   alert_logged, "IO_UTILS", line);
}

// The path as ouf_open names the file: extension in small letters, system separators.
std::string ouf_path(std::string path, int type) {
    if (type != file_binary && type != file_text)
        __MACIBM_alert(0, "Bad ouf_open type!", path, "", "", alert_fatal, "IO_UTILS", __LINE__);
    for (size_t i = path.size() > 3 ? path.size() - 3 : 0; i < path.size(); ++i)
        tolower(&path[i]);
    to_os_path(path);
    return path;
}

// Opens `io.ouf` on `os_path` (already converted), replacing the file, and writes the header.
bool open_with_header(const std::string& os_path, int type, int version, const char* text) {
    if (io.ouf.is_open()) io.ouf.close();
    io.ouf.clear();
    io.ouf.flags(std::ios::skipws | std::ios::dec);
    if (type == file_binary) {
        io.ouf.open(plat_stream_path(os_path), std::ios::out | std::ios::trunc | std::ios::binary);
        // "i": numbers follow least significant byte first.
        const auto v = static_cast<uint32_t>(version);
        const char header[5] = {
            'i', static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
        io.ouf.write(header, sizeof(header));
    } else {
        // Text mode: a text file's lines end the system's way ("\r\n" on Windows); the reader
        // takes either.
        io.ouf.open(plat_stream_path(os_path), std::ios::out | std::ios::trunc);
        io.ouf.setf(std::ios::fixed, std::ios::floatfield);
        io.ouf << "I\n" << version << " version";
        if (text != nullptr && text != ouf_no_text && std::strcmp(text, ouf_no_text) != 0)
            io.ouf << text;
        io.ouf << "\n";
    }
    return static_cast<bool>(io.ouf);
}

} // namespace

int ouf_open(std::string path, int type, int version, const char* text) {
    path = ouf_path(path, type);
    if (!open_with_header(path, type, version, text)) {
        save_failed_alert(path, __LINE__);
        return 0;
    }
    return 1;
}

int ouf_open_replacing(std::string path, int type, int version, const char* text) {
    g_ouf_target = ouf_path(path, type);
    g_ouf_pending = g_ouf_target + ".new";
    // A leftover of a run that died while saving goes first: the file is made anew, not
    // written through a link left under that name.
    plat_unlink(g_ouf_pending.c_str());
    if (!open_with_header(g_ouf_pending, type, version, text)) {
        io.ouf.close();
        plat_unlink(g_ouf_pending.c_str());
        g_ouf_pending.clear();
        save_failed_alert(g_ouf_target, __LINE__);
        return 0;
    }
    return 1;
}

int ouf_commit() {
    if (g_ouf_pending.empty()) return 0; // the open failed and has said so
    const std::string pending = g_ouf_pending;
    g_ouf_pending.clear();
    // close() flushes: a full disk or a quota shows here at the latest.
    io.ouf.flush();
    io.ouf.close();
    const bool written = static_cast<bool>(io.ouf);
    io.ouf.clear();
    if (!written || plat_replace_file(pending.c_str(), g_ouf_target.c_str()) != 0) {
        plat_unlink(pending.c_str());
        save_failed_alert(g_ouf_target, __LINE__);
        return 0;
    }
    return 1;
}

void tolower(char* c) {
    if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
}

void C_to_C(const char* src, char* dst) {
    if (src == nullptr) {
        dst[0] = 0;
        return;
    }
    if (std::strlen(src) >= max_path_chars) too_long(src);
    std::strcpy(dst, src);
}

int replace_file_text(const std::string& os_path, const std::string& text) {
    const std::string pending = os_path + ".new";
    // A leftover of a run that died while saving goes first; the file is then created
    // exclusively, never through a link put under that name.
    plat_unlink(pending.c_str());
    int err = 0;
    std::FILE* out = plat_create_new_file(pending.c_str(), &err);
    if (out == nullptr) return err != 0 ? err : EIO;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (!written) err = errno != 0 ? errno : EIO;
    errno = 0;
    if (std::fclose(out) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    if (err == 0) err = plat_replace_file(pending.c_str(), os_path.c_str());
    if (err != 0) plat_unlink(pending.c_str());
    return err;
}
