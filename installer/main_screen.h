// The main screen of the window (APP_update, defined with it) and the installer's screens it
// plugs into the manifest code.
#pragma once

struct hooks_struct;

// The window's screens as the manifest code's hooks: the comparison progress box, the
// world-scenery update, the changed-file prompt and the browser.
void main_screen_hooks(hooks_struct* h);
