#include "tools/zip_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include <zip.h> // minizip's writer

#include "files/md5.h"
#include "manifest/zip_file_layer.h"
#include "platform/plat_files.h" // plat_fopen: archives and sources by their UTF-8 names

namespace {

// "Version made by": host 3 (Unix) in the high byte, format 2.0 in the low one. Such an
// archive carries the file's mode in the high 16 bits of the external attributes.
constexpr unsigned long made_by_unix = 0x0314;
constexpr unsigned long made_by_dos = 0x0014;
constexpr unsigned long regular_file = 0100000;
constexpr unsigned long folder_type = 0040000;
constexpr unsigned long dos_folder_bit = 0x10;

constexpr size_t piece_bytes = 64 * 1024;

// A new archive at `path`, replacing a file there; null when it cannot be made.
zipFile create_archive(const std::string& path) {
    zlib_filefunc64_def layer = zip_utf8_file_layer();
    return zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &layer);
}

zip_fileinfo member_info(unsigned mode, bool unix_host, bool folder) {
    zip_fileinfo info{};
    // A fixed date keeps archives of the same file byte for byte the same.
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    if (unix_host)
        info.external_fa = ((folder ? folder_type : regular_file) | (mode & 07777)) << 16;
    if (folder) info.external_fa |= dos_folder_bit;
    return info;
}

int open_member(zipFile zf, const std::string& name, unsigned mode, bool unix_host, bool folder,
                bool deflate, bool large) {
    const zip_fileinfo info = member_info(mode, unix_host, folder);
    return zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflate ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   unix_host ? made_by_unix : made_by_dos, 0, large ? 1 : 0);
}

std::string hex_digest(const unsigned char* d) {
    char hex[33];
    for (int k = 0; k < 16; ++k)
        std::snprintf(hex + 2 * k, 3, "%02x", d[k]);
    return std::string(hex, 32);
}

} // namespace

std::string write_zip(const std::string& zip_path, const std::vector<zip_entry>& entries) {
    zipFile zf = create_archive(zip_path);
    if (zf == nullptr) return "cannot create " + zip_path;
    std::string failure;
    for (const zip_entry& e : entries) {
        if (open_member(zf, e.name, e.mode, e.made_on_unix, e.folder, e.deflate,
                        e.data.size() >= 0xffffffffu) != ZIP_OK) {
            failure = "cannot add " + e.name + " to " + zip_path;
            break;
        }
        int err = ZIP_OK;
        for (size_t at = 0; at < e.data.size() && err == ZIP_OK; at += piece_bytes) {
            const size_t n = std::min(piece_bytes, e.data.size() - at);
            err = zipWriteInFileInZip(zf, e.data.data() + at, static_cast<unsigned>(n));
        }
        if (zipCloseFileInZip(zf) != ZIP_OK || err != ZIP_OK) {
            failure = "cannot write " + e.name + " to " + zip_path;
            break;
        }
    }
    if (zipClose(zf, nullptr) != ZIP_OK && failure.empty()) failure = "cannot finish " + zip_path;
    if (!failure.empty()) plat_unlink(zip_path.c_str());
    return failure;
}

std::string zip_one_file(const std::string& zip_path, const std::string& source,
                         const std::string& member_name, unsigned mode, uint64_t* size,
                         std::string* sig) {
    std::ifstream in(plat_stream_path(source), std::ios::binary);
    if (!in) return "cannot read " + source;
    in.seekg(0, std::ios::end);
    const auto announced = static_cast<uint64_t>(in.tellg());
    in.seekg(0);

    zipFile zf = create_archive(zip_path);
    if (zf == nullptr) return "cannot create " + zip_path;
    std::string failure;
    MD5_CTX ctx;
    MD5Init(&ctx);
    uint64_t total = 0;
    if (open_member(zf, member_name, mode, true, false, true, announced >= 0xffffffffu) != ZIP_OK) {
        failure = "cannot add " + member_name + " to " + zip_path;
    } else {
        std::vector<char> piece(piece_bytes);
        while (failure.empty()) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const auto n = static_cast<size_t>(in.gcount());
            if (n == 0) break;
            MD5UpdateWide(&ctx, reinterpret_cast<const unsigned char*>(piece.data()),
                          static_cast<uint32_t>(n));
            total += n;
            if (zipWriteInFileInZip(zf, piece.data(), static_cast<unsigned>(n)) != ZIP_OK)
                failure = "cannot write " + zip_path;
        }
        if (in.bad()) failure = "cannot read " + source;
        if (zipCloseFileInZip(zf) != ZIP_OK && failure.empty())
            failure = "cannot write " + zip_path;
    }
    if (zipClose(zf, nullptr) != ZIP_OK && failure.empty()) failure = "cannot finish " + zip_path;
    if (!failure.empty()) {
        plat_unlink(zip_path.c_str());
        return failure;
    }
    MD5Final(&ctx);
    if (size != nullptr) *size = total;
    if (sig != nullptr) *sig = hex_digest(ctx.digest);
    return std::string();
}
