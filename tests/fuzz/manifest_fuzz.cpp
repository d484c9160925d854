// Feeds arbitrary bytes to the manifest reader, as the DVD copy and as the internet copy,
// compared against an empty destination. Any crash, hang or sanitizer report is a fault.
// Lines of more than 200 bytes are passed over: a DIR prefix and a path together of 500
// characters or more end the program by design, which is not what is looked for here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "manifest/directory.h"
#include "manifest/sim_info.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "state/stg.h"

namespace {

std::string g_manifest_path;
std::string g_dest;

void setup_once() {
    plat_set_message_box_seam(true);
    const std::string& tmp = plat_temp_folder();
    if (tmp.empty()) std::abort();
    g_dest = tmp + "fuzz dest/";
    if (make_folder(g_dest) != 0) std::abort();
    g_manifest_path = tmp + "directory.txt";
}

bool has_long_line(const uint8_t* data, size_t size) {
    size_t run = 0;
    for (size_t k = 0; k < size; ++k) {
        const bool end = data[k] == '\r' || data[k] == '\n' || data[k] == 0;
        run = end ? 0 : run + 1;
        if (run > 200) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (has_long_line(data, size)) return 0;
    if (g_manifest_path.empty()) setup_once();
    {
        std::ofstream out(g_manifest_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    io.paths.dest_dir_path = g_dest;
    for (int net : {0, 1}) {
        const int ok = read_directory(g_manifest_path, net);
        // Every entry kept has a history, and its current version was compared.
        for (const file_history_struct& h : sim_info.files) {
            if (h.versions.empty()) std::abort();
            const file_version_struct& v = h.versions.back();
            if (v.sig_have.empty() || !manifest_path_safe(v.path)) std::abort();
            if (v.use_type < 0 || v.use_type > 6 || v.os_type < 0 || v.os_type > 3) std::abort();
        }
        if (!ok && !sim_info.files.empty()) std::abort();
    }
    core.app_done = 0;
    stg.step = step_choosing;
    plat_recorded_message_boxes().clear();
    return 0;
}
