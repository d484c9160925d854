#include "log/hl_log.h"

#include "platform/plat_files.h" // the stream path for a UTF-8 name
#include "platform/plat_folders.h"

std::ofstream xer;

namespace {
std::string g_xer_path;

bool try_open(const std::string& folder) {
    if (folder.empty()) return false;
    std::string path = folder + "Error.out";
    xer.clear();
    // Binary: the lines end in "\n" on every system (text mode would write "\r\n" on Windows).
    xer.open(plat_stream_path(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!xer.is_open()) return false;
    g_xer_path = path;
    return true;
}
} // namespace

void xer_open() {
    if (xer.is_open()) xer_close();
    if (!try_open(plat_program_folder()) && !try_open(plat_temp_folder())) {
        g_xer_path.clear();
        xer.clear();
        return;
    }
    // Every line reaches the disk at once, so a crash or a fatal end keeps the log whole.
    xer << std::unitbuf;
}

void xer_close() {
    if (xer.is_open()) {
        xer.flush();
        xer.close();
    }
    xer.clear();
    g_xer_path.clear();
}

const std::string& xer_path() {
    return g_xer_path;
}
