// Calls from the manifest code up into the installer's screens and the browser, which are
// built above this library. The installer plugs its functions in at start-up; tests plug in
// observers and scripted answers. An unset hook is skipped (see each for its answer).
#pragma once

#include <string>

// Draws and presents the comparison progress box while a manifest is compared with the disk.
extern void (*dir_progress_bar_fn)(int net, float lo, float hi, float cur);

// Recomputes the world-scenery tiles and option 1's requirement after a DVD manifest is read.
extern void (*update_wrl_files_fn)();

// The prompt about a file the user changed: 1 act on it, 2 keep it, 3 cancel the whole
// installation, 4 act on every such file of its folder, 5 keep every such file of its folder.
// Unset, the answer is 3: no changed file is touched without the user's word.
extern int (*select_alert_fn)(const std::string& full_path, int is_gone);

// Opens a web page in the system browser.
extern void (*go_to_URL_fn)(const std::string& url);
