/*
 * Finds the disc's archive folder by listing the disc root and matching names without regard to
 * ASCII case, taking the exact spelling when present and otherwise the lowest name in byte order.
 */
#include "files/disc_folder.h"

#include <vector>

#include "platform/plat_files.h"

namespace {

const char* const zip_folder_name = "zip files";

// Folds only ASCII A to Z; every other byte, including those of multibyte characters, must match
// exactly.
bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

std::string dvd_zip_folder(const std::string& dvd_path) {
    std::string root = dvd_path;
    if (!root.empty() && root.back() != '/' && root.back() != '\\') root += plat_sep;
    std::string found;
    std::vector<plat_dir_entry> entries;
    // An empty path lists the working folder, and the result stays relative: the folder name plus
    // the separator.
    if (plat_list_folder(root.empty() ? "." : root.c_str(), &entries) == 0) {
        for (const plat_dir_entry& e : entries) {
            if (!e.is_folder || !same_ignoring_case(e.name, zip_folder_name)) continue;
            if (e.name == zip_folder_name) {
                found = e.name;
                break;
            }
            if (found.empty() || e.name < found) found = e.name;
        }
    }
    return root + (found.empty() ? std::string(zip_folder_name) : found) + plat_sep;
}
