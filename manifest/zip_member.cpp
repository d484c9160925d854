#include "manifest/zip_member.h"

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <unzip.h> // minizip's reader

#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "files/sha256.h"
#include "log/hl_log.h"
#include "manifest/zip_file_layer.h"
#include "platform/plat_errors.h"
#include "platform/plat_files.h"

namespace {

// Room of a member's stored name, terminator included (longer names are cut; they are only
// compared with the shadow prefix).
constexpr unsigned name_room = 256;

// Size of one inflated piece: memory stays bounded whatever the member's size.
constexpr unsigned piece_bytes = 64 * 1024;

// "Version made by" names the host system in its high byte; 3 is Unix, whose archivers keep
// the file's mode in the high 16 bits of the external attributes.
constexpr unsigned long unix_host = 3;

std::atomic<unsigned> g_temp_counter{0};

// Unpacking files are hidden and named ".corvale-unzip-N.tmp", so a leftover one is known.
constexpr char temp_prefix[] = ".corvale-unzip-";
constexpr char temp_suffix[] = ".tmp";

void set_err_pos(int line) {
    io_err.sErrFile = "zip_member";
    io_err.sErrLine = line;
}

int errno_or(int fallback) {
    return errno != 0 ? errno : fallback;
}

// The archive by its UTF-8 name, on every system.
unzFile open_archive(const std::string& path) {
    zlib_filefunc64_def layer = zip_utf8_file_layer();
    return unzOpen2_64(path.c_str(), &layer);
}

// Everything zip_to_file may hold, released on every way out.
struct extraction {
    std::FILE* out = nullptr;
    std::string temp_path;
    bool temp_made = false;
    // Released after the temporary file is gone: the folder's mode goes back last.
    std::unique_ptr<plat_folder_write_grant> grant;

    ~extraction() {
        if (out != nullptr) std::fclose(out);
        if (temp_made) plat_unlink(temp_path.c_str());
    }
};

// Creates a new, empty file beside `dest` that no one else uses; errno on failure.
int create_temp_beside(const std::string& dest, extraction& x) {
    const size_t slash = dest.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
    int err = plat_err_exists;
    for (int attempt = 0; attempt < 100 && err == plat_err_exists; ++attempt) {
        x.temp_path = folder + temp_prefix + std::to_string(g_temp_counter++) + temp_suffix;
        // Created here and now: never an existing file, nor one a link points to.
        err = 0;
        x.out = plat_create_new_file(x.temp_path.c_str(), &err);
        if (x.out == nullptr && err == 0) err = EIO;
    }
    x.temp_made = x.out != nullptr;
    return err;
}

// Finds the member to extract: the first whose size is not 0 and that is no shadow file.
int find_member(unzFile zip, unz_file_info64& info) {
    int err = unzGoToFirstFile(zip);
    while (err == UNZ_OK) {
        char name[name_room] = {};
        err = unzGetCurrentFileInfo64(zip, &info, name, name_room - 1, nullptr, 0, nullptr, 0);
        if (err != UNZ_OK) break;
        if (info.uncompressed_size != 0 && std::strncmp(name, "__MACOSX/._", 11) != 0)
            return UNZ_OK;
        err = unzGoToNextFile(zip);
    }
    return err;
}

// The line the log gets when the folder of `dest` had to be opened for writing.
std::string grant_note(const plat_folder_write_grant& g, const std::string& dest) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", g.mode());
    return "The folder " + g.folder() + " had no write permission (mode " + mode +
           "): added it to replace " + dest + ", then put the mode back.\n";
}

// A zip member as a reader of the file's bytes: minizip inflates, and checks the CRC at the
// end.
class zip_member_reader : public member_reader {
  public:
    zip_member_reader(unzFile zip, const unz_file_info64& info) : zip_(zip), info_(info) {}
    ~zip_member_reader() override {
        if (open_) unzCloseCurrentFile(zip_);
    }
    int open() {
        const int err = unzOpenCurrentFile(zip_);
        open_ = err == UNZ_OK;
        return err;
    }
    int read(char* to, unsigned room) override {
        const int got = unzReadCurrentFile(zip_, to, room);
        return got < 0 ? -1 : got; // damaged data reads as a short member
    }
    int finish() override {
        open_ = false;
        return unzCloseCurrentFile(zip_); // checks the CRC of everything read
    }
    uint64_t size() const override { return info_.uncompressed_size; }
    unsigned exec_bits() const override {
        return ((info_.version >> 8) & 0xff) == unix_host
                   ? static_cast<unsigned>(info_.external_fa >> 16) & 0111
                   : 0;
    }

