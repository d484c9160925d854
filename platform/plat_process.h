// Facts about the running process, and the per-user lock that keeps one installer running,
// for the layers above, which include no POSIX header.
#pragma once

#include <string>

// The process id (mixed into the seed of the server draw, so that two users starting in the
// same second draw differently).
int plat_process_id();

// What became of this user's lock.
enum class user_lock { held, busy, failed };

// Takes this user's lock named `name`: an exclusive flock on "<name>-<uid>.lock", held until
// the process ends. The lock lies in $XDG_RUNTIME_DIR when that is a folder of this user's that
// no one else may write, else in "/tmp/<name>-<uid>/", made with mode 0700 and checked to be
// this user's. A link is never followed to the lock. busy: another process holds it; failed:
// the lock cannot be taken at all (*why says why), so one installer per user cannot be ensured.
user_lock plat_take_user_lock(const std::string& name, std::string* why);

// true when standard output is a terminal (progress may then be redrawn in place).
bool plat_stdout_is_terminal();
