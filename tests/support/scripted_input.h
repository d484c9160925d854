// Scripted input for tests that drive the real event loop: clicks and keys at window
// positions given with y upward, like the screen layout, and a bounded run of passes.
#pragma once

#include <functional>
#include <vector>

#include "platform/plat_window.h"

plat_scripted_event scripted_at(double t, plat_msg type, int x = 0, int y_up = 0);

// A move to (x, y), a press at t and a release `hold` seconds later.
void scripted_click(std::vector<plat_scripted_event>* s, double t, int x, int y,
                    double hold = 0.05);

// A key down at t and up 0.02 s later (Windows virtual-key number), Shift held when `shift`.
void scripted_key(std::vector<plat_scripted_event>* s, double t, int vk, int shift = 0);

// Runs event-loop passes until `done` holds, for at most `seconds` of real time; a script
// that has been used up is ended, so the loop goes back to the real clock.
bool run_passes_until(const std::function<bool()>& done, double seconds);
