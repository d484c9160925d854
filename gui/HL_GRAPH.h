// Drawing: the 2-D pixel projection, the numbered colour table, lines, rectangles, textured
// quads and bitmap text from the glyph sheets of the interface image. Every call sets the GL
// state it needs; positions are relative to the current sub-window. What a frame draws is
// collected and drawn at OGL_sbuf, and only when it differs from the frame on screen.
#pragma once

#include <string>

// The colour table (ui.draw.col_rgb) has this many entries.
constexpr int col_count = 98;

// Fills the fixed entries of the colour table (the rest black).
void OGL_init_colors();
// Reads entries 32–45 from the 512×512 interface image (RGBA rows as stored).
void OGL_colors_from_interface(const unsigned char* rgba512);
// Entries of the table by the role the screens give them.
constexpr int col_text = 44;      // ordinary text
constexpr int col_dest_path = 43; // the destination path
constexpr int col_success = 13;
constexpr int col_warning = 1;
constexpr int col_error = 67;

// Mode 2: the whole-window pixel projection (0, 0 lower left) from mnw's projection
// rectangle, divided by scale (0 counts as 1); a1…a10 unused. Other modes do nothing.
void OGL_viewport(int mode, float a1, float a2, float a3, float a4, float a5, float a6, float a7,
                  float a8, float a9, float a10, float scale);
// Recomputes mnw's layout values (scales, projection rectangle, centre) from the window size,
// then the projection when a sub-window is up.
void OGL_pix_specs(int ignored);
// Stores entry `index` of the colour table; an index outside it is ignored.
void OGL_assigncolor(int index, float r, float g, float b);
// Makes entry `index` (clamped to the table) the GL colour; opaque when alpha > 0.99.
void OGL_setcolorINDEX(int index, float alpha);
// Resets the colour to opaque white (entry 47) and ends the frame: draws and shows it when it
// differs from the frame on screen or OGL_invalidate asked for it; otherwise leaves the screen
// as it is and draws nothing. Either way the next call starts a new frame.
void OGL_sbuf();
// The next OGL_sbuf draws and shows its frame even when nothing in it changed: the window
// was exposed, or a texture's pixels changed under the same name.
void OGL_invalidate();
// Draws what this frame has collected so far into the back buffer and waits for GL to finish,
// so it can be read back; the frame goes on and is still shown, or not, at OGL_sbuf.
void OGL_flush();
// Frames shown since start-up (each one drawn and swapped).
long long OGL_frames_shown();
// A line from (x1, y1) to (x2, y2) in entry `colour`; blends only when alpha < 0.99.
void OGL_line(int colour, float alpha, float x1, float y1, float x2, float y2);
// A filled rectangle from (x, y), dx wide and dy high, blended.
void OGL_fillrect(int colour, float alpha, float x, float y, float dx, float dy);
// A black rectangle at alpha: darkens what is behind it.
void OGL_grayrect(float x, float y, float dx, float dy, float alpha);
// Fills the whole window with the background (entry 32), whatever sub-window is current.
void OGL_plot_back_col();
// Corners in the given order; s, t are 0…1. blend: 4 none, 5 blend, 6 alpha test, 7 both.
// texture <= 0 or tex_units 0 draws the quad untextured.
void OGL_2dquad(int texture, int colour, float alpha, float x1, float y1, float s1, float t1,
                float x2, float y2, float s2, float t2, float x3, float y3, float s3, float t3,
                float x4, float y4, float s4, float t4, int tex_units, int blend);
// Binds the charset's sheet and sets the colour; the sheet origin and cell size go to the
// out-arguments. Returns the fixed advance (0: proportional); a charset not 100–103 is fatal.
int OGL_strtex(int charset, int colour, float* ox, float* oy, int* cell_dx, int* cell_dy);
// Draws text (charsets 100–103); width < 9999 turns on word wrap.
void OGL_string(int colour, float x, float y, const std::string& text, float width, int charset);
// Right-to-left digit cells of a fixed-advance charset (101, 102) starting at x.
void OGL_number(int colour, float x, float y, float value, int digits, int decimals, int charset);

// Decimal text of value: sign, then at least min_digits digits (at most 10); returns buf.
char* int_to_str(int value, char* buf, int min_digits, int plus);
int chr_dx(char c);                       // proportional width of a byte in charset 100
float str_dx(const std::string& s);       // sum of chr_dx over s
int intlim(int value, int low, int high); // value clamped to low…high

// The 2-D drawing state: fog, lighting, depth test and depth writes off; `units` texture
// units enabled (0 or 1); blend rule: 0 blend only when alpha < 0.99, 1 always blend
// without alpha test, 4…7 as OGL_2dquad. Reads GL back and changes only what differs.
void OGL_2d_state(int units, int blend, float alpha);

// Axis-aligned textured quads that share one texture, colour and blend rule, emitted as one
// batch: begin, any number of adds (window-relative to the sub-window like every primitive;
// s, t in 0…1), end.
void OGL_quad_batch_begin(int texture, int colour, float alpha, int blend);
void OGL_quad_batch_add(float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                        float t1);
void OGL_quad_batch_end();

// The glyph cell (column, row) of a byte in the Latin sheet.
int glyph_index(char c);

// Where each glyph of a call lands (lower-left corners in window pixels), as OGL_string
// places them; used by OGL_string itself and by callers that need the layout.
struct glyph_place {
    float x, y;
    int glyph;
};
void OGL_layout_string(float x, float y, const std::string& text, float width, int charset,
                       void (*emit)(const glyph_place&, void*), void* ctx);
