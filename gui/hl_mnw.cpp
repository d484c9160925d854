#include "gui/hl_mnw.h"

#include <algorithm>
#include <cmath>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/tman.h"
#include "gui/ui_state.h"
#include "hooks/hooks.h"
#include "platform/plat_system.h"
#include "platform/plat_window.h"
#include "state/stg.h"

mnw_struct mnw;
ui_struct ui;
stls_class stls;
std::vector<menu_struct> menu;

namespace {

// State of the pass loop that lives from pass to pass.
struct loop_state {
    bool first_pass = true;
    double first_time = 0.0;
    float last_fire[10] = {};
    int fm_count = 0, ui_count = 0;
    float fm_last = 0, ui_last = 0;
    float last_mx = 0, last_my = 0;
    double last_frame = 0.0;       // when the last drawn pass began (real time, not the script's)
    long long frames_at_wait = -1; // frames shown when the loop last waited for input
    bool input_seen = true;        // the last pass took input
    bool rested = false;           // this pass waited longer than the 16 ms step
};
loop_state g_loop;

// Drawing the whole window is the dearest part of a pass (in software, it takes a good part of
// a processor). While an install runs, frames come at this interval; the passes between them
// only move the transfers and the unpacking on, and wait briefly for input.
constexpr double install_frame_interval = 0.03;

constexpr float tick_periods[10] = {10, 5, 2, 1, 0.5f, 0.2f, 0.1f, 0.05f, 0.025f, 0.01f};

int* tick_member(int i) {
    int* members[10] = {&mnw.puff01, &mnw.puff02, &mnw.puff05, &mnw.puff1,  &mnw.puff2,
                        &mnw.puff5,  &mnw.puff10, &mnw.puff20, &mnw.puff40, &mnw.puff100};
    return members[i];
}

bool is_arrow_code(int code) {
    return code == 0x7E00 || code == 0x7D00 || code == 0x7B00 || code == 0x7C00 ||
           (code >= 50000 && code <= 50003);
}

bool sub_window_closable(int win) {
    return win > 0 && !(win >= 995 && win <= 998);
}

// One smoothing channel of the pass period: updated on every tenth counted pass.
void smooth_period(bool counted, int* count, float* last, float* prd, float* rat, float lo,
                   float hi) {
    if (!counted) {
        *last = mnw.real_time;
        return;
    }
    if (++*count % 10 != 0) return;
    float ratio = (mnw.real_time - *last) * 0.1f / *prd;
    ratio = std::clamp(ratio, 0.5f, 1.5f);
    *rat = ratio;
    *prd = std::clamp(*prd * std::pow(ratio, 0.25f), lo, hi);
    *last = mnw.real_time;
}

void pump_messages(bool* any) {
    plat_event ev;
    while (plat_poll_event(&ev)) {
        *any = true;
        IBM_handlewin(ev);
    }
}

// A pass between two frames of an install; false when this pass must draw (input waits, a
// frame is due, a sub-window or a list is up).
bool quiet_pass() {
    const bool installing = stg.step == step_disc_pass || stg.step == step_net_pass;
    if (!installing || g_loop.first_pass || mnw.is_modal || mnw.menu_up != -1) return false;
    const double next_frame = g_loop.last_frame + install_frame_interval;
    if (plat_time_sec() >= next_frame) return false;
    if (plat_wait_event(0)) return false;
    APP_quiet_pass(next_frame);
    plat_wait_event(1);
    return true;
}

// How long this pass may wait for input: the 16 ms step while anything moves, else until the
// next timer, so a window at rest costs next to nothing.
int wait_ms(bool had_tip) {
    rest_timers t;
    t.now = plat_time_sec();
    t.busy = g_loop.first_pass || g_loop.input_seen || mnw.now_dragging ||
             OGL_frames_shown() != g_loop.frames_at_wait;
    const double start = g_loop.first_time;
    // The tool-tip and the pointer compare real_time with the last move strictly.
    if (had_tip && mnw.real_time <= mnw.m_move_time + 1.0f)
        t.tool_tip = start + mnw.m_move_time + 1.0 + 0.001;
    if (ui.window.OS_mouse_showing && mnw.real_time <= mnw.m_move_time + 10.0f)
        t.pointer_hide = start + mnw.m_move_time + 10.0 + 0.001;
    // A modal sub-window runs no APP_update: the application needs no pass then.
    if (mnw.is_modal)
        t.app = 1e30;
    else
        t.app = hooks.next_due ? hooks.next_due() : 0.0;
    g_loop.frames_at_wait = OGL_frames_shown();
    return MACIBM_rest_wait_ms(t);
}

void draw_tool_tip() {
    const std::string& text = stls.help_message;
    float h = static_cast<float>(static_cast<int>(text.size()) / 50 * 10 + 20);
    h = std::clamp(h, 60.0f, 200.0f);
    float left = mnw.mx - 400.0f;
    left = std::max(10.0f - mnw.win_x, std::min(1014.0f - mnw.win_x - 400.0f, left));
    float bottom = mnw.my;
    bottom = std::max(10.0f - mnw.win_y, std::min(748.0f - mnw.win_y - h, bottom));
    BTN_frame2(panel_tooltip, left - 10.0f, bottom - 10.0f, 420.0f, h + 20.0f, "");
    OGL_string(45, left + 3.0f, bottom + h - 10.0f, text, 394.0f, 100);
}

} // namespace

