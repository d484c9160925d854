#include "platform/plat_process.h"

#include <cstdlib>

#include <fcntl.h>    // open
#include <sys/file.h> // flock
#include <unistd.h>   // getpid, getuid, close, isatty

int plat_process_id() {
    return static_cast<int>(getpid());
}

bool plat_take_user_lock(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    std::string path = folder + "/" + name + "-" + std::to_string(getuid()) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true; // held, through the open descriptor, until the process ends
}

bool plat_stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}
