#include "manifest/scan_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "files/IO_UTILS.h"
#include "files/md5.h"
#include "log/hl_log.h"
#include "manifest/directory.h"
#include "manifest/manifest_state.h"
#include "manifest/sim_info.h"
#include "platform/plat_errors.h"

const char* const scan_record_name = ".corvale-scan";

namespace {

// The file, line by line:
//   I
//   2 version
//   SCAN
//   <md5> <size> <mtime ns> <ctime ns> <inode> <path relative to the destination>   (per file)
//   END <number of file lines> <md5 of every byte before this line>
// The closing line tells a whole file from a cut one and a damaged one. Version 1 had no
// change time; such a record (or one of a later version) is not ours and means reading all.
const std::string record_header = "I\n2 version\nSCAN\n";

// A file changed within this time of its stamp being read may change again within the same
// tick of the file system's clock (two seconds on some), and the stamp would not show it.
// NOTE: only the modification time is waited on. The change time moves with every write,
// however the modification time is set afterwards; a change made within the same tick of
// the kernel's clock as the reading, with its modification time put back, would still pass.
constexpr int64_t settle_ns = 3'000'000'000;

// A file system whose stamps hold digits below the millisecond stamps with the system's own
// clock, which ticks every few milliseconds (16 at most): there a file settles much sooner,
// and the files an install wrote last need not all be read again by the next run.
constexpr int64_t settle_fine_ns = 100'000'000;

bool same_stamp(const plat_file_stamp& a, const plat_file_stamp& b) {
    return a.regular == b.regular && a.size == b.size && a.mtime_ns == b.mtime_ns &&
           a.ctime_ns == b.ctime_ns && a.inode == b.inode;
}

bool same_entry(const scan_entry& a, const scan_entry& b) {
    return same_stamp(a.stamp, b.stamp) && a.sig == b.sig;
}

bool is_signature(const std::string& s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Settled: the file's time lies far enough in the past that a next change moves it.
bool settled(const plat_file_stamp& s) {
    const bool fine = s.mtime_ns % 1'000'000 != 0;
    return plat_file_clock_ns() - s.mtime_ns >= (fine ? settle_fine_ns : settle_ns);
}

std::string md5_hex(const char* data, size_t size) {
    return md5_of_bytes(data, size);
}

// Reads a decimal number and the one space after it; `sign` allows a leading "-".
bool read_number(const char*& p, const char* end, bool sign, unsigned long long* magnitude,
                 bool* negative) {
    *negative = sign && p < end && *p == '-';
    if (*negative) ++p;
    const char* digits = p;
    unsigned long long value = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        const unsigned d = static_cast<unsigned>(*p++ - '0');
        if (value > (~0ULL - d) / 10) return false;
        value = value * 10 + d;
    }
    if (p == digits || p >= end || *p != ' ') return false;
    ++p;
    *magnitude = value;
    return true;
}

bool read_int64(const char*& p, const char* end, bool sign, int64_t* out) {
    unsigned long long v = 0;
    bool negative = false;
    if (!read_number(p, end, sign, &v, &negative) || v > static_cast<unsigned long long>(INT64_MAX))
        return false;
    *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// The body of a whole record (between the header and the closing line) into `out`.
bool parse_body(const char* p, const char* end, size_t expected_lines,
                std::unordered_map<std::string, scan_entry>* out) {
    size_t lines = 0;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (eol == nullptr || eol - p < 33) return false;
        scan_entry e;
        e.sig.assign(p, 32);
        if (!is_signature(e.sig) || p[32] != ' ') return false;
        p += 33;
        unsigned long long inode = 0;
        bool unused = false;
        if (!read_int64(p, eol, false, &e.stamp.size) ||
            !read_int64(p, eol, true, &e.stamp.mtime_ns) ||
            !read_int64(p, eol, true, &e.stamp.ctime_ns) ||
            !read_number(p, eol, false, &inode, &unused) || p >= eol)
            return false;
        e.stamp.inode = inode;
        e.stamp.regular = true;
        std::string path(p, eol);
        // Never written: such a path could not be saved back.
        if (path.find_first_of(std::string("\r\0", 2)) != std::string::npos) return false;
        (*out)[std::move(path)] = e;
        p = eol + 1;
        ++lines;
    }
    return lines == expected_lines;
}

} // namespace

int scan_record::load(const std::string& dest) {
    entries.clear();
    std::string path = dest + scan_record_name;
    to_os_path(path);
    plat_mapping m;
    // A link of the record's name is not followed: it is no record of ours.
    const int err = plat_map_own_file(path.c_str(), &m);
    if (err != 0) {
        if (err == plat_err_not_found || err == plat_err_path_not_found) return 0;
        xer << "Scan record not read (" << error_str(err) << "): " << path << "\n";
        return -1;
    }
    const char* begin = reinterpret_cast<const char*>(m.data);
    const char* end = begin + m.size;
    bool ok = m.size > record_header.size() && end[-1] == '\n' &&
              std::memcmp(begin, record_header.data(), record_header.size()) == 0;
    const char* closing = end - 1;
    while (ok && closing > begin && closing[-1] != '\n')
        --closing;
    // "END " count " " md5 "\n"
    ok = ok && end - closing >= 4 + 2 + 32 + 1 && std::memcmp(closing, "END ", 4) == 0;
    if (ok) {
        const char* p = closing + 4;
        int64_t count = 0;
        ok =
            read_int64(p, end, false, &count) && end - p == 33 &&
            std::string(p, 32) == md5_hex(begin, static_cast<size_t>(closing - begin)) &&
            parse_body(begin + record_header.size(), closing, static_cast<size_t>(count), &entries);
    }
    plat_unmap_file(&m);
    if (!ok) {
        entries.clear();
        xer << "Scan record ignored (cut, damaged or not ours), every file is read: " << path
            << "\n";
        return -1;
    }
    return 1;
}

