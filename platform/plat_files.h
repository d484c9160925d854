// The file calls the file layer needs. Paths are UTF-8 with "/" or "\" between names. Every
// call returns 0 on success or the system's code of the failure (an errno value on Linux, a
// Windows error code on Windows), so callers keep one error convention (codes fit error_str);
// plat_errors.h names the codes callers test for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The separator between names in the system's paths. The layers above write paths with it;
// the calls here take "/" and "\" alike.
#ifdef _WIN32
constexpr char plat_sep = '\\';
#else
constexpr char plat_sep = '/';
#endif

// True when `path` does not depend on the working folder: "/…" on Linux; on Windows a drive
// letter with a separator ("C:\…", "C:/…") or a network path ("\\server\share").
constexpr bool plat_is_absolute(const char* path) {
#ifdef _WIN32
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    if (sep(path[0])) return sep(path[1]);
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && sep(path[2]);
#else
    return path[0] == '/';
#endif
}

// fopen for a UTF-8 path (on Windows a path of any length and any characters). Null with
// errno set on failure.
std::FILE* plat_fopen(const char* path, const char* mode);

// The path to open a standard stream (std::ofstream) on, for a UTF-8 path: on Windows the
// wide long form, so any characters and any length work.
std::filesystem::path plat_stream_path(const std::string& path);

// Renames the file `from` over `to`, replacing a file there, without flushing anything: for
// files whose loss in a crash is put right by the next run. A folder at `to` is not replaced.
int plat_move_over(const char* from, const char* to);

// 64-bit seek and tell of a stream (fseek's long is 32 bits on Windows): 0 / the offset, or -1.
int plat_fseek64(std::FILE* f, int64_t offset, int origin);
int64_t plat_ftell64(std::FILE* f);

int plat_unlink(const char* path);                 // delete a file
int plat_rmdir(const char* path);                  // delete an empty folder
int plat_rename(const char* from, const char* to); // EEXIST when `to` exists
// Puts the finished file `from` in the place of `to` in one step: `from` is flushed to the
// disk first, then renamed over `to` (replacing it), then the folder is flushed, so that a
// crash leaves either the old file or the new one whole. On failure `to` is unchanged.
int plat_replace_file(const char* from, const char* to);
int plat_mkdir(const char* path);           // mode 0777 less umask; EEXIST (17) when present
int plat_add_owner_write(const char* path); // adds u+w when missing; ENOENT when absent
int plat_set_exec_bits(const char* path, unsigned mode); // adds mode's execute bits (0111 mask)
int plat_file_size(const char* path, int64_t* size);     // size of a regular file
bool plat_is_folder(const char* path);                   // a folder, or a link to one

// What identifies a file's content without reading it: a changed file shows a changed size,
// modification time, change time or inode (a file put in place by a rename has a new inode).
// The modification time can be set back by anyone who may write the file; the change time
// cannot: every write moves it.
struct plat_file_stamp {
    int64_t size = 0;
    int64_t mtime_ns = 0; // nanoseconds since 1970-01-01 UTC
    int64_t ctime_ns = 0; // the inode's change time, same unit
    uint64_t inode = 0;
    bool regular = false; // false for a folder, pipe, device or socket: never to be opened
};
// The stamp of `path` (a link is followed, as plat_map_file follows it), taken without opening
// it. Returns the code, `out` untouched on failure.
int plat_file_stamp_of(const char* path, plat_file_stamp* out);
// Now, on the clock that modification times are stamped with (nanoseconds since 1970).
int64_t plat_file_clock_ns();

struct plat_dir_entry {
    std::string name;
    bool is_folder = false;
};

// Every entry of `folder` ("." and ".." included, in the system's order). Returns the code.
int plat_list_folder(const char* folder, std::vector<plat_dir_entry>* out);

// A read-only mapping of a whole file. An empty file cannot be mapped (EINVAL), nor anything
// but a regular file (EISDIR), which is never opened: a named pipe would block the open.
struct plat_mapping {
    const unsigned char* data = nullptr;
    size_t size = 0;
    int fd = -1;
};
// Returns the code, `out` untouched on failure; `view_failed` (optional) tells a failure of the
// mapping itself (out of address space) from a file that could not be opened.
int plat_map_file(const char* path, plat_mapping* out, bool* view_failed = nullptr);
// plat_map_file for a file of the program's own: a link at `path` is not followed (ELOOP).
int plat_map_own_file(const char* path, plat_mapping* out);
void plat_unmap_file(plat_mapping* m); // safe on an empty mapping

// ---- The program's own files and folders inside a folder others may write to ----
// Names such as ".corvale-download" may have been made by someone else: as a link to another
// folder, a named pipe, anything. These calls never follow a link at the last component (the
// folders above it are the user's choice and may well be links) and refuse what is not a plain
// file or folder.

// What is at `path` itself, a link not followed.
enum class plat_kind { none, file, folder, link, other };
plat_kind plat_kind_of(const char* path);

// Makes the folder `path` (no trailing "/") when it is missing; 0 when a real folder is there
// now, plat_err_link when it is a link, plat_err_not_folder when it is anything else, or the
// code of the failure.
int plat_make_own_folder(const char* path);

// Opens the file `path` for writing (created when missing; emptied, or appended to with
// `append`), with neither it nor the folder holding it followed as a link. Null on failure with
// *err set: plat_err_link for a link, plat_err_is_folder for a folder, a socket or a pipe that no
// reader holds open (a pipe is never waited on), else the code of the open. A character device
// (/dev/null), or a pipe with its reader there, is written as it is.
std::FILE* plat_open_write_nofollow(const char* path, bool append, int* err);

// Creates the new plain file `path` for writing, never an existing name nor through a link
// (plat_err_exists then). Null on failure with *err set.
std::FILE* plat_create_new_file(const char* path, int* err);

// Deletes the folder `path` (no trailing "/") with the plain files in it. Anything else in it
// (a link, a folder, a pipe) is left where it is, never followed, and its name added to `left`;
// the folder then stays. 0 when the folder is gone or was not there, plat_err_link when `path` is a
// link (nothing deleted), plat_err_not_empty when something was left, else the code of the
// failure.
int plat_remove_own_folder(const char* path, std::vector<std::string>* left);

// ---- Replacing a file in a folder without the owner's write permission ----
// A file inside a folder that lacks u+w cannot be created, replaced or deleted, even when the
// file itself may be written. For as long as a grant lives, such a folder of the user's own has
// u+w added; the last grant of a folder puts its mode back. Grants of one folder may overlap
// (unpacking jobs on several threads): one registry counts them.
class plat_folder_write_grant {
  public:
    // `folder`: the folder holding the file to be replaced or deleted (a trailing "/" allowed).
    explicit plat_folder_write_grant(const std::string& folder);
    ~plat_folder_write_grant();
    plat_folder_write_grant(const plat_folder_write_grant&) = delete;
    plat_folder_write_grant& operator=(const plat_folder_write_grant&) = delete;
    // True when this grant added u+w (the first of its folder did); `mode` is what the
    // folder's permission bits were, and are again once the last grant ends.
    bool added() const { return added_; }
    unsigned mode() const { return mode_; }
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
    bool held_ = false;
    bool added_ = false;
    unsigned mode_ = 0;
};

// The system's own sentence for an error code (strerror on Linux, the system's message table
// on Windows); may be "Unknown error N" or empty.
std::string plat_error_text(int code);
