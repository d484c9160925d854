/*
 * Draws the installer's sub-screens and sprites from one texture sheet: the licence prompt, the
 * preferences, the world-scenery map and the comparison progress bar. interface_rect is the common
 * button: it tints a sprite, shifts to a highlighted copy under the pointer and reports a click.
 * handle_EULA and handle_prefs open a sub-window and loop, drawing and calling MACIBM_event_proc,
 * until mnw.top_win changes. handle_earth instead draws one frame per call and, after any change,
 * has update_wrl_files recompute option row 1's sizes. All of them share stg, ins_optn, drv and
 * mnw.
 */
#include "installer/sub_wins.h"

#include <algorithm>
#include <cmath>

#include "driver/driver_state.h"
#include "driver/progress_text.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_mnw.h"
#include "gui/tman.h" // tex_ref_installer, tex_ref_background
#include "manifest/file_selection.h"
#include "manifest/sim_info.h"
#include "net/http.h"
#include "state/stg.h"

// The four paragraphs handle_EULA draws, one per entry of its ys table; both sizes must stay
// equal.
const char* const licence_lines[4] = {
    "Corvale is licensed to you, not sold. You may install it on the computers you use and "
    "keep copies of it for your own use.",
    "You may not sell, rent or pass on Corvale or its files, in whole or in part, without "
    "written permission from Tesslar.",
    "Corvale is a simulation for entertainment and training at home; it is not approved for "
    "real-world flight planning or navigation.",
    "Tesslar provides Corvale as it is, without warranty, as far as the law allows. Press "
    "Accept to agree and install, or Decline to stop.",
};

namespace {

// Lives across calls, so what the user typed is still there when the preferences are opened again.
std::string ProxyPort_str; // the proxy-port field's text

// Colour entries this screen borrows for the sprite tints.
constexpr int tint_green = 96;
constexpr int tint_red = 97;

// Lets the field take the remembered port only on the first opening; later openings keep the typed
// text.
bool g_prefs_opened = false;

void sheet_quad(float x, float y, float w, float h, float tx, float ty, float tw, float th,
                int colour, float alpha, int blend) {
    // The sheet's pixel positions become texture coordinates by dividing by 1024: a sprite at x
    // 832 starts at 0.8125.
    constexpr float s = 1.0f / 1024.0f;
    OGL_2dquad(tex_ref_installer, colour, alpha, x, y, tx * s, ty * s, x, y + h, tx * s,
               (ty + th) * s, x + w, y + h, (tx + tw) * s, (ty + th) * s, x + w, y, (tx + tw) * s,
               ty * s, 1, blend);
}

} // namespace

// Tint 1 is light green, 2 light red, anything else the untinted colour 0. While hovered and
// hilite is set, the sprite is taken h+1 pixels higher on the sheet, and 2·(h+1) higher while
// dragging. For h 22 at tex_y 166 that is 143 hovered and 120 dragging. Returns 1 only in a frame
// where a click lands inside.
int interface_rect(float x, float y, float tex_x, float tex_y, float w, float h, int hilite,
                   int tint) {
    int colour = 0;
    if (tint == 1) {
        OGL_assigncolor(tint_green, 0.8f, 1.0f, 0.8f);
        colour = tint_green;
    } else if (tint == 2) {
        OGL_assigncolor(tint_red, 1.0f, 0.8f, 0.8f);
        colour = tint_red;
    }
    const bool inside = pointer_in_rect(mnw, x, y, x + w, y + h);
    float ty = tex_y;
    if (hilite && inside) ty = mnw.now_dragging ? tex_y - 2.0f * (h + 1.0f) : tex_y - (h + 1.0f);
    sheet_quad(x, y, w, h, tex_x, ty, w, h, colour, 1.0f, 5);
    return mnw.mouse_clicked && inside ? 1 : 0;
}

// Icons sit eight to a row in 64-pixel cells starting at sheet y 66: icon 10 is at x 128, y 130.
void interface_icon(float x, float y, int n) {
    interface_rect(x, y, static_cast<float>((n % 8) * 64), static_cast<float>((n / 8) * 64 + 66),
                   64, 64, 0, 0);
}

int handle_EULA() {
    // An earlier acceptance skips the prompt.
    if (drv.launch.agreed == 1) return 1;
    MACIBM_startwind(1, "handle_EULA");
    // Ends when either button closes the sub-window or something else changes the top window; in
    // the latter case agreed keeps its previous value.
    while (mnw.top_win == 1) {
        OGL_plot_back_col();
        BTN_fillwin(1, fillwin_nothing);
        float nx = 0, ny = 0;
        BTN_subwin(20, panel_inner, -1, -1, -1, -1, "", &nx, &ny);
        // Heights of the four paragraphs, top to bottom; the last stands further down.
        const float ys[4] = {250, 230, 210, 180};
        for (int i = 0; i < 4; ++i)
            OGL_string(col_text, 20, ys[i], licence_lines[i], 400, 100);
        // Decline button.
        if (interface_rect(300, 10, 832, 166, 85, 22, 1, 1)) {
            drv.launch.agreed = 0;
            MACIBM_startwind(0, "from handle_EULA, declined");
            break;
        }
        // Accept button.
        if (interface_rect(400, 10, 918, 166, 59, 22, 1, 1)) {
            drv.launch.agreed = 1;
            MACIBM_startwind(0, "from handle_EULA, accepted");
            break;
        }
        MACIBM_event_proc();
    }
    return drv.launch.agreed;
}

