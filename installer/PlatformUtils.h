// The file and folder dialogs. The installer only asks for folders: its own chooser, drawn
// with its widgets in sub-window 997.
#pragma once

#include <string>

// kind 2: a folder chooser titled `prompt` whose confirm button reads `action`, starting at
// `initial`. On a choice, `out` = the folder with a trailing "/" and 1 is returned; Cancel
// gives 0 and leaves `out` alone. Kinds 0 and 1 (file open/save) are not offered here and
// return 0, as does any other kind.
int GetFilePathFromUser(int kind, const std::string& prompt, const std::string& action, int flag,
                        const std::string& initial, std::string& out);

// The folder a chooser starting at `initial` opens on: `initial` when it exists, else its
// nearest existing parent, else the user's home folder. With a trailing "/".
std::string chooser_start_folder(const std::string& initial);

// The parent of a folder ("/a/b/" -> "/a/"); "/" stays "/".
std::string parent_folder(const std::string& folder);

// The folder a path typed into the chooser names: taken from `shown` (the absolute folder
// the chooser shows) unless it starts with "/", with "." and ".." resolved. Always absolute,
// with a trailing "/"; ".." at the top stays at "/".
std::string chooser_typed_folder(const std::string& shown, const std::string& typed);