  private:
    unzFile zip_;
    unz_file_info64 info_;
    bool open_ = false;
};

// Writes what `reader` gives into a temporary file beside `dest_path`, checks it, and puts it
// in place of the destination.
int write_checked(member_reader& reader, const std::string& dest_path, const zip_expect& expect,
                  std::string* note) {
    std::string dest_os = dest_path;
    to_os_path(dest_os);
    extraction x;

    // A file may be replaced in a folder of the user's that lacks write permission, as the
    // file's own read-only mode does not stop it either.
    const size_t slash = dest_os.rfind('/');
    x.grant = std::make_unique<plat_folder_write_grant>(
        slash == std::string::npos ? std::string(".") : dest_os.substr(0, slash + 1));
    if (x.grant->added()) *note = grant_note(*x.grant, dest_os);

    int err = create_temp_beside(dest_os, x);
    if (err != 0) {
        set_err_pos(__LINE__);
        return err;
    }

    std::vector<char> piece;
    try {
        piece.resize(piece_bytes);
    } catch (const std::bad_alloc&) {
        set_err_pos(__LINE__);
        return 12;
    }

    MD5_CTX md5;
    MD5Init(&md5);
    sha256_class sha256;
    uint64_t total = 0;
    for (;;) {
        const int got = reader.read(piece.data(), piece_bytes);
        if (got < 0) {
            set_err_pos(__LINE__);
            return zip_err_read;
        }
        if (got == 0) break;
        total += static_cast<uint64_t>(got);
        if (expect.max_bytes != 0 && total > expect.max_bytes) {
            set_err_pos(__LINE__);
            return zip_err_too_large;
        }
        if (!expect.sig_want.empty())
            MD5UpdateWide(&md5, reinterpret_cast<const unsigned char*>(piece.data()),
                          static_cast<uint32_t>(got));
        if (!expect.sha256_want.empty()) sha256.update(piece.data(), static_cast<size_t>(got));
        errno = 0;
        if (std::fwrite(piece.data(), 1, static_cast<size_t>(got), x.out) !=
            static_cast<size_t>(got)) {
            set_err_pos(__LINE__);
            return errno_or(EIO);
        }
    }
    if (total != reader.size()) {
        set_err_pos(__LINE__);
        return zip_err_read;
    }
    err = reader.finish();
    if (err != 0) {
        set_err_pos(__LINE__);
        return err;
    }

    if (!expect.sig_want.empty()) {
        MD5Final(&md5);
        if (MD5_hex(md5) != expect.sig_want) {
            set_err_pos(__LINE__);
            return zip_err_signature;
        }
    }
    if (!expect.sha256_want.empty() && sha256.hex() != expect.sha256_want) {
        set_err_pos(__LINE__);
        return zip_err_signature;
    }

    errno = 0;
    const int closed = std::fclose(x.out);
    x.out = nullptr;
    if (closed != 0) { // a full disk may only show when the last buffer is written
        set_err_pos(__LINE__);
        return errno_or(EIO);
    }

    // The temporary file was created without execute bits: only what `expect.exec` grants
    // is added.
    unsigned exec_bits = 0;
    if (expect.exec == zip_exec::all)
        exec_bits = 0111;
    else if (expect.exec == zip_exec::from_member)
        exec_bits = reader.exec_bits();
    if (exec_bits != 0) {
        err = plat_set_exec_bits(x.temp_path.c_str(), exec_bits);
        if (err != 0) {
            set_err_pos(__LINE__);
            return err;
        }
    }

    // Replaces the old file in one step: a reader sees the old content or the new, never a
    // mix. A folder in the way is not replaced.
    err = plat_move_over(x.temp_path.c_str(), dest_os.c_str());
    if (err != 0) {
        set_err_pos(__LINE__);
        return err;
    }
    x.temp_made = false;
    return 0;
}

