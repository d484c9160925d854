/*
 * Checks the two signed lists beside a manifest and copies them into it. Both readers take
 * listed_versions, the current versions that are not GONE, in manifest order, and read the whole
 * file through read_list_bytes. The per-file list must give exactly one "SHA-256 MD5 path" line
 * per such version, in order, with path and MD5 agreeing with the manifest. apply_release_list
 * then stores each SHA-256 as sha256_want by position. The flag list names any subset in order and
 * sets exec_want the same way. Each reader stops at the first line out of place and leaves its
 * output untouched.
 */
#include "manifest/release_list.h"

#include <cstdint>
#include <string_view>

#include "files/IO_UTILS.h"
#include "platform/plat_files.h"

namespace {

bool listed(const file_history_struct& h) {
    return !h.versions.empty() && h.versions.back().sig_want != "GONE";
}

bool sha256_hex(std::string_view s) {
    // Only lowercase hex passes; an uppercase digest is refused.
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The current versions of the histories the lists cover, in the manifest's order.
std::vector<const file_version_struct*> listed_versions(const sim_info_struct& manifest) {
    std::vector<const file_version_struct*> want;
    for (const file_history_struct& h : manifest.files)
        if (listed(h)) want.push_back(&h.versions.back());
    return want;
}

// The bytes of the list at `path` (its size and digest checked by the caller); false when it
// cannot be read.
bool read_list_bytes(const std::string& path, std::string* bytes) {
    int64_t size = 0;
    if (plat_file_size(path.c_str(), &size) != 0) return false;
    bytes->clear();
    // An empty file has no lines: the per-file list then fails unless the manifest lists nothing,
    // and the flag list makes nothing executable.
    if (size == 0) return true;
    plat_mapping m;
    if (plat_map_file(path.c_str(), &m) != 0) return false;
    bytes->assign(reinterpret_cast<const char*>(m.data), m.size);
    plat_unmap_file(&m);
    return true;
}

} // namespace

std::string release_list_line(const std::string& sha256, const std::string& md5,
                              const std::string& path) {
    return sha256 + " " + md5 + " " + path + "\n";
}

std::string read_release_list(const std::string& path, const sim_info_struct& manifest,
                              std::vector<std::string>* sha256s) {
    const std::vector<const file_version_struct*> want = listed_versions(manifest);
    std::string bytes;
    if (!read_list_bytes(path, &bytes)) return "the per-file list cannot be read";

    std::vector<std::string> out;
    std::string_view rest = bytes;
    for (size_t k = 0; !rest.empty(); ++k) {
        const std::string line_no = "line " + std::to_string(k + 1) + " of the per-file list";
        // Checked before the line end, so a surplus line is reported as such even when it is cut.
        if (k >= want.size()) return line_no + " lists a file the manifest does not";
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return line_no + " has no line end";
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        const size_t a = line.find(' ');
        // b is npos when the line holds fewer than two spaces; everything after the second space,
        // spaces included, is the path.
        const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (b == std::string_view::npos || !sha256_hex(line.substr(0, a)))
            return line_no + " is not a SHA-256, an MD5 and a path";
        std::string file(line.substr(b + 1));
        to_os_path(file);
        const file_version_struct& v = *want[k];
        if (file != v.path) return line_no + " names " + file + " where the manifest has " + v.path;
        // The MD5 field is compared as text with sig_want.
        if (line.substr(a + 1, b - a - 1) != v.sig_want)
            return line_no + " gives another MD5 for " + v.path + " than the manifest";
        out.emplace_back(line.substr(0, a));
    }
    // Example: with three listed versions and two lines, want[2]'s path is named as the first
    // missing.
    if (out.size() != want.size())
        return "the per-file list ends before the manifest's " + want[out.size()]->path;
    *sha256s = std::move(out);
    return std::string();
}

bool apply_release_list(const std::vector<std::string>& sha256s, sim_info_struct& info) {
    size_t count = 0;
    for (const file_history_struct& h : info.files)
        count += listed(h) ? 1 : 0;
    // A different count leaves every sha256_want as it was.
    if (count != sha256s.size()) return false;
    size_t k = 0;
    for (file_history_struct& h : info.files)
        if (listed(h)) h.versions.back().sha256_want = sha256s[k++];
    return true;
}

std::string release_exec_line(const std::string& path) {
    return path + "\n";
}

std::string read_release_exec(const std::string& path, const sim_info_struct& manifest,
                              std::vector<bool>* executable) {
    const std::vector<const file_version_struct*> want = listed_versions(manifest);
    std::string bytes;
    if (!read_list_bytes(path, &bytes)) return "the flag list cannot be read";

    // Lines follow the manifest's order, so one walk through its entries matches them all and
    // a path named twice or out of order is found.
    std::vector<bool> out(want.size(), false);
    size_t next = 0;
    std::string_view rest = bytes;
    for (size_t k = 0; !rest.empty(); ++k) {
        const std::string line_no = "line " + std::to_string(k + 1) + " of the flag list";
        const size_t end = rest.find('\n');
        // A last line without its line feed is refused.
        if (end == std::string_view::npos) return line_no + " has no line end";
        std::string file(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        to_os_path(file);
        // The cursor only moves forward, so a path named twice or out of order reaches the end and
        // fails.
        while (next < want.size() && want[next]->path != file)
            ++next;
        if (next == want.size())
            return line_no + " names " + file +
                   ", which is no file of the manifest, or not in the manifest's order";
        out[next++] = true;
    }
    *executable = std::move(out);
    return std::string();
}

bool apply_release_exec(const std::vector<bool>& executable, sim_info_struct& info) {
    size_t count = 0;
    for (const file_history_struct& h : info.files)
        count += listed(h) ? 1 : 0;
    // An empty vector fits any manifest and makes nothing executable.
    if (!executable.empty() && count != executable.size()) return false;
    size_t k = 0;
    for (file_history_struct& h : info.files) {
        if (!listed(h)) continue;
        h.versions.back().exec_want = !executable.empty() && executable[k] ? 1 : 0;
        ++k;
    }
    return true;
}
