#include "platform/plat_signal.h"

#include <csignal>

#include <signal.h> // sigaction

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

void note_stop(int sig) {
    g_stop_signal = sig;
}

} // namespace

void plat_catch_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait in progress ends early, so the loop sees the request at once.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int plat_stop_signal() {
    return static_cast<int>(g_stop_signal);
}
