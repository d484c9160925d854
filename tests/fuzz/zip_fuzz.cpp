// Feeds arbitrary bytes to zip_to_file as an archive. Any crash, hang or sanitizer report is
// a fault, and so is a failed extraction that changes the old destination or leaves a
// temporary file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/IO_UTILS.h"
#include "manifest/zip_member.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"

namespace {

std::string g_zip;
std::string g_dest_folder;
const char g_old[] = "the old content of the destination";

std::string content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_zip.empty()) {
        plat_set_message_box_seam(true);
        const std::string& tmp = plat_temp_folder();
        if (tmp.empty()) std::abort();
        g_zip = tmp + "0.zip";
        g_dest_folder = tmp + "fuzz dest/";
        if (make_folder(g_dest_folder) != 0) std::abort();
    }
    {
        std::ofstream out(g_zip, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string dest = g_dest_folder + "dest.txt";
    {
        std::ofstream out(dest, std::ios::binary | std::ios::trunc);
        out << g_old;
    }
    if (zip_to_file(g_zip, dest) != 0 && content(dest) != g_old) std::abort();
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(g_dest_folder))
        ++entries;
    if (entries != 1) std::abort();
    return 0;
}
