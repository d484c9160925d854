// The destination folder takes the release's name at the end of an internet install. The name
// comes from the server list, fetched over plain HTTP, so it is checked before it names
// anything.
#pragma once

#include <string>

// 1 when `name` may become the destination folder's name; else 0 with a log line. An empty
// name, "." and "..", and a name holding a separator (":", "/", "\") or a NUL are refused.
int release_name_usable(const std::string& name);

// Renames the destination folder (the last component of io.paths.dest_dir_path) to
// servers.install_name, within its parent. On success io.paths.dest_dir_path names the renamed
// folder and 0 is returned; otherwise the folder keeps its name, io.paths.dest_dir_path stays,
// and the result is the rename's error code (plat_err_exists when a folder of that name exists),
// or 22 when the name is not usable or io.paths.dest_dir_path has no parent.
int rename_dest_folder();
