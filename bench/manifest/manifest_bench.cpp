// manifest_bench [--rescan] MANIFEST DEST [RUNS]: reads MANIFEST as the DVD copy against the
// folder DEST RUNS times (default 3) with read_directory and prints the best time in seconds,
// the number of entries, and how many of them are current. Exits 1 when a file of the manifest
// is not found current in DEST (the tree must match it).
// Without --rescan every run reads every file (as --verify does). With --rescan, one untimed
// full comparison first leaves the scan record in DEST, and the timed runs are the quick
// comparisons that trust it; a fourth number then says how many files the record holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/IO_UTILS.h"
#include "manifest/directory.h"
#include "manifest/manifest_state.h"
#include "manifest/scan_record.h"
#include "manifest/sim_info.h"
#include "platform/plat_message_box.h"

int main(int argc, char** argv) {
    const bool rescan = argc > 1 && std::strcmp(argv[1], "--rescan") == 0;
    if (rescan) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: manifest_bench [--rescan] MANIFEST DEST [RUNS]\n");
        return 2;
    }
    plat_set_message_box_seam(true);
    const std::string manifest = argv[1];
    io.paths.dest_dir_path = argv[2];
    if (io.paths.dest_dir_path.back() != '/') io.paths.dest_dir_path += '/';
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;

    mfst.options.verify_every_file = true;
    if (rescan && read_directory(manifest, 0) != 1) {
        std::fprintf(stderr, "manifest_bench: %s is not a manifest\n", manifest.c_str());
        return 1;
    }
    mfst.options.verify_every_file = !rescan;

    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (read_directory(manifest, 0) != 1) {
            std::fprintf(stderr, "manifest_bench: %s is not a manifest\n", manifest.c_str());
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    size_t current = 0;
    for (const file_history_struct& h : sim_info.files)
        current += h.versions.back().on_disk;
    std::printf("%.6f %zu %zu", best, sim_info.files.size(), current);
    if (rescan) {
        scan_record record;
        record.load(io.paths.dest_dir_path);
        std::printf(" %zu", record.entries.size());
    }
    std::printf("\n");
    return current == sim_info.files.size() ? 0 : 1;
}
