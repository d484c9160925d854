#include "platform/plat_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>    // open
#include <sys/file.h> // flock
#include <sys/stat.h> // mkdir, lstat, fstat: the lock's folder and file must be ours
#include <unistd.h>   // getpid, getuid, close, isatty

namespace {

// True when `folder` is a real folder (not a link) of this user that no one else may write.
bool folder_is_ours(const std::string& folder, std::string* why) {
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        *why = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = folder + " is not a folder (a link?)";
        return false;
    }
    if (st.st_uid != getuid() || (st.st_mode & 022) != 0) {
        *why = folder + " belongs to another user or may be written by others";
        return false;
    }
    return true;
}

} // namespace

int plat_process_id() {
    return static_cast<int>(getpid());
}

user_lock plat_take_user_lock(const std::string& name, std::string* why) {
    const std::string uid = std::to_string(getuid());
    std::string folder;
    std::string runtime_why;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && folder_is_ours(runtime, &runtime_why)) {
        folder = runtime;
    } else {
        // The shared temporary area is everyone's: the lock goes into a folder of this user's
        // own in it, made private, so that no other user can hold or replace the lock file.
        folder = "/tmp/" + name + "-" + uid;
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = folder + ": " + std::strerror(errno);
            return user_lock::failed;
        }
        if (!folder_is_ours(folder, why)) return user_lock::failed;
    }
    const std::string path = folder + "/" + name + "-" + uid + ".lock";
    // O_NOFOLLOW: a link of the lock's name is never opened through. O_NONBLOCK: a pipe there
    // cannot hold the open up.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return user_lock::failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        *why = path + " is not a lock file of this user";
        close(fd);
        return user_lock::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return user_lock::busy;
    }
    return user_lock::held; // held, through the open descriptor, until the process ends
}

bool plat_stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::vector<std::string> plat_command_line(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void plat_attach_console() {}
