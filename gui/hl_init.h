// Start-up and shut-down of the window and its GL context: the display-mode rules, the
// OpenGL situation written to the log, the built-in images, the start-up panel, and the
// language-dependent art.
#pragma once

#include <string>

// What the driver offers, found at start-up.
struct gl_found_struct {
    int opengl_12 = 0, opengl_13 = 0;
    int clamp_SGI = 0, clamp_ARB = 0, mul_tex = 0, env_add = 0, dis_fog = 0;
    int comp_ARB = 0, comp_S3 = 0, comb_ARB = 0, vbo = 0, var = 0;
    int vshader = 0, fshader = 0, genmini = 0, aniso = 0, fsaa = 0;
    int tex_units = 1;
    float max_aniso = 1.0f;
    int max_tex_size = 0;
    int pbuffer_avail = 0;
};

struct hooks_struct;

// The window's part of the hooks, which only this layer can give: the GL alert, closing the
// window at the shut-down, and the display lost (a line in the log, the shut-down without the
// window). The caller hands them over (hooks_set) before MACIBM_init.
void MACIBM_window_hooks(hooks_struct* h);

// Creates everything; a failed context ends the program through the fatal alert.
void MACIBM_init();
// go 1: switches to the requested mode when needed; go 0: restores the start-up mode.
void MACIBM_setres(int go);
// Window `win` (0 only) with its GL context; 1 on success, 0 on any failure.
int MACIBM_make_context(int win);
void MACIBM_nuke_context(int win);
// One frame of the start-up panel; fraction null: advances by 1/100 per call.
void MACIBM_show_init(const std::string& message, const float* fraction);
// Loads the Korean glyph sheet (texture 333) when the language is Korean.
void MACIBM_setupforlang();
// Opens a web page in the system's browser; the result is ignored.
void go_to_URL(const std::string& url);

// The host named in the program's messages (the maker's web site).
const char* maker_web_host();
