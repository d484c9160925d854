// Feeds arbitrary bytes to the server list reader with each setting of the beta and
// first-server switches. Any crash, hang or sanitizer report is a fault, as is a server
// count or a chosen server outside the tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "alert/hl_alert.h"
#include "manifest/server_list.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"
#include "state/stg.h"

namespace {
std::string g_list_path;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_list_path.empty()) {
        plat_set_message_box_seam(true);
        if (plat_temp_folder().empty()) std::abort();
        g_list_path = plat_temp_folder() + "serverlist.txt";
        seed_server_draw(1);
    }
    {
        std::ofstream out(g_list_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (int beta : {0, 1}) {
        for (int first : {0, 1}) {
            stg.num_servers = -1;
            stg.sel_server = 0;
            servers.install_name = "Not Yet Scanned";
            if (read_server_list_with(g_list_path, beta, first) == 1) {
                if (stg.num_servers < 0 || stg.num_servers > 10) std::abort();
                if (stg.num_servers > 0 &&
                    (stg.sel_server < 0 || stg.sel_server >= stg.num_servers))
                    std::abort();
                if (first && stg.num_servers > 1) std::abort();
            }
        }
    }
    core.app_done = 0;
    stg.step = step_choosing;
    plat_recorded_message_boxes().clear();
    return 0;
}
