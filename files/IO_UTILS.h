// Paths and small file operations. Paths mix ":", "/" and "\" as separators; product paths
// use ":" ("Resources:preferences:version.txt") and are appended to absolute folders. A
// folder path ends with a separator. Every operation converts to the system form ("/")
// at the last moment and reports failure by an error code (0 = success, else errno or one
// of the program's own codes, listed below error_str); error_str gives the sentence.
#pragma once

#include <fstream>
#include <string>

// Folder listings (shared with the file dialogs), at most 999 entries.
constexpr int max_listed_items = 999;

// The state of the file layer.
struct io_struct {
    // Folders set at start-up (absolute, system form, trailing "/").
    struct {
        std::string dest_dir_path; // destination folder
        std::string tmp_path;      // private temporary folder
        std::string dvd_path;      // root of the product DVD
        std::string wrk_path;      // the folder opensave_getitems lists; set just before
    } paths;
    // What opensave_getitems found.
    struct {
        std::string g_file[max_listed_items];     // names
        std::string g_path_rel[max_listed_items]; // wrk_path + name ("/" added for a folder)
        int g_file_type[max_listed_items] = {};   // 1 folder, 0 otherwise
    } listing;
    std::ofstream ouf; // the shared output file that ouf_open opens
};
extern io_struct io;

// Module and line of the last failing step inside these operations (for log lines only).
// Each thread has its own: archives are unpacked by background jobs too.
struct io_err_struct {
    std::string sErrFile;
    int sErrLine = 0;
};
extern thread_local io_err_struct io_err;

// Marker for ouf_open's text: write no extra header text.
extern const char* const ouf_no_text;

// Converts every ":", "/" and "\" of `path` to "/", except the character at index 1.
// 500 characters or more: fatal "String too long!".
void to_os_path(std::string& path);

// kind 5: the temporary folder; any other kind: the program's folder. 1 ok, 0 failed.
int get_OS_abs_path(int kind, std::string& out);

int delete_file(
    const std::string& path); // a file, or an empty folder when path ends in a separator
int unlock_file(const std::string& path); // gives the owner write permission back
int rename_file(const std::string& folder, const std::string& old_name,
                const std::string& new_name);
int make_folder(const std::string& path); // one folder; 17 when it exists
std::string error_str(int code);          // the program's table first, then strerror

// The program's own error codes, returned beside errno values; error_str has a sentence for
// each. The prefix names the unit that returns it; codes without a comment are not raised.
constexpr int zip_err_open = 20001; // the archive is missing or is no zip
constexpr int zip_err_read = 20002; // the member's data is damaged or shorter than announced
constexpr int zip_err_create = 20003;
constexpr int zip_err_write = 20004;
constexpr int zip_err_fork_size = 20005;
constexpr int file_err_open = 20006; // the file cannot be mapped (missing, empty, no access)
constexpr int down_err_reconnect = 20007;
constexpr int down_err_bad_state = 20008;
constexpr int down_err_no_connection = 20009; // GetOSErr without a socket
constexpr int down_err_short_write = 20010;   // the file took fewer bytes, errno 0
constexpr int down_err_no_server = 20011;     // the server or proxy did not resolve
constexpr int zip_err_signature = 20012;      // the data has another signature than named
constexpr int zip_err_too_large = 20013;      // the member unpacks to more than allowed
constexpr int own_err_first = zip_err_open, own_err_last = zip_err_too_large;

// Lists wrk_path (mode 0: every entry not starting with "."), sorted by name; returns the count.
int opensave_getitems(int mode);

// Opens `ouf` on path (type 10000 binary, 10001 text) and writes the file header.
// 1 ok; 0 after a logged alert when the file cannot be written.
int ouf_open(std::string path, int type, int version, const char* text);

// The same for a file that must never be left cut: `ouf` writes a temporary file beside
// `path`, which takes the old file's place only at ouf_commit.
int ouf_open_replacing(std::string path, int type, int version, const char* text);
// Closes `ouf` and, when every byte reached the disk, puts the new file in place of the old
// one (see plat_replace_file). 1 ok; otherwise the temporary file is removed, the old file is
// left as it was, and the alert of ouf_open is raised: 0. Also 0 after a failed open.
int ouf_commit();

// Writes `text` as the whole new content of the file at `os_path` (system form): into a
// temporary file beside it, then put in its place in one step (plat_replace_file), so a
// reader or a crash sees the old file or the new one, never a cut one. Returns 0 or errno;
// on failure the old file is left as it was and the temporary file removed. No alert.
int replace_file_text(const std::string& os_path, const std::string& text);

void tolower(char* c);                   // lowers one ASCII capital in place
void C_to_C(const char* src, char* dst); // copies; 500 characters or more: fatal