// Gives -1 unless the text is an optional sign followed by 1 to 9 digits, which keeps std::stoi
// within int range. "8080" gives 8080, "-5" gives -5, and "+", "" or "80a" give -1.
int proxy_port_value(const std::string& text) {
    size_t k = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) k = 1;
    const size_t digits = text.size() - k;
    if (digits < 1 || digits > 9) return -1;
    for (size_t i = k; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return -1;
    return std::stoi(text);
}

void handle_prefs() {
    if (!g_prefs_opened) {
        // The field starts with the port the preferences remembered.
        if (http.ProxyPort > 0) ProxyPort_str = std::to_string(http.ProxyPort);
        g_prefs_opened = true;
    }
    MACIBM_startwind(2, "from handle_prefs");
    while (mnw.top_win == 2) {
        OGL_plot_back_col();
        BTN_fillwin(1, fillwin_nothing);
        float nx = 0, ny = 0;
        BTN_subwin(20, panel_inner, -1, -1, -1, 70,
                   "Proxy (if you are behind a firewall with a Proxy)", &nx, &ny);
        BTN_subwin(20, panel_inner, -1, ny, -1, -1, "General Preferences", &nx, &ny);

        // The stored value counts from 1, the list from 0.
        int os = stg.download_os - 1;
        BTN_textlist(200, 310, &os, "Macintosh-Windows-Linux",
                     "Operating System to download Corvale for:|(Install and copy the entire "
                     "Corvale folder to another computer if you like)");
        stg.download_os = static_cast<target_os>(os + 1); // the list keeps os within 0..2
        BTN_bool(30, 272, &stg.use_max_cpu,
                 "|run at full speed all the time, always totally saturating the CPU... typically "
                 "leave this OFF, since the installer does not need that much CPU to download "
                 "stuff!",
                 0);
        BTN_bool(30, 238, &stg.rename_folder,
                 "|re-name the Nimbrel folder to the latest version number when done with the "
                 "update... typically leave this ON, so the installer can indicate the proper "
                 "version number!",
                 0);
        BTN_bool(30, 204, &stg.always_ask_dir,
                 "|always ask you to pick your Nimbrel folder on startup... typically leave this "
                 "OFF, since the installer will remember your current Corvale folder after the "
                 "first use.",
                 0);
        BTN_bool(30, 170, &stg.check_every_file,
                 "|Check every file of your Corvale folder at each start, not only the files "
                 "changed since the last check... typically leave this OFF, since reading every "
                 "file takes much longer.",
                 0);
        // A stream_count of 0 means the installer chooses the count; switching to manual starts at
        // 1, within 1 to 4.
        int manual = stg.stream_count != 0;
        BTN_bool(30, 136, &manual,
                 "|manually set the number of download streams... typically leave this OFF, and "
                 "the installer will find the best number of streams for you.",
                 0);
        if (!manual) {
            stg.stream_count = 0;
        } else {
            if (stg.stream_count == 0) stg.stream_count = 1;
            BTN_int_range(70, 100, &stg.stream_count, 1, 1, 4,
                          "|maximum allowable number of download streams open at once");
        }
        BTN_enterstring(85, 40, &http.ProxyHost, 65, 0, "-proxy host");
        BTN_enterstring(85, 20, &ProxyPort_str, 65, 1, "-proxy port");
        // The port follows the field only while a host is entered; unreadable text stores -1.
        if (!http.ProxyHost.empty()) http.ProxyPort = proxy_port_value(ProxyPort_str);
        MACIBM_event_proc();
    }
}

