// Facts about the running process, its command line and console, and the per-user lock that
// keeps one installer running, for the layers above, which include no system header.
#pragma once

#include <string>
#include <vector>

// The command line's arguments in UTF-8, the program's name first. On Windows they are read
// from the system's wide command line (main's own are in the ANSI code page).
std::vector<std::string> plat_command_line(int argc, char** argv);

// A window program on Windows has no console of its own: when started from one (cmd,
// PowerShell), its standard output and error go there from now on, unless already redirected
// to a file or pipe. Nothing to do on Linux.
void plat_attach_console();

// The process id (mixed into the seed of the server draw, so that two users starting in the
// same second draw differently).
int plat_process_id();

// What became of this user's lock.
enum class user_lock { held, busy, failed };

// Takes this user's lock named `name`, held until the process ends. Linux: an exclusive flock
// on "<name>-<uid>.lock". The lock lies in $XDG_RUNTIME_DIR when that is a folder of this user's
// that no one else may write, else in "/tmp/<name>-<uid>/", made with mode 0700 and checked to be
// this user's. A link is never followed to the lock. busy: another process holds it; failed:
// the lock cannot be taken at all (*why says why), so one installer per user cannot be ensured.
// Windows: a named mutex "Local\<name>" in this user's session.
user_lock plat_take_user_lock(const std::string& name, std::string* why);

// true when standard output is a terminal (progress may then be redrawn in place).
bool plat_stdout_is_terminal();
