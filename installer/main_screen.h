// The main screen of the window (APP_update, defined with it) and the installer's screens it
// plugs into the manifest code.
#pragma once

// Plugs the window's screens into the manifest code's hooks: the comparison progress box,
// the world-scenery update, the changed-file prompt and the browser.
void main_screen_hooks();
