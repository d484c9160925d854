// Paths and small file operations. Paths mix ":", "/" and "\" as separators; product paths
// use ":" ("Resources:preferences:version.txt") and are appended to absolute folders. A
// folder path ends with a separator. Every operation converts to the system form (plat_sep
// between names) at the last moment and reports failure by an error code (0 = success, else
// the system's code or one of the program's own codes, listed below error_str); error_str
// gives the sentence.
#pragma once

#include <fstream>
#include <string>

// Folder listings (shared with the file dialogs), at most 999 entries.
constexpr int max_listed_items = 999;

// The state of the file layer.
struct io_struct {
    // Folders set at start-up (absolute, system form, trailing separator).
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

// Converts every ":", "/" and "\" of `path` to the system's separator, except a ":" or "\" at
// index 1 (where a drive letter's ":" sits).
// 500 characters or more: fatal "String too long!".
void to_os_path(std::string& path);

// The folders get_OS_abs_path is asked for. Every kind but folder_temp gives the program's
// folder (with a disc build, the user's home folder).
enum folder_kind : int {
    folder_applications = 3, // where an installation goes unless the user says otherwise
    folder_program = 4,      // beside the program: the preferences
    folder_temp = 5,         // the private temporary folder
};

// The folder of a folder_kind, with its trailing separator. 1 ok, 0 failed.
int get_OS_abs_path(int kind, std::string& out);

int delete_file(
    const std::string& path); // a file, or an empty folder when path ends in a separator
int unlock_file(const std::string& path); // gives the owner write permission back
int rename_file(const std::string& folder, const std::string& old_name,
                const std::string& new_name);
int make_folder(const std::string& path); // one folder; 17 (EEXIST) when it exists
// Windows' code for a folder that exists, which make_folder returned there; code that makes
// trees still takes it, beside EEXIST, as a folder made.
constexpr int folder_err_exists_win = 183;
std::string error_str(int code); // the program's table first, then strerror

// The program's own error codes, returned beside errno values, each with the sentence
// error_str gives it (both appear in logs: keep them as they are). The prefix names the unit
// that returns it; codes without a comment are not raised. The list runs from own_err_first
// to own_err_last without a gap: a new code takes the next value and goes last.
// X(name, value, sentence)
#define CORVALE_OWN_ERRORS(X)                                                                      \
    /* the archive is missing or is no zip */                                                      \
    X(zip_err_open, 20001, "We were unable to open a zip file.  It may be missing or damaged")     \
    /* the member's data is damaged or shorter than announced */                                   \
    X(zip_err_read, 20002,                                                                         \
      "We were unable to read from a zip file.  It may be missing or damaged")                     \
    X(zip_err_create, 20003, "We were unable to create a zip file")                                \
    X(zip_err_write, 20004,                                                                        \
      "We were unable to write to a zip file.  It may be missing or damaged")                      \
    X(zip_err_fork_size, 20005,                                                                    \
      "We cannot compress a zip file because its source file resource fork is more than 2 "        \
      "GB.  The source file is probably damaged")                                                  \
    /* the file cannot be mapped (missing, empty, no access) */                                    \
    X(file_err_open, 20006, "We could not open a file to read from it")                            \
    X(down_err_reconnect, 20007,                                                                   \
      "We were unable to connct to the network due to an internal reconnect error")                \
    X(down_err_bad_state, 20008,                                                                   \
      "We wre unable to connect to the network due to a bad state error")                          \
    /* GetOSErr without a socket */                                                                \
    X(down_err_no_connection, 20009, "We could not allocate a connection to the network")          \
    /* the file took fewer bytes, errno 0 */                                                       \
    X(down_err_short_write, 20010, "We could not write the incoming file from the web to disk")    \
    /* the server or proxy did not resolve */                                                      \
    X(down_err_no_server, 20011, "We could not find the server over the network")                  \
    /* the data has another signature than named */                                                \
    X(zip_err_signature, 20012,                                                                    \
      "The unpacked file does not have the signature the release gives it")                        \
    /* the member unpacks to more than allowed */                                                  \
    X(zip_err_too_large, 20013, "The unpacked file is larger than the release says")

#define CORVALE_OWN_ERROR_VALUE(name, value, text) constexpr int name = value;
CORVALE_OWN_ERRORS(CORVALE_OWN_ERROR_VALUE)
#undef CORVALE_OWN_ERROR_VALUE
constexpr int own_err_first = zip_err_open, own_err_last = zip_err_too_large;

// Whether the list runs from own_err_first to own_err_last in steps of one.
constexpr bool own_errors_without_gap() {
    int expected = own_err_first;
#define CORVALE_OWN_ERROR_STEP(name, value, text)                                                  \
    if (name != expected++) return false;
    CORVALE_OWN_ERRORS(CORVALE_OWN_ERROR_STEP)
#undef CORVALE_OWN_ERROR_STEP
    return expected == own_err_last + 1;
}
static_assert(own_errors_without_gap(), "the own error codes must run without a gap");

// Lists wrk_path (mode 0: every entry not starting with "."), sorted by name; returns the count.
int opensave_getitems(int mode);

// Opens `ouf` on path (type a file_kind of files/xmap.h) and writes the file header.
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
