// The POSIX file calls the file layer needs. Every call returns 0 on success or the errno
// value of the failure, so callers keep one error convention (codes fit error_str).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
// modification time or inode (a file put in place by a rename has a new inode).
struct plat_file_stamp {
    int64_t size = 0;
    int64_t mtime_ns = 0; // nanoseconds since 1970-01-01 UTC
    uint64_t inode = 0;
    bool regular = false; // false for a folder, pipe, device or socket: never to be opened
};
// The stamp of `path` (a link is followed, as plat_map_file follows it), taken without opening
// it. Returns errno, `out` untouched on failure.
int plat_file_stamp_of(const char* path, plat_file_stamp* out);
// Now, on the clock that modification times are stamped with (nanoseconds since 1970).
int64_t plat_file_clock_ns();

struct plat_dir_entry {
    std::string name;
    bool is_folder = false;
};

// Every entry of `folder` ("." and ".." included, in the system's order). Returns errno.
int plat_list_folder(const char* folder, std::vector<plat_dir_entry>* out);

// A read-only mapping of a whole file. An empty file cannot be mapped (EINVAL), nor anything
// but a regular file (EISDIR), which is never opened: a named pipe would block the open.
struct plat_mapping {
    const unsigned char* data = nullptr;
    size_t size = 0;
    int fd = -1;
};
// Returns errno, `out` untouched on failure; `view_failed` (optional) tells a failure of the
// mapping itself (out of address space) from a file that could not be opened.
int plat_map_file(const char* path, plat_mapping* out, bool* view_failed = nullptr);
void plat_unmap_file(plat_mapping* m); // safe on an empty mapping

// The system's own sentence for an error number (strerror); may be "Unknown error N".
std::string plat_error_text(int code);
