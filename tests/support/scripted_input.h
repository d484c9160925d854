// Scripted input for tests that drive the real event loop: clicks and keys at window
// positions given with y upward, like the screen layout, and a bounded run of passes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/plat_window.h"

plat_scripted_event scripted_at(double t, plat_msg type, int x = 0, int y_up = 0);

// A move to (x, y), a press at t and a release `hold` seconds later.
void scripted_click(std::vector<plat_scripted_event>* s, double t, int x, int y,
                    double hold = 0.05);

// A key down at t and up 0.02 s later (Windows virtual-key number), Shift held when `shift`.
// Between them, as the window system sends it, the text the key types: `text` when given
// (another keyboard layout), else what a US keyboard types for it, if anything.
void scripted_key(std::vector<plat_scripted_event>* s, double t, int vk, int shift = 0,
                  const char* text = nullptr);

// Typed text alone at t, as a keyboard layout or an input method delivers it.
void scripted_text(std::vector<plat_scripted_event>* s, double t, const std::string& text);

// Runs event-loop passes until `done` holds, for at most `seconds` of real time; a script
// that has been used up is ended, so the loop goes back to the real clock.
bool run_passes_until(const std::function<bool()>& done, double seconds);
