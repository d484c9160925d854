// Throughput of calc_file_md5 on a large file that is already in the page cache. The file is
// given with --file=PATH (bench/md5-vs-md5sum passes the one it also hashes with md5sum);
// without it a 512 MiB file of pseudo-random bytes is made in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/md5.h"
#include "platform/plat_folders.h"

namespace {

std::string g_file;

std::string make_file(uint64_t size) {
    const std::string path = plat_temp_folder() + "md5 bench.dat";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 gen(20);
    std::vector<uint64_t> chunk(1 << 17);
    for (uint64_t done = 0; done < size; done += chunk.size() * 8) {
        for (uint64_t& w : chunk)
            w = gen();
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(chunk.size() * 8, size - done)));
    }
    return out ? path : std::string();
}

void BM_calc_file_md5(benchmark::State& state) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(g_file, ec);
    std::string sig = "NONE";
    if (ec || calc_file_md5(g_file, sig) != 0) { // also brings the file into the page cache
        state.SkipWithError("the file cannot be mapped");
        return;
    }
    for (auto _ : state) {
        calc_file_md5(g_file, sig);
        benchmark::DoNotOptimize(sig);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetLabel(sig);
}
BENCHMARK(BM_calc_file_md5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int k = 0; k < argc; ++k) {
        if (std::strncmp(argv[k], "--file=", 7) == 0)
            g_file = argv[k] + 7;
        else
            args.push_back(argv[k]);
    }
    if (g_file.empty()) g_file = make_file(uint64_t{512} << 20);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
