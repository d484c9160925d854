// Downloads files from one server through net_check, polled in a tight loop as the driver
// would with nothing else to draw, one slot per file (at most four, slots 2 to 5), and
// prints the wall time in nanoseconds and the bytes received. Used by bench/http-vs-curl.
//
//   net_bench SERVER[:PORT] DEST_FOLDER PATH...
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/http.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 7) {
        std::fprintf(stderr, "usage: net_bench SERVER[:PORT] DEST_FOLDER PATH... (1 to 4)\n");
        return 2;
    }
    const std::string server = argv[1];
    const std::string folder = std::string(argv[2]) + "/";
    std::vector<std::string> paths(argv + 3, argv + argc);
    std::vector<std::string> dests;
    for (size_t i = 0; i < paths.size(); ++i)
        dests.push_back(folder + "net " + std::to_string(i) + ".bin");

    std::vector<int> verdict(paths.size(), 0);
    const auto start = std::chrono::steady_clock::now();
    for (size_t open = paths.size(); open > 0;) {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (verdict[i] != 0) continue;
            verdict[i] = http.net_check(2 + static_cast<int>(i), server, paths[i], dests[i]);
            if (verdict[i] != 0) --open;
        }
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    uintmax_t bytes = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        bytes += std::filesystem::file_size(dests[i], ec);
        if (verdict[i] != 1) {
            std::fprintf(stderr, "net_bench: %s failed\n", paths[i].c_str());
            return 1;
        }
    }
    std::printf("%lld %lld\n", static_cast<long long>(ns), static_cast<long long>(bytes));
    return 0;
}
