#include "platform/plat_folders.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>       // open/openat of the temporary folder's lock file
#include <sys/file.h>    // flock: a live run's hold on its temporary folder
#include <sys/stat.h>    // lstat of leftover temporary folders
#include <sys/statvfs.h> // free space for the disk check
#include <unistd.h>      // readlink of /proc/self/exe, getcwd

namespace {

const char* const temp_prefix = "corvale-installer.";
const size_t temp_suffix_size = 6; // mkdtemp's XXXXXX
const char* const temp_lock_name = ".lock";

std::string g_program_folder_override;
std::string g_temp_folder;
std::once_flag g_temp_once;
pid_t g_temp_owner = 0;

// Only the process that made the folder removes it: a forked child that exits must not take
// its parent's downloads away.
void remove_temp_at_exit() {
    if (getpid() == g_temp_owner) plat_remove_temp_folder();
}

// $TMPDIR when it names an absolute folder, else /tmp: a relative one would put the files
// wherever the program happens to be started.
std::string temp_base() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = (base && *base == '/') ? base : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Locks the new folder's ".lock" for the life of the process (the descriptor stays open; a
// forked child shares the hold, an exec'd program does not). The file is made and locked
// under another name first and then renamed: a cleaner meets either no ".lock" (and leaves the
// folder alone) or one already held.
void hold_temp_lock(const std::string& folder) {
    const std::string pending = folder + ".lock.new";
    int fd = open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        rename(pending.c_str(), (folder + temp_lock_name).c_str()) != 0) {
        unlink(pending.c_str());
        close(fd);
    }
}

bool is_temp_folder_name(const std::string& name) {
    const std::string prefix = temp_prefix;
    return name.size() == prefix.size() + temp_suffix_size &&
           name.compare(0, prefix.size(), prefix) == 0;
}

// True when `folder` (a real folder of this user) has a lock file that nobody holds. The lock
// taken here is dropped when `*fd` is closed, after the folder is gone.
bool owner_is_gone(const std::string& folder, int* fd) {
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    *fd = openat(dir, temp_lock_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    close(dir);
    if (*fd < 0) return false;
    struct stat st;
    if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        close(*fd);
        *fd = -1;
        return false;
    }
    return true;
}

} // namespace

std::string plat_program_folder() {
    if (!g_program_folder_override.empty()) return g_program_folder_override;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    return exe.substr(0, slash + 1);
}

void plat_set_program_folder(const std::string& folder) {
    g_program_folder_override = folder;
    if (!folder.empty() && folder.back() != '/') g_program_folder_override += '/';
}

std::string plat_working_folder() {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return std::string();
    return cwd;
}

const std::string& plat_temp_folder() {
    std::call_once(g_temp_once, [] {
        // A $TMPDIR that is missing or cannot be written falls back to /tmp; when that fails
        // too the answer is empty, never the working folder.
        for (const std::string& base : {temp_base(), std::string("/tmp/")}) {
            std::string pattern = base + temp_prefix + std::string(temp_suffix_size, 'X');
            // mkdtemp makes the folder with mode 0700: the fixed file names that go there
            // (serverlist.txt, directory.txt.zip, 0.zip...) are never in a folder others can
            // write.
            if (mkdtemp(pattern.data()) != nullptr) {
                g_temp_folder = pattern + "/";
                g_temp_owner = getpid();
                hold_temp_lock(g_temp_folder);
                std::atexit(remove_temp_at_exit);
                return;
            }
        }
    });
    return g_temp_folder;
}

void plat_remove_temp_folder() {
    if (g_temp_folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_temp_folder, ec);
}

int plat_remove_stale_temp_folders() {
    namespace fs = std::filesystem;
    const std::string base = temp_base();
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!is_temp_folder_name(name)) continue;
        const std::string folder = base + name + "/";
        if (folder == g_temp_folder) continue;
        // lstat: a link named like our folder is not ours to follow, and only this user's
        // folders are touched (the shared temporary area holds everyone's).
        struct stat st;
        if (lstat((base + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
            continue;
        int fd = -1;
        if (!owner_is_gone(folder, &fd)) continue;
        // remove_all removes links themselves, never what they point to.
        std::error_code rm;
        fs::remove_all(base + name, rm);
        close(fd);
        if (!rm) ++removed;
    }
    return removed;
}

int64_t plat_free_space(const std::string& folder) {
    namespace fs = std::filesystem;
    fs::path path = folder.empty() ? fs::path(".") : fs::path(folder);
    for (;;) {
        struct statvfs sv;
        if (statvfs(path.c_str(), &sv) == 0)
            return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
        // Step up to the nearest parent; a path with no parent left cannot be measured.
        fs::path parent =
            path.has_filename() ? path.parent_path() : path.parent_path().parent_path();
        if (parent.empty() || parent == path) return -1;
        path = parent;
    }
}

std::string plat_home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home == '/' ? home : "";
}
