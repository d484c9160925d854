/*
 * A folder chooser drawn in the program's own GL window, with the path helpers it uses.
 * GetFilePathFromUser opens window 997 at chooser_start_folder and lists sub-folders through the
 * shared opensave_getitems listing. The user can go up, click into a folder, scroll, or type a
 * path that chooser_typed_folder resolves; the action button returns the current folder. Each loop
 * pass draws the window and then runs MACIBM_event_proc, and the loop ends on a button or when the
 * top window changes. Folder paths carry a trailing separator throughout.
 */
#include "installer/PlatformUtils.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "files/IO_UTILS.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_mnw.h"
#include "gui/ui_state.h"
#include "platform/plat_files.h"
#include "platform/plat_folders.h" // the home folder

namespace {

// A path counts as a folder when listing it succeeds; an empty path never does.
bool is_folder(const std::string& path) {
    std::vector<plat_dir_entry> entries;
    return !path.empty() && plat_list_folder(path.c_str(), &entries) == 0;
}

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// Adds plat_sep unless the path already ends in either separator; an empty string becomes just the
// separator.
std::string with_slash(std::string s) {
    if (s.empty() || !is_sep(s.back())) s += plat_sep;
    return s;
}

// How many characters of an absolute path name its top: "/" on Linux, "C:\" on Windows.
constexpr size_t root_length = plat_sep == '/' ? 1 : 3;

// The top of the file system that `path` lies on ("/"; on Windows its drive, "C:\"); the
// system's own top for a path that is not absolute.
std::string root_of(const std::string& path) {
    // An absolute path keeps its first root_length − 1 characters plus plat_sep: "/home/a" gives
    // "/", and on Windows "D:/x" gives "D:\".
    if (!plat_is_absolute(path.c_str()) || path.size() < root_length)
        return plat_sep == '/' ? "/" : "C:\\";
    return path.substr(0, root_length - 1) + plat_sep;
}

// The sub-folders of `folder`, sorted, through the shared listing.
std::vector<std::string> sub_folders(const std::string& folder) {
    // Overwrites the shared io.paths.wrk_path. Entries with type 1 are the folders.
    io.paths.wrk_path = folder;
    const int n = opensave_getitems(0);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        if (io.listing.g_file_type[i] == 1) out.push_back(io.listing.g_file[i]);
    return out;
}

// The list shows 20 rows of 16 pixels each.
constexpr int rows_shown = 20;
constexpr float row_dy = 16;

} // namespace

// Trailing separators are stripped, but never into the root, and the path is cut after the last
// separator. For example, "/home/a/b/" gives "/home/a/"; "/home/" gives "/home", whose only
// separator lies in the root, so the result is "/".
std::string parent_folder(const std::string& folder) {
    const std::string root = root_of(folder);
    std::string f = folder;
    while (f.size() > root_length && is_sep(f.back()))
        f.pop_back();
    const size_t k = f.find_last_of("/\\");
    if (k == std::string::npos || k < root_length) return root;
    return f.substr(0, k + 1);
}

std::string chooser_typed_folder(const std::string& shown, const std::string& typed) {
    std::string t = typed;
    to_os_path(t);
    // A relative path must not follow the program's working folder: it names a folder
    // inside the one the user is looking at.
    const std::string path = plat_is_absolute(t.c_str()) ? t : with_slash(shown) + t;
    // Splits the part after the root. ".." drops the last name but never climbs above the root;
    // "." and empty parts are skipped. For example, shown "/home/a/" with typed "../b/./c" gives
    // "/home/b/c/".
    std::vector<std::string> parts;
    size_t from = std::min(root_length, path.size());
    while (from <= path.size()) {
        size_t to = path.find_first_of("/\\", from);
        if (to == std::string::npos) to = path.size();
        const std::string part = path.substr(from, to - from);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // Once the last part is read, from passes the end and the loop stops.
        from = to + 1;
    }
    std::string out = root_of(path);
    for (const std::string& part : parts)
        out += part + plat_sep;
    return out;
}

std::string chooser_start_folder(const std::string& initial) {
    std::string f = initial;
    to_os_path(f);
    f = with_slash(f);
    // Climbs to the nearest existing ancestor. If that is not an absolute folder, the home folder
    // is used, or the root when there is no home folder.
    while (f.size() > 1 && !is_folder(f))
        f = parent_folder(f);
    if (is_folder(f) && plat_is_absolute(f.c_str())) return f;
    const std::string home = plat_home_folder();
    return with_slash(home.empty() ? root_of(home) : home);
}