// `in_memory`: the archive's bytes, instead of the file `zip_path`.
int extract(const std::string& zip_path, const std::string* in_memory, const std::string& dest_path,
            const zip_expect& expect, std::string* note) {
    unzFile zip = nullptr;
    if (in_memory != nullptr) {
        zlib_filefunc64_def layer = zip_memory_layer(in_memory);
        zip = unzOpen2_64("", &layer);
    } else {
        std::string zip_os = zip_path;
        to_os_path(zip_os);
        zip = open_archive(zip_os);
    }
    if (zip == nullptr) {
        set_err_pos(__LINE__);
        return zip_err_open;
    }
    struct closer {
        unzFile z;
        ~closer() { unzClose(z); }
    } close_zip{zip};

    unz_file_info64 info{};
    int err = find_member(zip, info);
    if (err != UNZ_OK) {
        set_err_pos(__LINE__);
        return err;
    }
    zip_member_reader reader(zip, info);
    err = reader.open();
    if (err != UNZ_OK) {
        set_err_pos(__LINE__);
        return err;
    }
    return write_checked(reader, dest_path, expect, note);
}

} // namespace

int zip_to_file(const std::string& zip_path, const std::string& dest_path) {
    return zip_to_file_checked(zip_path, dest_path, zip_expect{});
}

int zip_unpack(const std::string& zip_path, const std::string& dest_path, const zip_expect& expect,
               std::string* log_line) {
    return zip_unpack_from(zip_path, nullptr, dest_path, expect, log_line);
}

int zip_unpack_from(const std::string& zip_name, const std::string* zip_bytes,
                    const std::string& dest_path, const zip_expect& expect, std::string* log_line) {
    std::string note;
    const int err = extract(zip_name, zip_bytes, dest_path, expect, &note);
    if (log_line != nullptr) {
        *log_line = note;
        if (err != 0)
            *log_line += "Zip to file failed with error " + std::to_string(err) +
                         ". file = " + io_err.sErrFile +
                         " line = " + std::to_string(io_err.sErrLine) + ". inZip=" + zip_name +
                         ", inFile=" + dest_path + ".\n";
    }
    return err;
}

int zip_to_file_checked(const std::string& zip_path, const std::string& dest_path,
                        const zip_expect& expect) {
    std::string line;
    const int err = zip_unpack(zip_path, dest_path, expect, &line);
    if (!line.empty()) xer << line;
    return err;
}

int file_from_reader(member_reader& reader, const std::string& source_name,
                     const std::string& dest_path, const zip_expect& expect,
                     std::string* log_line) {
    std::string note;
    const int err = write_checked(reader, dest_path, expect, &note);
    if (log_line != nullptr) {
        *log_line = note;
        if (err != 0)
            *log_line += "Putting together a file failed with error " + std::to_string(err) +
                         ". file = " + io_err.sErrFile +
                         " line = " + std::to_string(io_err.sErrLine) + ". from=" + source_name +
                         ", inFile=" + dest_path + ".\n";
    }
    return err;
}

int zip_fault_is_archive(int code) {
    switch (code) {
    case zip_err_open:
    case zip_err_read:
    case zip_err_signature:
    case zip_err_too_large:
        return 1;
    default:
        // minizip's own codes are negative; UNZ_ERRNO (-1) is a failed read of the local file.
        return code < 0 && code != UNZ_ERRNO ? 1 : 0;
    }
}

int remove_stale_unzip_temps(const std::string& folder) {
    std::string os_folder = folder;
    to_os_path(os_folder);
    std::vector<plat_dir_entry> entries;
    if (plat_list_folder(os_folder.c_str(), &entries) != 0) return 0;
    if (!os_folder.empty() && os_folder.back() != '/' && os_folder.back() != '\\')
        os_folder += plat_sep;
    const std::string prefix = temp_prefix;
    const std::string suffix = temp_suffix;
    int removed = 0;
    for (const plat_dir_entry& e : entries) {
        const std::string& name = e.name;
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string number =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string path = os_folder + name;
        if (plat_kind_of(path.c_str()) != plat_kind::file) {
            xer << "Left alone: " << path
                << " is named like an unpacking file but is not a plain file\n";
            continue;
        }
        if (plat_unlink(path.c_str()) == 0) {
            xer << "Removed a leftover unpacking file: " << path << "\n";
            ++removed;
        }
    }
    return removed;
}
