/*
 * Reads the signed flag list against a manifest and applies it. read_release_exec gathers the
 * current versions that are not GONE, in manifest order. It then matches each line to them with a
 * cursor that only moves forward. apply_release_exec writes exec_want into those same entries by
 * position, so both must see the same manifest.
 */
#include "manifest/release_exec.h"

#include <cstdint>
#include <string_view>

#include "files/IO_UTILS.h"
#include "platform/plat_files.h"

namespace {

// The entries the per-file list has a line for; the flag list names a subset of them.
bool listed(const file_history_struct& h) {
    return !h.versions.empty() && h.versions.back().sig_want != "GONE";
}

} // namespace

std::string release_exec_line(const std::string& path) {
    return path + "\n";
}

std::string read_release_exec(const std::string& path, const sim_info_struct& manifest,
                              std::vector<bool>* executable) {
    std::vector<const file_version_struct*> want;
    for (const file_history_struct& h : manifest.files)
        if (listed(h)) want.push_back(&h.versions.back());

    int64_t size = 0;
    if (plat_file_size(path.c_str(), &size) != 0) return "the flag list cannot be read";
    std::string bytes;
    // An empty file has no lines, so every flag stays false.
    if (size > 0) {
        plat_mapping m;
        if (plat_map_file(path.c_str(), &m) != 0) return "the flag list cannot be read";
        bytes.assign(reinterpret_cast<const char*>(m.data), m.size);
        plat_unmap_file(&m);
    }

    // Lines follow the manifest's order, so one walk through its entries matches them all and
    // a path named twice or out of order is found.
    std::vector<bool> out(want.size(), false);
    size_t next = 0;
    std::string_view rest = bytes;
    for (size_t k = 0; !rest.empty(); ++k) {
        const std::string line_no = "line " + std::to_string(k + 1) + " of the flag list";
        const size_t end = rest.find('\n');
        // A last line without its line feed is refused, so a cut list is caught.
        if (end == std::string_view::npos) return line_no + " has no line end";
        std::string file(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        to_os_path(file);
        // Example: with entries a, b, c and lines "c" then "a", c sets index 2, then the search
        // for a runs off the end.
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
    // An empty vector fits any manifest and clears every exec_want.
    if (!executable.empty() && count != executable.size()) return false;
    size_t k = 0;
    for (file_history_struct& h : info.files) {
        if (!listed(h)) continue;
        h.versions.back().exec_want = !executable.empty() && executable[k] ? 1 : 0;
        ++k;
    }
    return true;
}
