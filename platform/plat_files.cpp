#include "platform/plat_files.h"

#include <cerrno>
#include <cstdio> // renameat2
#include <cstring>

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

int plat_map_file(const char* path, plat_mapping* out, bool* view_failed) {
    if (view_failed) *view_failed = false;
    // The type is asked before any open: opening a named pipe for reading waits for a writer
    // that never comes, and a device may have side effects.
    struct stat before;
    if (stat(path, &before) != 0) return errno;
    if (!S_ISREG(before.st_mode)) return EISDIR;
    // O_NONBLOCK: should the name be swapped for a pipe after the check, the open still
    // returns, and the type check below refuses it. It changes nothing for a regular file.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
