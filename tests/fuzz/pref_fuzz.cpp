// Feeds arbitrary bytes to the preferences reader as "Corvale Installer.prf" in a private
// program folder. Any crash, hang or sanitizer report is a fault; alerts are only recorded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/IO_UTILS.h"
#include "net/http.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "prefs/pref.h"
#include "state/stg.h"

namespace {

std::string g_prefs_path;

void setup_once() {
    plat_set_message_box_seam(true);
    const std::string& tmp = plat_temp_folder();
    if (tmp.empty()) std::abort();
    const std::string folder = tmp + "fuzz program folder/";
    if (make_folder(folder) != 0) std::abort();
    plat_set_program_folder(folder);
    g_prefs_path = folder + "Corvale Installer.prf";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_prefs_path.empty()) setup_once();
    {
        std::ofstream out(g_prefs_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    stg.download_os = os_windows;
    stg.stream_count = 0;
    io.paths.dest_dir_path.clear();
    http.ProxyHost.clear();
    http.ProxyPort = 0;

    IO_set(11, 0);

    plat_recorded_message_boxes().clear();
    return 0;
}
