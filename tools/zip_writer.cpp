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

// The publisher reads files in pieces of this size.
constexpr size_t file_piece_bytes = 256 * 1024;

// Each sample that decides how a file is zipped.
constexpr size_t sample_bytes = 8 * 1024;

// The deflate level of a file that a trial shrinks by a quarter or more (text, tables,
// programs), and of one that it shrinks less (block-compressed textures, sounds): there the
// default level's searching for matches saves next to nothing more, at thrice the time.
constexpr int dense_level = Z_DEFAULT_COMPRESSION;
constexpr int loose_level = 1;

// A new archive at `path`, replacing a file there; null when it cannot be made. The file there is
// removed first, not truncated: it may be a hard link to the same archive in another release.
zipFile create_archive(const std::string& path) {
    (void)plat_unlink(path.c_str()); // fails where there is none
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
                bool deflate, bool large, int level = Z_DEFAULT_COMPRESSION) {
    const zip_fileinfo info = member_info(mode, unix_host, folder);
    return zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflate ? Z_DEFLATED : 0, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0,
                                   unix_host ? made_by_unix : made_by_dos, 0, large ? 1 : 0);
}

// The share of `n` bytes at `data` left after a trial deflate at the fastest level: from 0 (all
// gone) to a little over 1 (nothing to gain).
double trial_ratio(const char* data, size_t n) {
    if (n == 0) return 1;
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0; // deflated at the usual level, then
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(n)));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool finished = deflate(&z, Z_FINISH) == Z_STREAM_END;
    const double left = static_cast<double>(z.total_out) / static_cast<double>(n);
    deflateEnd(&z);
    return finished ? left : 0;
}

// How to zip a file, from samples of its start and of its middle (`head`: its first `head_n`
// bytes; the rest read from `in`, which is left where it was): 0 to store it as it is, else the
// deflate level. The sample that shrinks most decides, so that a file deflates when any part of
// it does: storing compressible data costs every download.
int pick_level(std::ifstream& in, uint64_t size, const char* head, size_t head_n) {
    double left = trial_ratio(head, std::min(head_n, sample_bytes));
    const uint64_t middle = size / 2;
    if (size < 4 * sample_bytes) {
        // A small file: its start stands for all of it.
    } else if (middle + sample_bytes <= head_n) {
        left = std::min(left, trial_ratio(head + middle, sample_bytes));
    } else {
        in.clear(); // the first piece may have met the end
        const auto back = in.tellg();
        std::vector<char> sample(sample_bytes);
        in.seekg(static_cast<std::streamoff>(middle));
        in.read(sample.data(), static_cast<std::streamsize>(sample.size()));
        const auto got = static_cast<size_t>(in.gcount());
        in.clear();
        in.seekg(back);
        if (got > 0) left = std::min(left, trial_ratio(sample.data(), got));
    }
    if (left * 32 >= 31) return 0;
    return left * 4 >= 3 ? loose_level : dense_level;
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

digest_pass::digest_pass(bool with_sha256) : with_sha256_(with_sha256) {
    MD5Init(&md5_);
}

void digest_pass::update(const char* data, size_t n) {
    MD5UpdateWide(&md5_, reinterpret_cast<const unsigned char*>(data), static_cast<uint32_t>(n));
    if (with_sha256_) sha256_.update(data, n);
    size_ += n;
}

void digest_pass::finish(file_digests* out) {
    MD5Final(&md5_);
    out->size = size_;
    out->md5 = MD5_hex(md5_);
    out->sha256 = with_sha256_ ? sha256_.hex() : std::string();
}

std::string zip_one_file(const std::string& zip_path, const std::string& source,
                         const std::string& member_name, unsigned mode, bool with_sha256,
                         file_digests* digests) {
    std::ifstream in(plat_stream_path(source), std::ios::binary);
    if (!in) return "cannot read " + source;
    in.seekg(0, std::ios::end);
    const auto announced = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    std::vector<char> piece(file_piece_bytes);
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    size_t n = static_cast<size_t>(in.gcount());
    if (in.bad()) return "cannot read " + source;
    const int level = pick_level(in, announced, piece.data(), n);

    zipFile zf = create_archive(zip_path);
    if (zf == nullptr) return "cannot create " + zip_path;
    std::string failure;
    digest_pass pass(with_sha256);
    if (open_member(zf, member_name, mode, true, false, level != 0, announced >= 0xffffffffu,
                    level) != ZIP_OK) {
        failure = "cannot add " + member_name + " to " + zip_path;
    } else {
        while (n > 0 && failure.empty()) {
            pass.update(piece.data(), n);
            if (zipWriteInFileInZip(zf, piece.data(), static_cast<unsigned>(n)) != ZIP_OK)
                failure = "cannot write " + zip_path;
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            n = static_cast<size_t>(in.gcount());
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
    pass.finish(digests);
    return std::string();
}
