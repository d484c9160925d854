/*
 * Lets a release reuse an earlier archive of an unchanged file. digest_file reads the source once,
 * in 256 KiB pieces, feeding both the digest pass and a running CRC-32; read_only_member opens the
 * archive through the UTF-8 file layer and reads only its central directory; take_archive then
 * hard-links or copies the archive into place.
 */
#include "tools/archive_reuse.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <unzip.h> // minizip's reader, for the central directory

#include "manifest/zip_file_layer.h"
#include "platform/plat_files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t piece_bytes = 256 * 1024;

// "Version made by" names the host system in its high byte; 3 is Unix, whose archives keep
// the file's mode in the high 16 bits of the external attributes.
constexpr unsigned long unix_host = 3;

constexpr unsigned name_room = 1024; // a member's name, terminator included

} // namespace

std::string digest_file(const std::string& source, bool with_sha256, file_digests* digests,
                        uint32_t* crc) {
    std::ifstream in(plat_stream_path(source), std::ios::binary);
    if (!in) return "cannot read " + source;
    std::vector<char> piece(piece_bytes);
    digest_pass pass(with_sha256);
    // The CRC of no bytes is the seed that later calls continue from.
    uLong sum = crc32_z(0, nullptr, 0);
    for (;;) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        pass.update(piece.data(), n);
        sum = crc32_z(sum, reinterpret_cast<const Bytef*>(piece.data()), n);
    }
    // End of file also sets failbit, so only bad() tells a read error from a normal end.
    if (in.bad()) return "cannot read " + source;
    pass.finish(digests);
    *crc = static_cast<uint32_t>(sum);
    return std::string();
}

bool read_only_member(const std::string& zip_path, zip_member_record* out) {
    zlib_filefunc64_def layer = zip_utf8_file_layer();
    unzFile zip = unzOpen2_64(zip_path.c_str(), &layer);
    if (zip == nullptr) return false;
    unz_global_info64 global{};
    unz_file_info64 info{};
    char name[name_room] = {};
    // Reading at most name_room - 1 bytes keeps the zeroed buffer terminated, and the
    // size_filename check turns a cut-off name into failure.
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
    // For example, a version of 0x031E gives 3 in its high byte, so the member was made on Unix.
    out->made_on_unix = (info.version >> 8) == unix_host;
    // External attributes of 0x81ED0000 give 0x81ED (0100755), masked to 0755.
    out->mode = out->made_on_unix ? static_cast<unsigned>(info.external_fa >> 16) & 07777 : 0;
    return true;
}

std::string take_archive(const std::string& from, const std::string& to) {
    const fs::path source = plat_stream_path(from), target = plat_stream_path(to);
    std::error_code ec;
    // When `to` does not exist, equivalent sets ec and returns false, so the code goes on.
    if (fs::equivalent(source, target, ec)) return std::string();
    (void)plat_unlink(to.c_str()); // fails where there is none
    fs::create_hard_link(source, target, ec);
    if (!ec) return std::string();
    fs::copy_file(source, target, ec);
    if (!ec) return std::string();
    (void)plat_unlink(to.c_str());
    return "cannot copy " + from + " to " + to + ": " + ec.message();
}
