// The event loop and its input record: one pass pumps the window messages into `mnw`,
// keeps the clock and the periodic ticks, calls the application's APP_update and ends with
// the tool-tip and the buffer swap. Logical sub-windows, clicks and keys are handled here.
#pragma once

#include <string>
#include <vector>

#include "platform/plat_window.h"

// The shared input and window record. Positions are window pixels, y upward.
struct mnw_struct {
    int sec_mon_inuse = 0, sec_mon_inited = 0; // a second window: never in the installer
    int alias_req = 0, alias_act = 0;          // multisample level asked for / obtained
    int current_con = 0;                       // window whose buffers OGL_sbuf swaps
    void* window[2] = {};
    void* context[2] = {};
    void* dc[2] = {};
    int top_win = -1; // current logical sub-window; -1 before the first MACIBM_startwind
    int menu_up = -1; // open menu, -1 for none
    int is_modal = 0; // a modal sub-window is up: the loop does not call APP_update
    float win_x = 0, win_y = 0, win_dx = 0, win_dy = 0; // current sub-window
    int cursor_type = 0; // 0 show the pointer, 1 hide it; reset every pass
    int x_res_now = 0, y_res_now = 0, col_res_now = 0;
    int set_res = 0; // 1: always switch the display mode at start
    int tex_res = 0;
    int x_res_req = 0, y_res_req = 0, col_res_req = 0;
    float x_ctr = 0, y_ctr = 0, extra_sx = 0, extra_ty = 0;
    float x1_pix = 0, y1_pix = 0, x2_pix = 0, y2_pix = 0;
    float xy_scale_coc = 0, xy_scale_now = 0;
    float mx = 0, my = 0;         // pointer, relative to the current sub-window's origin
    int mouse_clicked = 0;        // a button went down this pass
    int mouse_did_click = 0;      // a button came up within 0.25 s of its press, this pass
    int mouse_double_clicked = 0; // a press within 0.25 s of the previous press
    int mouse_lifted = 0;         // a button came up this pass
    int now_dragging = 0;         // a button is held
    int delay_dragging = 0;       // held for more than 0.25 s
    int mouse_wheel = 0;          // wheel notches
    int mouse_win01 = 0;          // pointer right of the 1024-wide design area
    int key_hit = 0;              // a key went down this pass
    int key_pressed = 0;          // character of the last key
    float m_move_time = 0, m_down_time = 0;
    int any_key_is_down = 0;
    int lang = 0; // 0 English, 1 French, 2 German, 3 Italian, 4 Spanish, 5 Portuguese, 6 Korean
    int paused = 0;
    int track_cpu = 0;
    int entry_field = -1;               // text field being edited, -1 for none
    float prd_FM = 0, prd_UI = 0;       // smoothed pass period (s)
    float rt_rat_FM = 0, rt_rat_UI = 0; // measured / assumed period, 0.5…1.5
    float real_time = 0;                // seconds since the first pass
    int first_miss_cycle = 0;           // 1 until the first APP_update has run
    float pulse_alpha = 0;
    int puff01 = 0, puff02 = 0, puff05 = 0, puff1 = 0, puff2 = 0;
    int puff5 = 0, puff10 = 0, puff20 = 0, puff40 = 0, puff100 = 0;
};

extern mnw_struct mnw;

constexpr int stls_count = 1500;
struct stls_class {
    std::string win_name;         // title of the current sub-window
    std::string text[stls_count]; // the interface's numbered strings
    std::string help_message;     // tool-tip of this pass
};
extern stls_class stls;

struct item_struct {
    std::string item_name;
    int item_code = 0;
    int is_korean = 0;
    short itemx1 = -1, itemy1 = -1, itemx2 = -1, itemy2 = -1;
};
struct menu_struct {
    std::string menu_name;
    int menu_prnt = -1;
    short menux1 = -1, menuy1 = -1, menux2 = -1, menuy2 = -1;
    std::vector<item_struct> item;
};
constexpr int menu_slots = 1520;
constexpr int popup_menu_slot = menu_slots - 1; // the drop-down list's menu
extern std::vector<menu_struct> menu;

// sized: 1 gives 1520 empty slots (empty name, parent -1, rectangle -1).
void MACIBM_clear_menus(int sized);

// One pass of the event loop.
void MACIBM_event_proc();
// Makes the next pass count as the first again (clock, ticks and smoothing start afresh).
void MACIBM_restart_loop();

// The window procedure: handles one message of the platform layer.
void IBM_handlewin(const plat_event& ev);

// Makes `win` the current logical sub-window (0 main screen; 1 EULA; 2 preferences; 994;
// 995 alert; 996; 997/998 folder chooser); `reason` only tags the call.
void MACIBM_startwind(int win, const std::string& reason);

// Reacts to a press: closes a closable sub-window at its corner areas (or at once with
// force_close), picks an entry of the open drop-down list. 1 when the press was consumed.
int MACIBM_handleclick(int force_close);

// Translates one key-down (Windows virtual-key number) and passes it on. Backspace edits
// ui.input.stl_input; the characters a key types arrive apart, through MACIBM_handletext.
void MACIBM_handlekey(unsigned int vk);
// Adds typed text (UTF-8, as the keyboard layout made it) to ui.input.stl_input; only printable
// ASCII, the characters the interface font draws.
void MACIBM_handletext(const std::string& text);

// What one key-down means, worked out without touching any state.
struct key_meaning {
    int code = -9999;  // special code (arrows 0x7E00…, Return 0x2400, …), -9999 for none
    int character = 0; // character after the keyboard mapping
    int kind = 0;      // for APP_handlekey: 1 special keys, 2 with Control, 0 otherwise
    int fkey = 0;      // function keys: the character passed with kind 3, 0 otherwise
};
key_meaning MACIBM_key_meaning(unsigned int vk, int shift, int control, int lang);

// What decides how long a pass may wait for input (times on the plat_time_sec clock).
struct rest_timers {
    double now = 0.0;
    // Something moved since the last wait: a frame was shown, input came, a button is held.
    // The loop then keeps to its 16 ms step, as any animation needs.
    bool busy = true;
    double tool_tip = 0.0;     // a tool-tip falls due then; 0 none
    double pointer_hide = 0.0; // the pointer is hidden then; 0 none
    double app = 0.0;          // the application's next need; 0 or less at once
};
// The longest a pass at rest waits before it runs anyway.
constexpr int rest_wait_cap_ms = 250;
// Milliseconds the next wait for input may last: 16 while busy or when the application needs
// a pass at once, else until the first timer that falls due, at most rest_wait_cap_ms.
int MACIBM_rest_wait_ms(const rest_timers& t);

// Seconds on the event loop's clock (the script's clock under the input seam).
double time_sec();

// Hooks the application provides.
void APP_update();
// A pass while an install runs in which nothing is drawn: only the work moves on, until
// `next_frame` (plat_time_sec clock) at most.
void APP_quiet_pass(double next_frame);
void APP_handlekey(int kind, int code);
void APP_handlemenu(int item);