int GetFilePathFromUser(int kind, const std::string& prompt, const std::string& action, int,
                        const std::string& initial, std::string& out) {
    // Only kind 2, a folder choice, is handled; any other kind returns 0 without showing anything.
    if (kind != 2) return 0;
    std::string current = chooser_start_folder(initial);
    std::vector<std::string> folders = sub_folders(current);
    std::string typed = current;
    int top = 0; // first folder shown
    int result = -1;
    // The window to go back to: the current top window, or 0 when there is none.
    const int return_window = mnw.top_win < 0 ? 0 : mnw.top_win;

    stls.text[613] = prompt;
    MACIBM_startwind(997, "from GetFilePathFromUser");
    auto go_to = [&](const std::string& folder) {
        current = with_slash(folder);
        folders = sub_folders(current);
        typed = current;
        top = 0;
    };
    while (mnw.top_win == 997 && result < 0) {
        OGL_plot_back_col();
        BTN_fillwin(0, fillwin_nothing);
        const float w = mnw.win_dx, h = mnw.win_dy;

        OGL_string(41, 12, h - 40, current, w - 70, 100);
        // Up does nothing at the root.
        if (BTN_action(w - 34, h - 36, 44, 0, btn_flash, "Up") && current != root_of(current))
            go_to(parent_folder(current));

        // The folders of the current folder, a click opens one; the wheel scrolls.
        const int count = static_cast<int>(folders.size());
        if (mnw.mouse_wheel != 0) {
            // Each wheel notch moves three rows, clamped so the last page stays full. For example,
            // with 50 folders, top 0 and wheel −2, top becomes 6, and top can go no higher than
            // 30.
            top = std::clamp(top - mnw.mouse_wheel * 3, 0, std::max(0, count - rows_shown));
            mnw.mouse_wheel = 0;
        }
        BTN_frame2(panel_element, 10, 110, w - 20, rows_shown * row_dy + 6, "");
        std::string open;
        for (int i = 0; i < rows_shown && top + i < count; ++i) {
            // Rows are laid out from the top down: row 0 at y 418 and row 19 at y 114.
            const float y = 110 + rows_shown * row_dy - (i + 1) * row_dy + 4;
            const std::string& name = folders[static_cast<size_t>(top + i)];
            const bool over = pointer_in_rect(mnw, 12, y - 2, w - 12, y + row_dy - 3);
            OGL_string(over ? 43 : 44, 16, y, name + plat_sep, w - 32, 100);
            // The click is only remembered here and acted on after the loop, so folders is not
            // replaced while it is being iterated.
            if (over && press_in_rect(mnw, 12, y - 2, w - 12, y + row_dy - 3)) open = name;
        }
        // The paging buttons appear only when the folders fill more than one page.
        if (count > rows_shown) {
            if (BTN_action(w - 60, 96, 40, 0, btn_no_flash, "-") && top > 0)
                top = std::max(0, top - rows_shown);
            if (BTN_action(w - 20, 96, 30, 0, btn_no_flash, "+") && top + rows_shown < count)
                top += rows_shown;
        }
        if (!open.empty()) go_to(current + open);

        // A path typed in, taken with Return.
        BTN_enterstring(12, 72, &typed, 50, 0, "");
        // Return counts only while field 0 has focus. A typed path that is not a folder changes
        // nothing.
        if (ui.input.return_hit && mnw.entry_field == 0) {
            ui.input.return_hit = 0;
            const std::string t = chooser_typed_folder(current, typed);
            if (is_folder(t)) {
                go_to(t);
                mnw.entry_field = -1; // the field shows the folder now open
            }
        }

        if (BTN_action(w / 2 - 70, 30, 120, 0, btn_flash, action)) {
            out = current;
            result = 1;
        }
        if (BTN_action(w / 2 + 80, 30, 100, 0, btn_flash, "Cancel")) result = 0;
        // Events are processed only while the chooser is still undecided.
        if (result < 0) MACIBM_event_proc();
    }
    // Goes back to the window shown before the chooser.
    MACIBM_startwind(return_window, "from GetFilePathFromUser");
    // Returns 1 only for the action button. Cancel, or another window taking the top, returns 0
    // and leaves out unchanged.
    return result == 1 ? 1 : 0;
}
