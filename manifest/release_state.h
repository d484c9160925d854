// The release last installed into a destination, kept in a hidden file inside it, so that a
// replayed server list or manifest of an older signed release is not installed over a newer
// one unless the user asks for it.
#pragma once

#include <cstdint>
#include <string>

// The record's name inside the destination folder.
constexpr const char* release_state_name = ".corvale-release";

// The release number recorded in `dest_dir` (ends with a separator); 0 when nothing is
// recorded or the record cannot be read.
int64_t installed_release_number(const std::string& dest_dir);

// Records `number` and `name` as installed in `dest_dir`, the old record replaced in one step
// (a crash leaves the old record or the new one). 0, or the errno of the failure.
int record_installed_release(const std::string& dest_dir, int64_t number, const std::string& name);
