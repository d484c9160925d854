// The state of the user interface beside the designed records (mnw, stls, menu, tman): the
// window's start-up, the input mnw does not hold, the drop-down list, what the GL driver
// offers, the drawing state and the decode buffers.
#pragma once

#include <string>
#include <vector>

#include "gui/HLCamera.h" // xcam_class
#include "gui/HL_GRAPH.h" // col_count
#include "gui/hl_init.h"  // gl_found_struct
#include "gui/tman.h"     // active_texture_fn

struct ui_struct {
    // The window.
    struct {
        int have_created_ibm_win = 0; // set by the window procedure on creation
        int win_started = 0;          // 0 until the first pass showed its sub-window
        int OS_mouse_showing = 1;     // whether the system pointer is shown
    } window;
    // Input of this pass beside mnw's.
    struct {
        int return_hit = 0;    // Return this pass; cleared by whoever consumes it
        std::string stl_input; // characters typed since MACIBM_startwind
    } input;
    // The drop-down list: the list whose menu is open, the list with a choice waiting, and
    // the chosen entry. A list's identity is round(y * 1024 + x) of its position.
    struct {
        int active_popup_code = 0;
        int select_popup_code = 0;
        int popup_menu_select = 0;
    } popup;
    // What the GL driver offers, found at start-up.
    struct {
        gl_found_struct found;
        // Entry point for texture units beyond the first; null when the driver has no
        // multitexture.
        active_texture_fn active_texture = nullptr;
    } gl;
    // The drawing state.
    struct {
        // The colour table: entry → red, green, blue in 0…1. Primitives take an entry, not a
        // colour.
        float col_rgb[col_count][3] = {};
        xcam_class xcam; // the projection and model-view matrices GL is given
    } draw;
    // Decode buffers. Built-in images are placed in scratch_array (RGBA, rows as GL uploads
    // them) with their size in scratch_dx × scratch_dy before load_texture is called on them.
    struct {
        std::vector<unsigned char> scratch_array;
        int scratch_dx = 0, scratch_dy = 0;
        std::vector<unsigned char> scratch_array_temp;
    } tex;
};
extern ui_struct ui;
