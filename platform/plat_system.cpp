/*
 * Monotonic time measured from a steady-clock reading taken at static initialisation, a plain
 * thread sleep, and a processor count that a stored override can replace.
 */
#include "platform/plat_system.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<int> g_cpu_override{0};
const auto g_clock_start = std::chrono::steady_clock::now();
} // namespace

double plat_time_sec() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_clock_start).count();
}

long long plat_time_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_clock_start)
        .count();
}

void plat_sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int plat_cpu_count() {
    int forced = g_cpu_override.load();
    // Only a positive override wins, so 0 or a negative count falls back to hardware_concurrency;
    // that reports 0 when it cannot tell, hence the floor of 1.
    if (forced > 0) return forced;
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

void plat_set_cpu_count(int count) {
    g_cpu_override.store(count);
}