int MACIBM_rest_wait_ms(const rest_timers& t) {
    constexpr int step_ms = 16;
    if (t.busy || t.app <= t.now) return step_ms;
    double due = std::min(t.app, t.now + rest_wait_cap_ms / 1000.0);
    if (t.tool_tip > 0) due = std::min(due, t.tool_tip);
    if (t.pointer_hide > 0) due = std::min(due, t.pointer_hide);
    const int ms = static_cast<int>(std::ceil((due - t.now) * 1000.0));
    return std::clamp(ms, 0, rest_wait_cap_ms);
}

double time_sec() {
    return plat_loop_time_sec();
}

void MACIBM_clear_menus(int sized) {
    menu.clear();
    if (sized) menu.assign(menu_slots, menu_struct{});
}

namespace {

// The keys with a special code: the code, the code with Shift, and whether the key counts as
// special for APP_handlekey (kind 1) rather than typing.
constexpr struct {
    int vk;
    int code, shifted;
    bool special;
} special_keys[] = {
    {38, 0x7E00, 50000, true},   // up
    {40, 0x7D00, 50002, true},   // down
    {37, 0x7B00, 50001, true},   // left
    {39, 0x7C00, 50003, true},   // right
    {13, 0x2400, 0x2400, false}, // Return
    {9, 0x3000, 0x3000, true},   // Tab
    {8, 29999, 29999, false},    // Backspace
    {46, 29999, 29999, false},   // Delete
    // F10 has no function-key code (Insert takes its place) and edits like Delete.
    {121, 29999, 29999, false},
    {33, 60005, 60005, true}, // Page Up
    {34, 60006, 60006, true}, // Page Down
    {16, -999, -999, false},  // Shift
    // The numeric pad's 1 to 6 and 8.
    {97, 0x5300, 0x5300, true},
    {98, 0x5400, 0x5400, true},
    {99, 0x5500, 0x5500, true},
    {100, 0x5600, 0x5600, true},
    {101, 0x5700, 0x5700, true},
    {102, 0x5800, 0x5800, true},
    {104, 0x5B00, 0x5B00, true},
};

} // namespace

key_meaning MACIBM_key_meaning(unsigned int vk, int shift, int control, int lang) {
    key_meaning k;
    const int v = static_cast<int>(vk);
    bool special = false;
    for (const auto& key : special_keys) {
        if (key.vk == v) {
            k.code = shift ? key.shifted : key.code;
            special = key.special;
        }
    }

    // Function keys F1…F9, Insert (in the place of F10), F11, F12: "2" + n, or ">" + n.
    int fn = -1;
    if (v >= 112 && v <= 120) fn = v - 112;
    if (v == 45) fn = 9;
    if (v == 122) fn = 10;
    if (v == 123) fn = 11;
    if (fn >= 0) k.fkey = (shift ? '>' : '2') + fn;

    int c = v;
    if (v >= 'A' && v <= 'Z') {
        c = shift ? v : v + 32;
    } else if (v >= '0' && v <= '9') {
        if (lang == 1 && v == '6')
            c = shift ? '_' : '-';
        else if (shift)
            c = ")!@#$%^&*("[v - '0'];
    } else if (v >= 96 && v <= 105) {
        c = '0' + (v - 96); // the numeric pad types its digits
    } else {
        struct punct {
            int vk;
            char plain, shifted;
        };
        static constexpr punct table[] = {
            {189, '-', '_'}, {187, '=', '+'},  {219, '[', '{'},  {221, ']', '}'},
            {186, ';', ':'}, {188, ',', '<'},  {190, '.', '>'},  {191, '/', '?'},
            {192, '`', '~'}, {220, '\\', '|'}, {222, '\'', '"'},
        };
        for (const punct& p : table)
            if (p.vk == v) c = shift ? p.shifted : p.plain;
    }
    k.character = c;
    k.kind = special ? 1 : (control ? 2 : 0);
    return k;
}

