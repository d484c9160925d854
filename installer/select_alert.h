// The prompt about a file the user changed that the release would replace or delete.
#pragma once

#include <string>

// Sub-window 996 until a button is pressed. 1 act on the file, 2 keep it, 4 act on every such
// file of its folder, 5 keep every such file of its folder, 3 cancel the whole installation
// (also when something else closes the prompt).
int select_alert(const std::string& path, int is_gone);
