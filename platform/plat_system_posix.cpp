// The clock and processors' Linux side: a thread's priority and the environment.
#include "platform/plat_system.h"

#include <cstdlib> // getenv

#include <sys/resource.h> // setpriority: a nice value for one thread
#include <sys/syscall.h>  // SYS_gettid
#include <unistd.h>

void plat_background_thread() {
    // On Linux a nice value belongs to the thread whose id is given.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, tid, 10);
}

std::string plat_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::vector<unsigned char>> plat_system_root_certificates() {
    return {};
}