void MACIBM_handlekey(unsigned int vk) {
    const key_meaning k =
        MACIBM_key_meaning(vk, plat_key_is_down(16), plat_key_is_down(17), mnw.lang);
    const bool is_return = k.code == 0x2400;
    if (is_return) ui.input.return_hit = 1;
    if (is_arrow_code(k.code) || k.code == 0x3000) mnw.entry_field = -1;

    if (k.fkey) {
        APP_handlekey(3, k.fkey);
        return;
    }
    if (is_return && mnw.top_win > 0) {
        MACIBM_handleclick(1);
        return;
    }
    mnw.key_pressed = k.character;
    if (mnw.top_win != 998 && mnw.entry_field < 0)
        APP_handlekey(k.kind, k.kind == 1 ? k.code : k.character);

    // Typed text: only Backspace and Delete edit it here. The characters come with the text
    // message that follows the key, made by the user's keyboard layout.
    if (k.code == 29999 && !ui.input.stl_input.empty()) ui.input.stl_input.pop_back();
}

void MACIBM_handletext(const std::string& text) {
    // Only what the interface font draws: control characters and non-ASCII type nothing.
    for (char c : text)
        if (c >= 32 && c <= 126) ui.input.stl_input += c;
}

int MACIBM_handleclick(int force_close) {
    if (mnw.menu_up == popup_menu_slot && !menu.empty()) {
        const menu_struct& list = menu[popup_menu_slot];
        for (size_t i = 0; i < list.item.size(); ++i) {
            const item_struct& it = list.item[i];
            if (mnw.mx >= it.itemx1 && mnw.mx <= it.itemx2 && mnw.my >= it.itemy1 &&
                mnw.my <= it.itemy2) {
                ui.popup.popup_menu_select = static_cast<int>(i);
                ui.popup.select_popup_code = ui.popup.active_popup_code;
                break;
            }
        }
        // The press belongs to the list, chosen or not: no widget behind it sees it.
        ui.popup.active_popup_code = 0;
        mnw.menu_up = -1;
        mnw.mouse_clicked = 0;
        return 1;
    }
    if (!sub_window_closable(mnw.top_win)) return 0;
    const bool top = mnw.my >= mnw.win_dy - 20 && mnw.my <= mnw.win_dy;
    const bool corner = top && ((mnw.mx >= 0 && mnw.mx <= 25) ||
                                (mnw.mx >= mnw.win_dx - 25 && mnw.mx <= mnw.win_dx));
    if (!corner && !force_close) return 0;
    if (plat_window_exists()) {
        BTN_zap_boxes(1);
        OGL_sbuf();
    }
    MACIBM_startwind(0, "MACIBM_handleclick, close the window");
    return 1;
}

