#include "platform/plat_folders.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <sys/statvfs.h> // free space for the disk check
#include <unistd.h>      // readlink of /proc/self/exe

namespace {

std::string g_program_folder_override;
std::string g_temp_folder;
std::once_flag g_temp_once;
pid_t g_temp_owner = 0;

// Only the process that made the folder removes it: a forked child that exits must not take
// its parent's downloads away.
void remove_temp_at_exit() {
    if (getpid() == g_temp_owner) plat_remove_temp_folder();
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

const std::string& plat_temp_folder() {
    std::call_once(g_temp_once, [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base && *base) ? base : "/tmp";
        if (pattern.back() != '/') pattern += '/';
        pattern += "corvale-installer.XXXXXX";
        // mkdtemp makes the folder with mode 0700: the fixed file names that go there
        // (serverlist.txt, directory.txt.zip, 0.zip...) are never in a folder others can write.
        if (mkdtemp(pattern.data()) != nullptr) {
            g_temp_folder = pattern + "/";
            g_temp_owner = getpid();
            std::atexit(remove_temp_at_exit);
        }
    });
    return g_temp_folder;
}

void plat_remove_temp_folder() {
    if (g_temp_folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_temp_folder, ec);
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
