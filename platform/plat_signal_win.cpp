// The stop requests' Windows side: the console's control events. Ctrl-C and Ctrl-Break
// count as SIGINT, closing the console window as SIGTERM.
#include "platform/plat_signal.h"

#include <atomic>
#include <csignal> // SIGINT, SIGTERM: the numbers the loop is told

#include <windows.h>

namespace {

std::atomic<int> g_stop_signal{0};

// Windows ends the process once the handler of a close event returns, and in any case a few
// seconds after the event (5 s by default). Held back this long, the handler lets the loop
// see the request and wind down as Quit does; the program's own exit ends this wait with it.
constexpr DWORD close_grace_ms = 5000;

// Runs on a thread the system starts for each event.
BOOL WINAPI on_console_event(DWORD event) {
    int sig = 0;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        sig = SIGINT;
        break;
    case CTRL_CLOSE_EVENT:
        sig = SIGTERM;
        break;
    default:
        return FALSE; // log-off and shut-down: the system's own handling
    }
    int none = 0;
    if (!g_stop_signal.compare_exchange_strong(none, sig)) {
        // A second request: passed on to the system's handler, which ends the process at
        // once, as the default action does on Linux. Leaving the handler in place and
        // declining here has the effect of removing it, without changing the handler list
        // from inside its own dispatch.
        return FALSE;
    }
    if (event == CTRL_CLOSE_EVENT) Sleep(close_grace_ms);
    return TRUE;
}

} // namespace

void plat_catch_stop_signals() {
    // Installed once: a second registration would run the handler twice for each event.
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
}

int plat_stop_signal() {
    return g_stop_signal.load();
}
