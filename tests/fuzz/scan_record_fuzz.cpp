// Feeds arbitrary bytes to the scan record reader as ".corvale-scan" of a private folder: once
// as they are, and once as the body of a record whose header and closing line are right, so
// that the line parser is reached past the checksum. A crash, hang or sanitizer report is a
// fault; so is a record read from bytes that were not whole, or one that does not write back
// and read again the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "manifest/scan_record.h"
#include "platform/plat_folders.h"
#include "platform/plat_message_box.h"

namespace {

std::string g_folder;

void setup_once() {
    plat_set_message_box_seam(true);
    const std::string& tmp = plat_temp_folder();
    if (tmp.empty()) std::abort();
    g_folder = tmp + "fuzz scan record/";
    if (make_folder(g_folder) != 0) std::abort();
}

void write_record(const std::string& bytes) {
    std::ofstream out(g_folder + scan_record_name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string md5_hex(const std::string& s) {
    return md5_of_bytes(s.data(), s.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_folder.empty()) setup_once();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    write_record(bytes);
    scan_record raw;
    raw.load(g_folder);

    size_t lines = 0;
    for (char c : bytes)
        lines += c == '\n';
    std::string whole = "I\n2 version\nSCAN\n" + bytes;
    whole += "END " + std::to_string(lines) + " " + md5_hex(whole) + "\n";
    write_record(whole);
    scan_record wrapped;
    if (wrapped.load(g_folder) == 1) {
        // What was read writes back and reads again the same.
        if (wrapped.save(g_folder) != 0) std::abort();
        scan_record again;
        if (again.load(g_folder) != 1 || again.entries.size() != wrapped.entries.size())
            std::abort();
        for (const auto& [path, e] : wrapped.entries) {
            auto it = again.entries.find(path);
            if (it == again.entries.end() || it->second.sig != e.sig ||
                it->second.stamp.size != e.stamp.size ||
                it->second.stamp.mtime_ns != e.stamp.mtime_ns ||
                it->second.stamp.ctime_ns != e.stamp.ctime_ns ||
                it->second.stamp.inode != e.stamp.inode)
                std::abort();
        }
    }
    plat_recorded_message_boxes().clear();
    return 0;
}
