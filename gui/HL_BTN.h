// Immediate-mode widgets: each call lays out, tests the input record, draws and returns
// what happened in this pass. Frames and panels are cut from the interface image.
#pragma once

#include <string>

#include "gui/hl_mnw.h"

// Drop-down list state: the list whose menu is open, the list with a choice waiting, and
// the chosen entry. A list's identity is round(y * 1024 + x) of its position.
extern int active_popup_code;
extern int select_popup_code;
extern int popup_menu_select;

// ---- Hit tests (no GL) ------------------------------------------------------------------

// The pointer of `m` inside x1…x2, y1…y2 (edges included).
bool btn_inside(const mnw_struct& m, float x1, float y1, float x2, float y2);
// A press inside the rectangle this pass, with no menu open.
bool btn_pressed(const mnw_struct& m, float x1, float y1, float x2, float y2);

// Splits a label at its last "|" and last "{" into left, right and help parts.
void label0to12h(const std::string& label, std::string* left, std::string* right,
                 std::string* help);
// The split point BTN_util_draw_label uses for a long label: index of the space, "-" or "/"
// nearest the middle (first wins a tie), or -1 for none.
int btn_label_split(const std::string& text);

// ---- Widgets ----------------------------------------------------------------------------

int BTN_action(float x, float y, float width, int pressed, int style, const std::string& label);
int BTN_bool(float x, float y, int* value, const std::string& label, int radio);
int BTN_is_int(float x, float y, int* value, int choice, const std::string& label);
int BTN_textlist(float x, float y, int* selection, const std::string& items,
                 const std::string& label);
int BTN_flt_range(float x, float y, float* value, int digits, int decimals, float min, float max,
                  const std::string& label);
int BTN_int_range(float x, float y, int* value, int digits, float min, float max,
                  const std::string& label);
int BTN_enterstring(float x, float y, std::string* text, int max_chars, int field_id,
                    const std::string& label);
void BTN_frame1(int style, float x, float y, float width, int colour);
void BTN_frame2(int style, float x, float y, float dx, float dy, const std::string& title);
void BTN_fillwin(int close_boxes, int inner);
void BTN_subwin(float title_dy, int style, float x, float y, float dx, float dy,
                const std::string& title, float* next_x, float* next_y);
int BTN_zap_boxes(int pressed_look);
void BTN_util_draw_label(float x, float y, int align, const std::string& text, int highlight);
void BTN_util_draw_boxed_button(float x, float y, float width, float offset, int cells);
void BTN_util_element(float x1, float y1, float x2, float y2, float tex_x, float tex_y, int hilite);

// Draws the open drop-down list (menu slot 1519); called by the event loop.
void BTN_draw_popup();
