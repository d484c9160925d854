#include "platform/plat_files.h"

#include <cerrno>
#include <cstdio> // renameat2
#include <cstring>
#include <map>
#include <mutex>

#include <dirent.h>   // opendir/readdir for folder listings
#include <fcntl.h>    // open
#include <sys/mman.h> // mmap for the mapped text scanner
#include <sys/stat.h> // stat/chmod/mkdir
#include <time.h>     // clock_gettime for plat_file_clock_ns
#include <unistd.h>   // unlink/rmdir/close

namespace {
int result(int rc) {
    return rc == 0 ? 0 : errno;
}
} // namespace

int plat_unlink(const char* path) {
    return result(unlink(path));
}
int plat_rmdir(const char* path) {
    return result(rmdir(path));
}
int plat_rename(const char* from, const char* to) {
    // Never replaces what is already there (rename would silently replace a file or an empty
    // folder): renaming the product folder onto an existing one must fail and keep its name.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check first (a small race, but no silent replacement).
    struct stat st;
    if (lstat(to, &st) == 0) return EEXIST;
    return result(rename(from, to));
}

int plat_replace_file(const char* from, const char* to) {
    // fsync through a descriptor of our own: the writer's stream is closed by now, and
    // Linux flushes the file's pages whichever descriptor asks.
    int fd = open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return err;
    if (rename(from, to) != 0) return errno;

    // The rename lives in the folder: flush it too, or a crash may bring back the old name.
    std::string folder = to;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The new file is in place either way; a folder that cannot be flushed is not a
        // failure of the replacement.
        fsync(dir);
        close(dir);
    }
    return 0;
}

int plat_mkdir(const char* path) {
    return result(mkdir(path, 0777));
}

int plat_add_owner_write(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    if (st.st_mode & S_IWUSR) return 0;
    return result(chmod(path, (st.st_mode & 07777) | S_IWUSR));
}

int plat_set_exec_bits(const char* path, unsigned mode) {
    unsigned exec = mode & 0111;
    if (exec == 0) return 0;
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    return result(chmod(path, (st.st_mode & 07777) | exec));
}

int plat_file_size(const char* path, int64_t* size) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    *size = static_cast<int64_t>(st.st_size);
    return 0;
}

bool plat_is_folder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int plat_file_stamp_of(const char* path, plat_file_stamp* out) {
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    out->size = static_cast<int64_t>(st.st_size);
    out->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out->ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->regular = S_ISREG(st.st_mode);
    return 0;
}

int64_t plat_file_clock_ns() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int plat_list_folder(const char* folder, std::vector<plat_dir_entry>* out) {
    out->clear();
    DIR* d = opendir(folder);
    if (d == nullptr) return errno;
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    while (struct dirent* e = readdir(d)) {
        plat_dir_entry entry;
        entry.name = e->d_name;
        if (e->d_type == DT_DIR) {
            entry.is_folder = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            entry.is_folder = stat((base + entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        out->push_back(std::move(entry));
    }
    closedir(d);
    return 0;
}

namespace {

int map_file(const char* path, plat_mapping* out, bool* view_failed, bool follow) {
    if (view_failed) *view_failed = false;
    // The type is asked before any open: opening a named pipe for reading waits for a writer
    // that never comes, and a device may have side effects.
    struct stat before;
    if ((follow ? stat(path, &before) : lstat(path, &before)) != 0) return errno;
    if (S_ISLNK(before.st_mode)) return ELOOP;
    if (!S_ISREG(before.st_mode)) return EISDIR;
    // O_NONBLOCK: should the name be swapped for a pipe after the check, the open still
    // returns, and the type check below refuses it. It changes nothing for a regular file.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return EISDIR;
    }
    if (st.st_size == 0) {
        close(fd);
        return EINVAL; // an empty file has nothing to map: it reads as no file at all
    }
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        int err = errno;
        if (view_failed) *view_failed = true;
        close(fd);
        return err == 0 ? ENOMEM : err;
    }
    madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
    out->data = static_cast<const unsigned char*>(p);
    out->size = static_cast<size_t>(st.st_size);
    out->fd = fd;
    return 0;
}

} // namespace

int plat_map_file(const char* path, plat_mapping* out, bool* view_failed) {
    return map_file(path, out, view_failed, true);
}

int plat_map_own_file(const char* path, plat_mapping* out) {
    return map_file(path, out, nullptr, false);
}

void plat_unmap_file(plat_mapping* m) {
    if (m->data != nullptr) munmap(const_cast<unsigned char*>(m->data), m->size);
    if (m->fd >= 0) close(m->fd);
    m->data = nullptr;
    m->size = 0;
    m->fd = -1;
}

std::string plat_error_text(int code) {
    return std::strerror(code);
}

plat_kind plat_kind_of(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return plat_kind::none;
    if (S_ISLNK(st.st_mode)) return plat_kind::link;
    if (S_ISREG(st.st_mode)) return plat_kind::file;
    if (S_ISDIR(st.st_mode)) return plat_kind::folder;
    return plat_kind::other;
}

int plat_make_own_folder(const char* path) {
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return errno;
    switch (plat_kind_of(path)) {
    case plat_kind::folder:
        return 0;
    case plat_kind::link:
        return ELOOP;
    case plat_kind::none:
        return ENOENT;
    default:
        return ENOTDIR;
    }
}

namespace {

// The folder part of `path` ("." when there is none) and its last component.
void split_path(const char* path, std::string* folder, std::string* name) {
    const std::string p = path;
    const size_t slash = p.rfind('/');
    *folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
}

// Opens `name` in the folder `dir` with `flags` (O_NOFOLLOW added); -1 with *err set unless it
// is a plain file or a character device (/dev/null). *plain tells which.
int open_for_writing_at(int dir, const std::string& name, int flags, int* err, bool* plain) {
    // O_NONBLOCK: a named pipe under the name gives ENXIO at once instead of waiting for a
    // reader (one whose reader holds it open already is written like a device); it changes
    // nothing for a plain file.
    const int fd =
        openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        *err = errno == ENXIO ? EISDIR : errno;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    *plain = S_ISREG(st.st_mode);
    if (!*plain && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        *err = EISDIR;
        close(fd);
        return -1;
    }
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::FILE* stream_of(int fd, const char* mode, int* err) {
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        *err = errno;
        close(fd);
    }
    return f;
}

} // namespace

std::FILE* plat_open_write_nofollow(const char* path, bool append, int* err) {
    std::string folder, name;
    split_path(path, &folder, &name);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        *err = errno == ENOTDIR && plat_kind_of(folder.c_str()) == plat_kind::link ? ELOOP : errno;
        return nullptr;
    }
    // O_TRUNC only once the name is known to be a plain file: truncating is done by hand.
    bool plain = false;
    const int fd =
        open_for_writing_at(dir, name, O_WRONLY | O_CREAT | (append ? O_APPEND : 0), err, &plain);
    close(dir);
    if (fd < 0) return nullptr;
    if (!append && plain && ftruncate(fd, 0) != 0) {
        *err = errno;
        close(fd);
        return nullptr;
    }
    return stream_of(fd, append ? "ab" : "wb", err);
}

