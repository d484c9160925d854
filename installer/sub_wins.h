// The installer's own screens and sprite widgets: the licence, the preferences, the world-
// scenery chooser, the progress box of the manifest comparison, and the buttons, selectors and
// icons cut from the installer's sprite sheet (texture 330, 1024 texels square).
#pragma once

#include <string>

extern const char* const licence_lines[4];

// Draws the sprite at texel (tex_x, tex_y), w x h, at (x, y). hilite: the sprite's band one
// lower under the pointer, two lower while pressed. tint 1 green, 2 red. 1 when clicked.
int interface_rect(float x, float y, float tex_x, float tex_y, float w, float h, int hilite,
                   int tint);
void interface_icon(float x, float y, int n); // icon n of the sheet's 64 x 64 grid

int handle_EULA();       // 1 when the licence is (or was already) accepted
void handle_prefs();     // the preferences panel, until it is closed
void handle_earth();     // one frame of the world-scenery chooser
void update_wrl_files(); // tiles without scenery, and what the chosen tiles need

// The full-screen background image (texture 331 or 332), 1024 x 768.
void draw_background(int texture);

// Draws and presents one frame of the comparison progress box.
void dir_progress_bar(int net, float lo, float hi, float cur);

// The proxy-port field's value: a whole number (optional sign, 1 to 9 digits), else -1.
int proxy_port_value(const std::string& text);
