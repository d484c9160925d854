// Requests to stop from outside the program (Ctrl-C, SIGTERM), for runs without a window,
// which have no Quit button: the loop asks between passes and stops the way Quit does.
#pragma once

// Catches SIGINT and SIGTERM from now on: each only records that it came. The first of them
// puts the default action back, so a second Ctrl-C ends the program at once.
void plat_catch_stop_signals();

// The stop signal received (SIGINT, SIGTERM), or 0 when none has come.
int plat_stop_signal();