// Draws one frame of a 36 × 18 grid of 28-pixel cells (27 drawn) from 9,143, so cell 2,1 is at
// 65,171 with its sprite at 57,287. A press toggles a cell's request. Cells on disk lose their
// request and are drawn solid with blend 4. Requested cells pulse at alpha 0.5 + 0.5·sin(10t) with
// blend 5, skipped while that is 0 or less.
void handle_earth() {
    bool changed = false;
    for (int i = 0; i < 36; ++i) {
        for (int j = 0; j < 18; ++j) {
            const float x = 9.0f + 28.0f * i, y = 143.0f + 28.0f * j;
            if (press_in_rect(mnw, x, y, x + 27, y + 27)) {
                stg.wrl_sel[i][j] = !stg.wrl_sel[i][j];
                changed = true;
            }
            if (stg.wrl_disk[i][j]) stg.wrl_sel[i][j] = 0;
            float alpha = 0.0f;
            if (stg.wrl_disk[i][j])
                alpha = 1.0f;
            else if (stg.wrl_sel[i][j])
                alpha = 0.5f + 0.5f * std::sin(10.0f * mnw.real_time);
            if (alpha <= 0.0f) continue;
            alpha = std::clamp(alpha, 0.0f, 1.0f);
            sheet_quad(x, y, 27, 27, 1.0f + 28.0f * i, 259.0f + 28.0f * j, 27, 27, 47, alpha,
                       alpha > 0.99f ? 4 : 5);
        }
    }
    // Select every cell; cells on disk are cleared again as they are drawn.
    if (interface_rect(550, 112, 513, 235, 114, 22, 1, 0)) {
        for (auto& column : stg.wrl_sel)
            std::fill(std::begin(column), std::end(column), 1);
        changed = true;
    }
    // Clear every request.
    if (interface_rect(700, 112, 628, 235, 132, 22, 1, 0)) {
        for (auto& column : stg.wrl_sel)
            std::fill(std::begin(column), std::end(column), 0);
        changed = true;
    }
    // Returns to the option choice.
    if (interface_rect(950, 112, 761, 235, 60, 22, 1, 0)) stg.step = step_choosing;
    // Sizes are recomputed only after a change, not every frame.
    if (changed) update_wrl_files();

    auto centred = [](float y, const std::string& text) {
        OGL_string(col_text, 512.0f - str_dx(text) / 2.0f, y, text, 9999, 100);
    };
    centred(80, "Scenery filled in is already installed.");
    centred(60, "Pulsing scenery will be installed when you install.");
    std::string size;
    set_size_str(ins_optn[1].disk_req, &size);
    centred(40, "This much scenery will require " + size + " of disk space.");
}

// Starts with every cell marked on disk, then clears each cell that find_sector locates for the
// latest version of a use_type 1 file. Row 1's download and disk sizes are the sum over the files
// want_this_f accepts.
void update_wrl_files() {
    for (auto& column : stg.wrl_disk)
        std::fill(std::begin(column), std::end(column), 1);
    ins_optn[1].down_req = 0.0f;
    ins_optn[1].disk_req = 0.0f;
    for (size_t i = 0; i < sim_info.files.size(); ++i) {
        const int last = static_cast<int>(sim_info.files[i].versions.size()) - 1;
        const file_version_struct& v = sim_info.files[i].versions[last];
        if (v.use_type != 1) continue;
        int lon = 0, lat = 0;
        if (find_sector(lon, lat, v.path)) stg.wrl_disk[lon][lat] = 0;
        // The manifest comparison leaves world scenery out of the options' availability, and
        // a row that is not available loses its request when drawn: without this the world
        // scenery chosen on the map could never be installed.
        if (v.sig_want != "GONE" && !v.on_disk && (v.os_type == 0 || v.os_type == stg.download_os))
            ins_optn[1].opt_avail = 1;
        if (want_this_f(static_cast<int>(i), last, 1)) {
            ins_optn[1].down_req += v.down_size;
            ins_optn[1].disk_req += v.disk_size;
        }
    }
}

// Fills 1024 × 768 with v running from 0 to 0.75, so 768 of the texture's 1024 rows span the
// screen.
void draw_background(int texture) {
    OGL_2dquad(texture, 47, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0,
               1, 4);
}

// The message depends on whether the destination already holds an installation and, if so, on the
// source.
void dir_progress_bar(int net, float lo, float hi, float cur) {
    std::string message;
    if (stg.dest_is_SIM)
        message = net ? "Comparing your copy of Corvale to the net version to see what I need to "
                        "download..."
                      : "Comparing your copy of Corvale to the DVD version to see what I need to "
                        "install...";
    else
        message = "Searching to see if you already have Corvale installed...";

    draw_background(tex_ref_background);
    const float x0 = (static_cast<float>(mnw.x_res_now) - 512.0f) * 0.5f;
    const float y0 = (static_cast<float>(mnw.y_res_now) - 128.0f) * 0.5f;
    BTN_frame2(panel_box, x0 + 20, y0 + 20, 472, 88, "");
    // Equal bounds would divide by zero, so they show a fixed 0.52. Otherwise lo 0, hi 200 and cur
    // 50 give 0.04 + 0.96·0.25 = 0.28, about 127 of the bar's 452 pixels.
    float fraction = 0.52f;
    if (lo != hi) fraction = std::clamp(0.04f + 0.96f * (cur - lo) / (hi - lo), 0.0f, 1.0f);
    // The bar is placed in window coordinates, shifted by the window's offset, while the panel and
    // text use the centred screen position.
    const float left = x0 + 30 - mnw.win_x, right = x0 + 482 - mnw.win_x;
    const float y = y0 + 35 - mnw.win_y;
    // BTN_frame1 takes the centre and width, so the track and the fill are both passed their
    // midpoints.
    BTN_frame1(bar_track, (left + right) / 2.0f, y, right - left, 0);
    const float fill_right = left + fraction * 452.0f;
    BTN_frame1(bar_fill, (left + fill_right) / 2.0f, y, fill_right - left, 0);
    OGL_string(47, x0 + 32, y0 + 88, message, 482, 100);
    OGL_sbuf();
}