int scan_record::save(const std::string& dest) const {
    std::vector<const std::pair<const std::string, scan_entry>*> sorted;
    for (const auto& kv : entries)
        // A line end in a path would split its line; such a file is simply read every time.
        if (is_signature(kv.second.sig) && !kv.first.empty() &&
            kv.first.find_first_of(std::string("\n\r\0", 3)) == std::string::npos)
            sorted.push_back(&kv);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string text = record_header;
    for (const auto* kv : sorted) {
        const plat_file_stamp& s = kv->second.stamp;
        text += kv->second.sig + " " + std::to_string(s.size) + " " + std::to_string(s.mtime_ns) +
                " " + std::to_string(s.ctime_ns) + " " + std::to_string(s.inode) + " " + kv->first +
                "\n";
    }
    text += "END " + std::to_string(sorted.size()) + " " + md5_hex(text.data(), text.size()) + "\n";

    std::string target = dest + scan_record_name;
    to_os_path(target);
    const int err = replace_file_text(target, text);
    if (err != 0) {
        xer << "Scan record not saved (" << error_str(err) << "): " << target << "\n";
    }
    return err;
}

std::string quick_signature(const std::string& full, const scan_entry* known, scan_entry* keep,
                            bool* hashed) {
    keep->sig.clear();
    if (hashed != nullptr) *hashed = false;
    std::string os_path = full;
    to_os_path(os_path);
    plat_file_stamp before;
    // Anything but a regular file reads as no file and is never opened (a pipe would block).
    if (plat_file_stamp_of(os_path.c_str(), &before) != 0 || !before.regular) return "NONE";
    if (known != nullptr && same_stamp(known->stamp, before)) {
        *keep = *known;
        return known->sig;
    }
    std::string sig = "NONE";
    if (hashed != nullptr) *hashed = true;
    if (calc_file_md5(os_path, sig) != 0) return sig;
    // The signature belongs to the stamp only when nothing changed while it was read.
    plat_file_stamp after;
    if (plat_file_stamp_of(os_path.c_str(), &after) == 0 && same_stamp(before, after) &&
        settled(after)) {
        keep->stamp = after;
        keep->sig = sig;
    }
    return sig;
}

int update_scan_record(const scan_record& known, int known_found) {
    scan_record record;
    for (const seen_file& f : mfst.disk.last_compared)
        if (!f.keep.sig.empty()) record.entries[f.rel] = f.keep;
    bool same = record.entries.size() == known.entries.size();
    for (auto it = record.entries.begin(); same && it != record.entries.end(); ++it) {
        auto other = known.entries.find(it->first);
        same = other != known.entries.end() && same_entry(it->second, other->second);
    }
    // A folder without a record that holds none of the release's files gets none.
    if (same || (record.entries.empty() && !known_found)) return 0;
    return record.save(io.paths.dest_dir_path);
}

int save_scan_record() {
    scan_record record;
    const size_t n = sim_info.files.size();
    for (size_t j = 0; j < n; ++j) {
        const file_version_struct& v = sim_info.files[j].versions.back();
        const std::string rel = dest_relative(v.path);
        std::string full = io.paths.dest_dir_path + rel;
        to_os_path(full);
        plat_file_stamp now;
        if (plat_file_stamp_of(full.c_str(), &now) != 0 || !now.regular) continue;
        seen_file* seen =
            j < mfst.disk.last_compared.size() && mfst.disk.last_compared[j].rel == rel
                ? &mfst.disk.last_compared[j]
                : nullptr;
        // The pass sets on_disk of each file it installed; the archive was unpacked only when
        // its data had the wanted signature.
        const bool installed = v.on_disk && v.sig_have != v.sig_want;
        if (installed && is_signature(v.sig_want) && settled(now)) {
            // NOTE: the stamp is read now, not when the file was unpacked: a change made to
            // it in between, during the pass, is taken for the unpacked file.
            record.entries[rel] = {now, v.sig_want};
        } else if (!installed && seen != nullptr && !seen->keep.sig.empty() &&
                   same_stamp(seen->keep.stamp, now)) {
            record.entries[rel] = seen->keep;
        }
    }
    // Written even with no file settled yet (an install of a few seconds): the record also
    // marks the folder as an installation of ours, which a later run given its parent finds.
    return record.save(io.paths.dest_dir_path);
}
