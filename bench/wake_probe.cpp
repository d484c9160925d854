// Sleeps 1 ms at a time until STOP_FILE exists and prints how late it woke up: the longest
// delay and how many wake-ups came more than 10, 30 and 50 ms late. Run beside the installer
// by bench/install-vs-aria2c, it tells how long an ordinary thread on the same machine may
// wait for a processor while the install runs, which bounds what a frame period can show.
//
//   wake_probe STOP_FILE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wake_probe STOP_FILE\n");
        return 2;
    }
    using clock = std::chrono::steady_clock;
    const std::chrono::milliseconds nap(1);
    double longest_ms = 0.0;
    long long wakes = 0, over10 = 0, over30 = 0, over50 = 0;
    auto next_check = clock::now();
    for (;;) {
        const auto before = clock::now();
        if (before >= next_check) {
            if (std::filesystem::exists(argv[1])) break;
            next_check = before + std::chrono::milliseconds(100);
        }
        std::this_thread::sleep_for(nap);
        const double late_ms =
            std::chrono::duration<double, std::milli>(clock::now() - before - nap).count();
        ++wakes;
        longest_ms = std::max(longest_ms, late_ms);
        over10 += late_ms > 10.0;
        over30 += late_ms > 30.0;
        over50 += late_ms > 50.0;
    }
    std::printf("%lld wake-ups, latest %.0f ms late, %lld over 10 ms, %lld over 30 ms, %lld over "
                "50 ms\n",
                wakes, longest_ms, over10, over30, over50);
    return 0;
}
