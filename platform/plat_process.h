// Facts about the running process, and the per-user lock that keeps one installer running,
// for the layers above, which include no POSIX header.
#pragma once

#include <string>

// The process id (mixed into the seed of the server draw, so that two users starting in the
// same second draw differently).
int plat_process_id();

// Takes this user's lock named `name`: an exclusive flock on "<name>-<uid>.lock" in
// $XDG_RUNTIME_DIR (else /tmp), held until the process ends. false only when another process
// holds it; a lock file that cannot be opened gives true (better to run than to refuse).
bool plat_take_user_lock(const std::string& name);

// true when standard output is a terminal (progress may then be redrawn in place).
bool plat_stdout_is_terminal();