void IBM_handlewin(const plat_event& ev) {
    switch (ev.type) {
    case plat_msg::create:
        ui.window.have_created_ibm_win = 1;
        break;
    case plat_msg::paint:
        // The system lost the window's pixels: the next frame is drawn even if unchanged.
        OGL_invalidate();
        if (!mnw.paused) {
            // A repaint (a box or the browser closed over the window) redraws the same
            // sub-window: the field being edited and its text stay.
            const int field = mnw.entry_field;
            const std::string typed = ui.input.stl_input;
            MACIBM_startwind(mnw.top_win, "from update event");
            mnw.entry_field = field;
            ui.input.stl_input = typed;
        }
        break;
    case plat_msg::close:
        core.app_done = 1;
        break;
    case plat_msg::key_down:
        MACIBM_handlekey(static_cast<unsigned>(ev.vk));
        mnw.key_hit = 1;
        mnw.any_key_is_down = 1;
        break;
    case plat_msg::text:
        MACIBM_handletext(ev.text);
        break;
    case plat_msg::key_up:
        mnw.any_key_is_down = 0;
        break;
    case plat_msg::mouse_move:
    case plat_msg::button_down:
        mnw.mx = static_cast<float>(ev.x) / mnw.xy_scale_now - mnw.win_x;
        mnw.my = static_cast<float>(mnw.y_res_now - ev.y) / mnw.xy_scale_now - mnw.win_y;
        if (ev.type == plat_msg::button_down) {
            mnw.mouse_clicked = 1;
            MACIBM_handleclick(0);
        }
        break;
    case plat_msg::button_up:
        mnw.mouse_lifted = 1;
        break;
    case plat_msg::wheel:
        mnw.mouse_wheel += ev.delta / 120;
        break;
    }
}

void MACIBM_startwind(int win, const std::string&) {
    if (mnw.xy_scale_now <= 0) mnw.xy_scale_now = 1.0f;
    if (plat_window_exists()) OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f);
    ui.input.stl_input.clear();
    mnw.win_dx = static_cast<float>(mnw.x_res_now) / mnw.xy_scale_now;
    mnw.win_dy = static_cast<float>(mnw.y_res_now) / mnw.xy_scale_now;
    mnw.is_modal = 0;
    if (win != 997 && win != 998) io.paths.wrk_path.clear();
    auto modal = [](const std::string& title, float dx, float dy) {
        stls.win_name = title;
        mnw.win_dx = dx;
        mnw.win_dy = dy;
        mnw.is_modal = 1;
    };
    switch (win) {
    case 1:
        modal("EULA", 500, 300);
        break;
    case 2:
        modal("Prefs", 500, 380);
        break;
    case 994:
        modal(stls.text[612], 500, 300);
        break;
    case 995:
        modal(stls.text[600], 400, 230);
        break;
    case 996:
        modal(stls.text[601], 700, 146);
        break;
    case 997:
    case 998:
        modal(stls.text[613], 341, 484);
        break;
    default:
        break;
    }
    mnw.entry_field = -1;
    mnw.menu_up = -1;
    ui.popup.active_popup_code = 0;
    mnw.top_win = win;
    const float s = mnw.xy_scale_now;
    mnw.win_x = std::round((static_cast<float>(mnw.x_res_now) - mnw.win_dx * s) / 2.0f) / s;
    mnw.win_y =
        std::max(0.0f, std::round((static_cast<float>(mnw.y_res_now) - mnw.win_dy * s) / 2.0f) / s);
    mnw.now_dragging = 0;
    mnw.mouse_clicked = 0;
    mnw.mouse_wheel = 0;
}

