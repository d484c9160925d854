/*
 * Reads the server list into the servers and stg tables and picks the server in use with the C
 * library's rand. The draw is seeded from the clock and process id once, unless a fixed seed came
 * first. Each SERVER record takes three lines. Its path is joined to the release name read so far,
 * and the selection is drawn again over the servers counted.
 */
#include "manifest/server_list.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "files/xmap.h"
#include "manifest/directory.h"
#include "platform/plat_process.h"
#include "state/stg.h"

namespace {

// Set by either seeding call, so read_server_list seeds only when neither ran.
bool g_draw_seeded = false;

constexpr int max_servers = 10;

} // namespace

void seed_server_draw() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const unsigned pid = static_cast<unsigned>(plat_process_id());
    // XORs both halves of the microsecond count so the high bits count too, then mixes in the
    // process id.
    seed_server_draw(static_cast<unsigned>(micros) ^ static_cast<unsigned>(micros >> 32) ^
                     (pid * 2654435761u));
}

void seed_server_draw(unsigned seed) {
    std::srand(seed);
    g_draw_seeded = true;
}

int draw_server(int count) {
    if (count <= 1) return 0;
    // The C library's rand may reach further than 32767; only 15 bits take part in the draw.
    const int r = std::rand() % 32768;
    // The result is always below count: with count 3 and r 32767, 98301 / 32768 gives 2.
    return r * count / 32768;
}

int draw_other_server(int count, int current) {
    if (count <= 1) return 0;
    if (current < 0 || current >= count) return draw_server(count);
    const int k = draw_server(count - 1);
    // Draws among the other count - 1 and shifts indices from current upward by one. With count 4
    // and current 1, k 0 stays 0 and k 1 becomes 2.
    return k >= current ? k + 1 : k;
}

int read_server_list(const std::string& path) {
    return read_server_list_with(path, get_beta, use_first_server);
}

int read_server_list_with(const std::string& path, int beta, int first_server_only) {
    if (!g_draw_seeded) seed_server_draw();

    static const int versions[] = {820, 0};
    xmap_class map(path);
    // Only version 820 is accepted; anything else leaves the tables untouched.
    if (map.mBegin == nullptr || map.check_file(file_text, versions, "SERVERS", nullptr) != 820) {
        new_format();
        return 0;
    }

    stg.num_servers = 0;
    while (map.mCrt < map.mEnd) {
        // Only the line of the build's kind sets install_name. It must come before the SERVER
        // lines, whose paths take the name as it stands when they are read.
        if (map.TXT_str_scan_match("BETA", 1)) {
            map.TXT_str_scan_eoln(beta ? &servers.install_name : nullptr);
        } else if (map.TXT_str_scan_match("FINAL", 1)) {
            map.TXT_str_scan_eoln(beta ? nullptr : &servers.install_name);
        } else if (map.TXT_str_scan_match("ENDOFLIST", 1)) {
            break;
        } else if (map.TXT_str_scan_match("SERVER", 1)) {
            // Records past the tenth land in the spare slot and are never used.
            const int n = stg.num_servers;
            map.TXT_str_scan_eoln(&servers.server_name[n]);
            map.TXT_str_scan_eoln(&servers.server_path[n]);
            servers.server_path[n] += servers.install_name + "/";
            map.TXT_str_scan_eoln(&servers.server_desc[n]);
            stg.num_servers = std::min(n + 1, max_servers);
            // Redrawn after every record, so only the last draw, over all servers kept, stands.
            stg.sel_server = draw_server(stg.num_servers);
        } else {
            // Any other line is skipped to its end.
            map.TXT_str_scan_eoln(nullptr);
        }
    }

    // Keeps only the first server and selects it, whatever the draw gave.
    if (first_server_only && stg.num_servers > 0) {
        stg.num_servers = 1;
        stg.sel_server = 0;
    }
    return 1;
}