std::FILE* plat_create_new_file(const char* path, int* err) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    return stream_of(fd, "wb", err);
}

int plat_remove_own_folder(const char* path, std::vector<std::string>* left) {
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT) return 0;
        return errno == ENOTDIR && plat_kind_of(path) == plat_kind::link ? ELOOP : errno;
    }
    DIR* d = fdopendir(dir);
    if (d == nullptr) {
        const int err = errno;
        close(dir);
        return err;
    }
    int err = 0;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Asked of the entry itself: a link is a link, whatever it points to.
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            left->push_back(name);
            continue;
        }
        if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT && err == 0) err = errno;
    }
    closedir(d); // closes `dir` too
    if (!left->empty()) return ENOTEMPTY;
    if (err != 0) return err;
    // rmdir never follows a link either: a folder swapped for one meanwhile gives ENOTDIR.
    return rmdir(path) == 0 || errno == ENOENT ? 0 : errno;
}

namespace {

// The folders that grants have opened for writing: how many grants hold each, and the mode
// to put back when the last one ends.
struct granted_folder {
    int holders = 0;
    unsigned mode = 0;
    bool added = false;
};
std::mutex g_grant_mutex;
std::map<std::string, granted_folder> g_granted;

} // namespace

plat_folder_write_grant::plat_folder_write_grant(const std::string& folder) : folder_(folder) {
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
    if (folder_.empty())
        folder_.push_back('.'); // not = ".": g++ 12 -O3 warns wrongly of an overlap
    std::lock_guard<std::mutex> lock(g_grant_mutex);
    auto it = g_granted.find(folder_);
    if (it != g_granted.end()) {
        ++it->second.holders;
        held_ = true;
        mode_ = it->second.mode;
        return;
    }
    struct stat st;
    // Only a folder of the user's own is opened: another user's folder is not ours to change.
    if (stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & S_IWUSR) != 0)
        return;
    mode_ = st.st_mode & 07777;
    if (chmod(folder_.c_str(), mode_ | S_IWUSR) != 0) return;
    g_granted[folder_] = granted_folder{1, mode_, true};
    held_ = true;
    added_ = true;
}

plat_folder_write_grant::~plat_folder_write_grant() {
    if (!held_) return;
    std::lock_guard<std::mutex> lock(g_grant_mutex);
    auto it = g_granted.find(folder_);
    if (it == g_granted.end() || --it->second.holders > 0) return;
    chmod(folder_.c_str(), it->second.mode);
    g_granted.erase(it);
}

std::FILE* plat_fopen(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

std::filesystem::path plat_stream_path(const std::string& path) {
    return std::filesystem::path(path);
}

int plat_move_over(const char* from, const char* to) {
    return result(rename(from, to));
}

int plat_fseek64(std::FILE* f, int64_t offset, int origin) {
    return fseeko(f, static_cast<off_t>(offset), origin);
}

int64_t plat_ftell64(std::FILE* f) {
    return static_cast<int64_t>(ftello(f));
}