// One pass. Per-pass flags are cleared at the top, so a press pumped here is seen by exactly
// one APP_update (this pass) and by the widgets of a modal loop that draws after this pass.
void MACIBM_event_proc() {
    if (quiet_pass()) return;
    g_loop.last_frame = plat_time_sec();
    // Ticks, against the clock of the previous pass.
    for (int i = 0; i < 10; ++i) {
        int* tick = tick_member(i);
        *tick = 0;
        if (mnw.real_time > g_loop.last_fire[i] + tick_periods[i]) {
            *tick = 1;
            g_loop.last_fire[i] = mnw.real_time;
        }
    }
    // Per-pass flags.
    ui.input.return_hit = 0;
    mnw.mouse_clicked = 0;
    mnw.mouse_lifted = 0;
    mnw.key_hit = 0;
    // A tool-tip asked for since the last pass: its delay is one of the timers the wait keeps.
    const bool had_tip = !stls.help_message.empty();
    stls.help_message.clear();
    if (mnw.top_win == -1) mnw.top_win = 0;
    // The first pass opens the sub-window chosen before the loop started, and starts the clock.
    if (g_loop.first_pass) {
        MACIBM_startwind(mnw.top_win, "first window-set as we start event-handling");
        g_loop.first_time = time_sec();
        ui.window.win_started = 1;
    }
    // Messages; with none waiting, wait briefly for input, unless an install pass runs: its
    // transfers and unpacking are polled once a pass, and the window must stay quick.
    plat_next_pass();
    bool any = false;
    pump_messages(&any);
    const bool installing = stg.step == step_disc_pass || stg.step == step_net_pass;
    g_loop.rested = false;
    if (!any) {
        const int ms = stg.use_max_cpu || installing ? 0 : wait_ms(had_tip);
        const double before = plat_time_sec();
        plat_wait_event(ms);
        g_loop.rested = ms > 16 && plat_time_sec() - before > 0.02;
        pump_messages(&any);
    }
    g_loop.input_seen = any;
    // Which screen the pointer is over, and the clock of this pass.
    mnw.mouse_win01 = mnw.mx > 1024 ? 1 : 0;
    mnw.real_time = static_cast<float>(time_sec() - g_loop.first_time);
    // Pass-period smoothing. A pass after a wait at rest starts both channels' ten-pass
    // windows afresh: the period they keep is that of a moving loop.
    if (g_loop.rested) {
        g_loop.fm_count = g_loop.ui_count = 0;
        g_loop.fm_last = g_loop.ui_last = mnw.real_time;
    } else {
        smooth_period(mnw.top_win == 0, &g_loop.fm_count, &g_loop.fm_last, &mnw.prd_FM,
                      &mnw.rt_rat_FM, 0.0010001f, 1.0f / 15.0f);
        smooth_period(!(mnw.top_win >= 995 && mnw.top_win <= 998), &g_loop.ui_count,
                      &g_loop.ui_last, &mnw.prd_UI, &mnw.rt_rat_UI, 0.0001f, 0.1f);
    }
    // Mouse timing, against the previous press.
    mnw.delay_dragging = mnw.now_dragging && mnw.real_time > mnw.m_down_time + 0.25f;
    mnw.mouse_double_clicked = mnw.mouse_clicked && mnw.real_time < mnw.m_down_time + 0.25f;
    mnw.mouse_did_click = mnw.mouse_lifted && mnw.real_time < mnw.m_down_time + 0.25f;
    if (mnw.mouse_clicked) {
        mnw.now_dragging = 1;
        mnw.m_move_time = mnw.m_down_time = mnw.real_time;
        mnw.entry_field = -1;
    }
    if (mnw.mouse_lifted) mnw.now_dragging = mnw.delay_dragging = 0;
    if (std::fabs(mnw.mx - g_loop.last_mx) > 0.5f || std::fabs(mnw.my - g_loop.last_my) > 0.5f)
        mnw.m_move_time = mnw.real_time;
    g_loop.last_mx = mnw.mx;
    g_loop.last_my = mnw.my;
    // The pulsing colours of blinking highlights.
    const float p = 0.7f + 0.3f * std::sin(15.0f * mnw.real_time);
    OGL_assigncolor(74, p, p, p);
    OGL_assigncolor(75, p, 0.2f * p, 0.2f * p);
    OGL_assigncolor(76, p, p, 0.2f * p);
    OGL_assigncolor(77, 0.2f * p, p, 0.2f * p);
    mnw.pulse_alpha = p;
    // The ordinary pointer, unless this pass hides it below.
    mnw.cursor_type = 0;
    // The application draws its screen and advances its work, unless a modal loop owns the pass.
    if (!mnw.is_modal) {
        APP_update();
        mnw.first_miss_cycle = 0;
    }
    g_loop.first_pass = false;
    // The open drop-down list, on top of the screen.
    if (mnw.menu_up == popup_menu_slot) BTN_draw_popup();
    // Tool-tip.
    if (!stls.help_message.empty() && mnw.real_time > mnw.m_move_time + 1.0f) draw_tool_tip();
    // Pointer hiding.
    if (mnw.real_time > mnw.m_move_time + 10.0f) mnw.cursor_type = 1;
    if (mnw.cursor_type == 1 && ui.window.OS_mouse_showing) {
        plat_show_pointer(false);
        ui.window.OS_mouse_showing = 0;
    } else if (mnw.cursor_type == 0 && !ui.window.OS_mouse_showing) {
        plat_show_pointer(true);
        ui.window.OS_mouse_showing = 1;
    }
    // Show the frame, then let the texture manager finish and restart its background loads.
    OGL_sbuf();
    if (tman.load_scenery_async_finish(0)) tman.load_scenery_async_start();
}

void MACIBM_restart_loop() {
    g_loop = loop_state{};
}
