/*
 * Keeps and reads the installed-release record in the destination. record_installed_release writes
 * the magic line, a number line and a release line through replace_file_text.
 * installed_release_number reads back only the number and treats anything unexpected as 0.
 */
#include "manifest/release_state.h"

#include <cerrno>
#include <string_view>

#include "files/IO_UTILS.h"
#include "log/hl_log.h"
#include "platform/plat_errors.h"
#include "platform/plat_files.h"

namespace {

constexpr std::string_view state_magic = "corvale-installed-release 1\n";
constexpr int64_t state_cap = 4096;

std::string state_path(const std::string& dest_dir) {
    std::string p = dest_dir + release_state_name;
    to_os_path(p);
    return p;
}

} // namespace

int64_t installed_release_number(const std::string& dest_dir) {
    const std::string path = state_path(dest_dir);
    // A link of the record's name is not followed: it is no record of ours.
    plat_mapping m;
    // Any failure to map, a missing record included, counts as nothing recorded; only a link is
    // logged.
    if (const int e = plat_map_own_file(path.c_str(), &m); e != 0) {
        if (e == plat_err_link) xer << "Release record ignored: " << path << " is a link\n";
        return 0;
    }
    // A record larger than state_cap is read as no record at all.
    if (m.size > static_cast<size_t>(state_cap)) {
        plat_unmap_file(&m);
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(m.data), m.size);
    plat_unmap_file(&m);
    const std::string_view key = "number ";
    // The second compare runs only after the first matched, so the string holds at least the magic
    // and its start position is in range.
    if (bytes.compare(0, state_magic.size(), state_magic) != 0 ||
        bytes.compare(state_magic.size(), key.size(), key) != 0)
        return 0;
    int64_t number = 0;
    // Digits run to the line end or the file's end. The release line after them is ignored, and no
    // digits at all give 0.
    for (size_t k = state_magic.size() + key.size(); k < bytes.size() && bytes[k] != '\n'; ++k) {
        if (bytes[k] < '0' || bytes[k] > '9' || number > 2147483647) return 0;
        number = number * 10 + (bytes[k] - '0');
    }
    return number;
}

int record_installed_release(const std::string& dest_dir, int64_t number, const std::string& name) {
    const std::string path = state_path(dest_dir);
    return replace_file_text(path, std::string(state_magic) + "number " + std::to_string(number) +
                                       "\nrelease " + name + "\n");
}
