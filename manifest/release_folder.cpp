/*
 * Checks the release name from the server list and renames the destination folder to it.
 * io.paths.dest_dir_path is rewritten, with a trailing separator, only when rename_file returns 0.
 */
#include "manifest/release_folder.h"

#include "files/IO_UTILS.h"
#include "log/hl_log.h"
#include "platform/plat_files.h" // plat_sep
#include "state/stg.h"

namespace {

constexpr int invalid_argument = 22;

bool is_sep(char c) {
    return c == ':' || c == '/' || c == '\\';
}

} // namespace

int release_name_usable(const std::string& name) {
    bool ok = !name.empty() && name != "." && name != "..";
    for (char c : name)
        if (is_sep(c) || c == '\0') ok = false;
    if (!ok)
        xer << "Release name \"" << name << "\" cannot name a folder; the folder keeps its name.\n";
    return ok ? 1 : 0;
}

int rename_dest_folder() {
    if (!release_name_usable(servers.install_name)) return invalid_argument;
    std::string folder = io.paths.dest_dir_path;
    // Example: "/x/Tree/" is cut to "/x/Tree", giving the parent "/x/" and the name "Tree".
    if (!folder.empty() && is_sep(folder.back())) folder.pop_back();
    size_t sep = std::string::npos;
    for (size_t k = folder.size(); k-- > 0;) {
        if (is_sep(folder[k])) {
            sep = k;
            break;
        }
    }
    // A path with no separator, or one still ending in one, has no parent to rename within.
    if (sep == std::string::npos || sep + 1 >= folder.size()) return invalid_argument;
    const std::string parent = folder.substr(0, sep + 1);
    const std::string own_name = folder.substr(sep + 1);
    const int err = rename_file(parent, own_name, servers.install_name);
    if (err == 0) io.paths.dest_dir_path = parent + servers.install_name + plat_sep;
    return err;
}
