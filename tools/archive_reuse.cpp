#include "tools/archive_reuse.h"

#include <unzip.h> // minizip's reader, for the central directory

#include "manifest/zip_file_layer.h"

namespace {

// "Version made by" names the host system in its high byte; 3 is Unix, whose archives keep
// the file's mode in the high 16 bits of the external attributes.
constexpr unsigned long unix_host = 3;

constexpr unsigned name_room = 1024; // a member's name, terminator included

} // namespace

bool read_only_member(const std::string& zip_path, zip_member_record* out) {
    zlib_filefunc64_def layer = zip_utf8_file_layer();
    unzFile zip = unzOpen2_64(zip_path.c_str(), &layer);
    if (zip == nullptr) return false;
    unz_global_info64 global{};
    unz_file_info64 info{};
    char name[name_room] = {};
    const bool one = unzGetGlobalInfo64(zip, &global) == UNZ_OK && global.number_entry == 1 &&
                     unzGoToFirstFile(zip) == UNZ_OK &&
                     unzGetCurrentFileInfo64(zip, &info, name, name_room - 1, nullptr, 0, nullptr,
                                             0) == UNZ_OK &&
                     info.size_filename < name_room;
    unzClose(zip);
    if (!one) return false;
    out->name = name;
    out->size = info.uncompressed_size;
    out->crc = static_cast<uint32_t>(info.crc);
    out->method = static_cast<int>(info.compression_method);
    out->made_on_unix = (info.version >> 8) == unix_host;
    out->mode = out->made_on_unix ? static_cast<unsigned>(info.external_fa >> 16) & 07777 : 0;
    return true;
}
