// The window's Linux side: the X server's lost connection, and the browser by xdg-open.
#include "platform/plat_os.h"
#include "platform/plat_window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>    // the X library's error-handler setter, looked up at run time
#include <sys/wait.h> // waitpid on the intermediate child
#include <unistd.h>   // fork, execlp, setsid

namespace {

// The X library's display record and its fatal-I/O-error handler, by their real names.
struct _XDisplay;
using x_io_handler = int (*)(_XDisplay*);
using x_set_io_handler = x_io_handler (*)(x_io_handler);

void (*g_display_lost_hook)() = nullptr;
std::atomic<bool> g_display_lost{false};

// The X library calls this when the connection to the server breaks. Its own handler calls
// exit() with the job runner's threads still running, and the process aborts in the static
// destructors; here the hook stops what runs first. Never returns: the library would exit.
int on_display_lost(_XDisplay*) {
    // Lost again while ending (a library's exit handler asking the dead server): end now.
    if (g_display_lost.exchange(true)) _exit(1);
    if (g_display_lost_hook) g_display_lost_hook();
    std::exit(1);
}

} // namespace

void plat_set_display_lost_hook(void (*hook)()) {
    g_display_lost_hook = hook;
}

void plat_os_watch_display(const char* video_driver) {
    if (!video_driver || std::strcmp(video_driver, "x11") != 0) return;
    // SDL loads the X library at run time; the setter is taken from that loaded library, so
    // the program needs no X library of its own and runs where SDL uses another driver.
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    auto set = reinterpret_cast<x_set_io_handler>(dlsym(lib, "XSetIOErrorHandler"));
    if (set) set(on_display_lost);
    dlclose(lib); // drops only the reference RTLD_NOLOAD took
}

void plat_os_open_url(const std::string& url) {
    // Fork twice so the browser is adopted by init and never becomes our zombie.
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}
