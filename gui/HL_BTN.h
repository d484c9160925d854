// Immediate-mode widgets: each call lays out, tests the input record, draws and returns
// what happened in this pass. Frames and panels are cut from the interface image.
#pragma once

#include <string>

#include "gui/hl_mnw.h"

// ---- Hit tests (no GL) ------------------------------------------------------------------

// The pointer of `m` inside x1…x2, y1…y2 (edges included).
bool pointer_in_rect(const mnw_struct& m, float x1, float y1, float x2, float y2);
// A press inside the rectangle this pass, with no menu open.
bool press_in_rect(const mnw_struct& m, float x1, float y1, float x2, float y2);

// Splits a label at its last "|" and last "{" into left, right and help parts.
void label0to12h(const std::string& label, std::string* left, std::string* right,
                 std::string* help);
// The split point BTN_util_draw_label uses for a long label: index of the space, "-" or "/"
// nearest the middle (first wins a tie), or -1 for none.
int btn_label_split(const std::string& text);

// ---- Widgets ----------------------------------------------------------------------------
// Positions are in pixels of the current sub-window, y upward. A label is "left|right{xhelp":
// the left part before the control, the right part after it, the help (after "{" and one
// skipped character) the tool-tip while the pointer is over the control.

// How a push button answers a press.
enum btn_look : int {
    btn_no_flash = 0,  // no pressed look
    btn_flash = 1,     // the usual button: the pressed look shows at once
    btn_flash_lit = 2, // as btn_flash, and the label of a button drawn down is lit
};

// Push button centred at (x, y); width <= 0 fits the label. pressed: drawn down (the chosen
// one of a group). 1 when clicked.
int BTN_action(float x, float y, float width, int pressed, btn_look style,
               const std::string& label);
// Check box (radio 0) or radio item (radio 1) at (x, y); a press flips *value between 0 and
// 1. 1 when flipped.
int BTN_bool(float x, float y, int* value, const std::string& label, int radio);
// Radio item marked while *value == choice; a press sets *value = choice. 1 when chosen.
int BTN_is_int(float x, float y, int* value, int choice, const std::string& label);
// Drop-down list of `items` separated by "-"; *selection is clamped to the entries. 1 in the
// pass that copies a new choice into *selection.
int BTN_textlist(float x, float y, int* selection, const std::string& items,
                 const std::string& label);
// Number field of `digits` cells from x; a press on a cell at or above y + 3 adds that
// digit's unit, below it subtracts it. *value is kept within min…max at `decimals` places.
// 1 on a press.
int BTN_flt_range(float x, float y, float* value, int digits, int decimals, float min, float max,
                  const std::string& label);
// BTN_flt_range on a whole number.
int BTN_int_range(float x, float y, int* value, int digits, float min, float max,
                  const std::string& label);
// Text field of `max_chars` cells from x; a press makes it the field being edited
// (entry_field = field_id) and empties *text, which then follows the typed text. The caller
// keeps the length. 1 in the pass it becomes active.
int BTN_enterstring(float x, float y, std::string* text, int max_chars, int field_id,
                    const std::string& label);
// The bars of BTN_frame1 the installer draws; 0, 7, 8 and 11 are styles of the image too.
enum bar_style : int {
    bar_title = 1,       // across a sub-window under its title
    bar_button = 2,      // a push button
    bar_button_down = 3, // a push button drawn down
    bar_track = 4,       // a progress bar's track
    bar_fill = 5,        // a progress bar's filled part
    bar_field = 9,       // a text field, a number field's digit box
    bar_list = 10,       // a drop-down list
};

// The panels of BTN_frame2 the installer draws; 17 and 18 are styles of the image too.
enum panel_style : int {
    panel_closable = 11, // a sub-window with close boxes
    panel_window = 12,   // a sub-window
    panel_inner = 13,    // a panel inside a sub-window
    panel_tooltip = 14,  // the tool-tip
    panel_box = 15,      // the start-up panel and the progress box
    panel_element = 16,  // a menu entry, the folder list
    panel_flat = 19,     // the main screen's boxes, from the installer sheet
};

// Horizontal bar of a style (a bar_style, or 0, 7, 8, 11; others are fatal) centred at (x, y),
// width made even, tinted by colour-table entry `colour` (0: the image's own colours).
void BTN_frame1(int style, float x, float y, float width, int colour);
// Panel of a style (11–19; others are fatal) around the rectangle from (x, y), dx × dy, grown
// by the style's margins; the title (may be empty) along its top.
void BTN_frame2(int style, float x, float y, float dx, float dy, const std::string& title);
// The current sub-window's frame, with close boxes when close_boxes != 0. inner: fillwin_bar,
// fillwin_nothing, or the BTN_frame2 style of a panel inside.
constexpr int fillwin_bar = 1;      // a bar under the title
constexpr int fillwin_nothing = 20; // nothing inside
void BTN_fillwin(int close_boxes, int inner);
// Panel inside the sub-window: negative x, y become 10, negative dx, dy fill the rest (less
// title_dy). next_x, next_y (optional) receive the place beside and above it for the next.
void BTN_subwin(float title_dy, int style, float x, float y, float dx, float dy,
                const std::string& title, float* next_x, float* next_y);
// The two corner close boxes, drawn down when pressed_look != 0. 1 when one is pressed.
int BTN_zap_boxes(int pressed_look);
// Label text at (x, y): align 0 ends each line at x, 1 and 2 start at x. With align 0 or 2 a
// text over 12 characters takes two lines, unless it starts with "-" (which is not drawn).
// highlight: the pulsing red.
void BTN_util_draw_label(float x, float y, int align, const std::string& text, int highlight);
// The digit box of a number field: a bar centred at (x, y) with an up and a down arrow per
// cell, the cells shifted right by `offset`.
void BTN_util_draw_boxed_button(float x, float y, float width, float offset, int cells);
// One menu element: a small panel over x1…x2, y1…y2, lit when hilite != 0. The texel
// position is not used.
void BTN_util_element(float x1, float y1, float x2, float y2, float tex_x, float tex_y, int hilite);

// Draws the open drop-down list (menu slot 1519); called by the event loop.
void BTN_draw_popup();
