/*
 * Immediate-mode widgets: each call draws its widget from pieces of a texture image and tests the
 * pass's mouse state in the global mnw, returning 1 only on the pass that acts. Frames come from
 * two style tables: BTN_frame1 stretches a horizontal strip between end caps, and BTN_frame2
 * builds a resizable frame from a square tile's corners, edges and middle. Labels are cut by
 * label0to12h into a left text, a right text and a help part that help_if_inside posts while the
 * pointer rests on the widget. A text list spans several passes through ui.popup and the popup
 * menu slot, and BTN_draw_popup draws the entries that BTN_textlist last laid out there.
 */
#include "gui/HL_BTN.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alert/hl_alert.h"
#include "gui/HL_GRAPH.h"
#include "gui/tman.h"
#include "gui/ui_state.h"

namespace {

// Texel positions divided by iface_size become texture coordinates from 0 to 1; texel row 487
// gives about 0.951.
constexpr int iface_tex = tex_ref_interface;
constexpr float iface_size = 512.0f;

struct strip_style {
    int cap, len, h, sx, sy, lower;
};

// The strips of BTN_frame1 by style: the end caps' width, the strip's length and height, where
// it starts in the interface image, and how far it is drawn below the given centre.
constexpr struct {
    int style;
    strip_style strip;
} frame1_styles[] = {
    {0, {10, 100, 26, 1, 487, 3}},  {1, {20, 100, 26, 102, 487, 3}},
    {2, {10, 52, 26, 304, 486, 0}}, {3, {10, 52, 26, 304, 459, 0}},
    {4, {10, 28, 16, 112, 161, 0}}, {5, {10, 28, 16, 83, 161, 0}},
    {7, {10, 65, 24, 240, 242, 0}}, {8, {7, 16, 16, 289, 219, 0}},
    {9, {10, 51, 26, 262, 133, 0}}, {10, {26, 68, 26, 357, 487, 0}},
    {11, {25, 100, 56, 339, 0, 0}},
};

// Linear search of the table; false for an unlisted style, which BTN_frame1 turns into a fatal
// alert.
bool frame1_style(int style, strip_style* out) {
    for (const auto& row : frame1_styles) {
        if (row.style == style) {
            *out = row.strip;
            return true;
        }
    }
    return false;
}

// ox and oy are the tile's corner in the image, size its side in texels; side, bottom and top are
// how far the frame reaches outside the given area.
struct tile_style {
    int texture;
    float tex_size;
    int ox, oy, size, side, bottom, top;
};

// The tiled frames of BTN_frame2 by style: the image and its size, where the tile starts in it
// and its side, and how far the frame reaches out beside, below and above the area.
constexpr struct {
    int style;
    tile_style tile;
} frame2_styles[] = {
    {11, {tex_ref_interface, 512, 1, 358, 100, 9, 14, 4}},
    {12, {tex_ref_interface, 512, 102, 358, 100, 9, 14, 4}},
    {13, {tex_ref_interface, 512, 203, 358, 100, 9, 14, 4}},
    {14, {tex_ref_interface, 512, 304, 358, 100, 9, 14, 4}},
    {15, {tex_ref_interface, 512, 405, 358, 100, 9, 14, 4}},
    {16, {tex_ref_interface, 512, 1, 289, 68, 2, 2, 2}},
    {17, {tex_ref_interface, 512, 70, 315, 42, 8, 13, 2}},
    {18, {tex_ref_interface, 512, 440, 12, 44, 6, 9, 4}},
    {19, {tex_ref_installer, 1024, 774, 78, 41, 1, 1, 1}},
};

// Same lookup as frame1_style; false leads BTN_frame2 to a fatal alert.
bool frame2_style(int style, tile_style* out) {
    for (const auto& row : frame2_styles) {
        if (row.style == style) {
            *out = row.tile;
            return true;
        }
    }
    return false;
}

// One span of a stretched piece: screen [a0, a1) drawn from texels [t0, t1).
struct span {
    // Screen and texel ranges run along one axis only; the other axis comes from the caller.
    float a0, a1, t0, t1;
};

// Splits a run of `length` pixels that repeats the texel range [t0, t0 + piece) into whole
// pieces, the last one cut short.
void repeat_spans(float a0, float length, float t0, float piece, std::vector<span>* out) {
    // An empty or negative run adds nothing; a zero-width piece stretches the single texel edge t0
    // over the whole run.
    if (length <= 0.0f) return;
    if (piece <= 0.0f) {
        out->push_back({a0, a0 + length, t0, t0});
        return;
    }
    float done = 0.0f;
    // The 0.001 slack stops float residue from adding a hair-thin last span. A run of 100 with a
    // piece of 30 gives spans 30, 30, 30 and 10, the last drawn from texels t0 to t0 + 10.
    while (done < length - 0.001f) {
        float w = std::min(piece, length - done);
        out->push_back({a0 + done, a0 + done + w, t0, t0 + w});
        done += w;
    }
}

// A sprite of the interface image centred at (cx, cy), `w` × `h` pixels from the texel
// rectangle centred at (tx, ty).
void centred_sprite(float cx, float cy, float w, float h, float tx, float ty) {
    // Colour 0 is used, so the sprite takes no tint from the caller.
    OGL_quad_batch_begin(iface_tex, 0, 1.0f, 5);
    OGL_quad_batch_add(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, (tx - w / 2) / iface_size,
                       (ty - h / 2) / iface_size, (tx + w / 2) / iface_size,
                       (ty + h / 2) / iface_size);
    OGL_quad_batch_end();
}

void help_if_inside(float x1, float y1, float x2, float y2, const std::string& help) {
    // Only while no menu is open; an empty help leaves whatever message was already set.
    if (!help.empty() && mnw.menu_up == -1 && pointer_in_rect(mnw, x1, y1, x2, y2))
        stls.help_message = help;
}

// The result always holds at least one entry: "a-b--c" gives "a", "b", "", "c", and an empty
// string gives one empty entry.
std::vector<std::string> split_items(const std::string& items) {
    std::vector<std::string> out(1);
    for (char c : items) {
        if (c == '-')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Where the open list sits: entries below and above the bar, moved one entry per pass until
// the whole list is inside the window.
int g_popup_shift = 0;

} // namespace

// ---- Hit tests ---------------------------------------------------------------------------

bool pointer_in_rect(const mnw_struct& m, float x1, float y1, float x2, float y2) {
    // Edges count as inside.
    return m.mx >= x1 && m.mx <= x2 && m.my >= y1 && m.my <= y2;
}

bool press_in_rect(const mnw_struct& m, float x1, float y1, float x2, float y2) {
    // A click counts only while no menu is up (menu_up == -1), so presses on an open list never
    // reach the widgets beneath it.
    return m.mouse_clicked && m.menu_up == -1 && pointer_in_rect(m, x1, y1, x2, y2);
}

void label0to12h(const std::string& label, std::string* left, std::string* right,
                 std::string* help) {
    // Splits at the last "{" and, before it, the last "|": "Gear|Down{xLowers the gear" gives left
    // "Gear", right "Down" and help "Lowers the gear". A "{" in the final position yields an empty
    // help.
    const size_t brace = label.rfind('{');
    const std::string body = brace == std::string::npos ? label : label.substr(0, brace);
    // The help part skips the one character after the "{".
    *help = (brace == std::string::npos || brace + 2 > label.size()) ? std::string()
                                                                     : label.substr(brace + 2);
    const size_t bar = body.rfind('|');
    if (bar == std::string::npos) {
        *left = body;
        right->clear();
    } else {
        *left = body.substr(0, bar);
        *right = body.substr(bar + 1);
    }
}

// Returns the space, "-" or "/" nearest the middle, the earlier one on a tie, or -1. "Landing
// gear/brakes" has mid 9, a space at 7 and "/" at 12, so 7 wins.
int btn_label_split(const std::string& text) {
    const int mid = static_cast<int>(text.size()) / 2;
    int best = -1;
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        const char c = text[static_cast<size_t>(i)];
        if (c != ' ' && c != '-' && c != '/') continue;
        if (best < 0 || std::abs(i - mid) < std::abs(best - mid)) best = i;
    }
    return best;
}

// ---- Drawing pieces ----------------------------------------------------------------------

void BTN_frame1(int style, float x, float y, float width, int colour) {
    strip_style s;
    if (!frame1_style(style, &s)) {
        __MACIBM_alert(0, "Bad BTN_frame1 call!", "", "", "", alert_fatal, "HL_BTN", __LINE__);
        return;
    }
    // Width rounded to an even number so its half is whole: 101 becomes round(50.5) * 2 = 102.
    width = std::round(width / 2.0f) * 2.0f;
    y -= static_cast<float>(s.lower);
    const float left = x - width / 2.0f;
    const float bottom = y - s.h / 2.0f, top = bottom + s.h;
    // Caps shrink to half the width so a narrow bar's ends never overlap.
    const float cap = std::min(static_cast<float>(s.cap), width / 2.0f);
    const float t0 = s.sy / iface_size, t1 = (s.sy + s.h) / iface_size;
    std::vector<span> spans;
    // Left cap from the strip's first texels, middle repeating the texels between both caps, right
    // cap from the last texels. Style 0 (cap 10, length 100) at width 200 fills its 180-pixel
    // middle with pieces of 80, 80 and 20.
    spans.push_back({left, left + cap, static_cast<float>(s.sx), s.sx + cap});
    repeat_spans(left + cap, width - 2 * cap, static_cast<float>(s.sx + s.cap),
                 static_cast<float>(s.len - 2 * s.cap), &spans);
    spans.push_back(
        {left + width - cap, left + width, s.sx + s.len - cap, static_cast<float>(s.sx + s.len)});
    OGL_quad_batch_begin(iface_tex, colour, 1.0f, 5);
    for (const span& p : spans)
        OGL_quad_batch_add(p.a0, bottom, p.a1, top, p.t0 / iface_size, t0, p.t1 / iface_size, t1);
    OGL_quad_batch_end();
}

void BTN_frame2(int style, float x, float y, float dx, float dy, const std::string& title) {
    tile_style s;
    if (!frame2_style(style, &s)) {
        __MACIBM_alert(0, "Bad BTN_frame2 call!", "", "", "", alert_fatal, "HL_BTN", __LINE__);
        return;
    }
    // The frame grows past the area by side, bottom and top, so the given rectangle is the usable
    // inside.
    const float x0 = x - s.side, x1 = x + dx + s.side;
    const float y0 = y - s.bottom, y1 = y + dy + s.top;
    // Corners take 40% of the tile and the repeated middle 20%; a 100-texel tile gives corners of
    // 40 and a middle of 20. Corners shrink to half the frame on small panels.
    const float corner = 0.4f * s.size, middle = s.size - 2 * corner;
    const float cx = std::min(corner, (x1 - x0) / 2), cy = std::min(corner, (y1 - y0) / 2);
    std::vector<span> cols, rows;
    cols.push_back({x0, x0 + cx, static_cast<float>(s.ox), s.ox + cx});
    repeat_spans(x0 + cx, (x1 - x0) - 2 * cx, s.ox + corner, middle, &cols);
    cols.push_back({x1 - cx, x1, s.ox + s.size - cx, static_cast<float>(s.ox + s.size)});
    rows.push_back({y0, y0 + cy, static_cast<float>(s.oy), s.oy + cy});
    repeat_spans(y0 + cy, (y1 - y0) - 2 * cy, s.oy + corner, middle, &rows);
    rows.push_back({y1 - cy, y1, s.oy + s.size - cy, static_cast<float>(s.oy + s.size)});
    // Every row span meets every column span, so corners, edges and centre are all one grid of
    // quads.
    OGL_quad_batch_begin(s.texture, 0, 1.0f, 5);
    for (const span& r : rows)
        for (const span& c : cols)
            OGL_quad_batch_add(c.a0, r.a0, c.a1, r.a1, c.t0 / s.tex_size, r.t0 / s.tex_size,
                               c.t1 / s.tex_size, r.t1 / s.tex_size);
    OGL_quad_batch_end();

    if (!title.empty()) {
        // A flat panel's title sits 10 pixels in from the left; every other style centres it
        // across dx.
        const float tx = style == panel_flat ? x + 10 : x + dx / 2 - str_dx(title) / 2;
        const float ty = y + dy - (style == panel_closable ? 13 : 16);
        const int colour = style == panel_closable ? 38 : style == panel_box ? 45 : 41;
        OGL_string(colour, tx, ty, title, 9999, 100);
    }
    // Close boxes are drawn only on closable panels, and not while top_win is 0 or lies in
    // 995..998.
    if (style == panel_closable && mnw.top_win != 0 && !(mnw.top_win >= 995 && mnw.top_win <= 998))
        BTN_zap_boxes(0);
}

// inner is a frame2 style for an inner panel inset 10 at the sides and bottom and 30 at the top,
// except fillwin_bar, which draws a title bar 50 below the top, and fillwin_nothing.
void BTN_fillwin(int close_boxes, int inner) {
    BTN_frame2(close_boxes ? panel_closable : panel_window, 0, 0, mnw.win_dx, mnw.win_dy,
               stls.win_name);
    if (inner == fillwin_bar)
        BTN_frame1(bar_title, mnw.win_dx / 2, mnw.win_dy - 50, mnw.win_dx, 0);
    else if (inner != fillwin_nothing)
        BTN_frame2(inner, 10, 10, mnw.win_dx - 20, mnw.win_dy - 40, "");
}

void BTN_subwin(float title_dy, int style, float x, float y, float dx, float dy,
                const std::string& title, float* next_x, float* next_y) {
    // Negative values mean defaults: 10 from the left and bottom, and a size reaching 10 from the
    // right edge and title_dy + 10 below the top.
    if (x < 0) x = 10;
    if (y < 0) y = 10;
    if (dx < 0) dx = mnw.win_dx - x - 10;
    if (dy < 0) dy = mnw.win_dy - title_dy - y - 10;
    BTN_frame2(style, x, y, dx, dy, title);
    // The next panel goes beside this one, or on top of it (y grows upward).
    if (next_x) *next_x = x + dx + 10;
    if (next_y) *next_y = y + dy + 10;
}

// Two 18 × 18 boxes sit 16 pixels in from each side and 10 below the top; pressed_look picks the
// lower texel row.
int BTN_zap_boxes(int pressed_look) {
    const float ty = pressed_look ? 206.0f : 187.0f;
    const float cy = mnw.win_dy - 10;
    const float left = 16, right = mnw.win_dx - 16;
    centred_sprite(left, cy, 18, 18, 129, ty);
    centred_sprite(right, cy, 18, 18, 129, ty);
    if (!mnw.mouse_clicked) return 0;
    // Within 9 pixels of a centre is inside the 18-pixel box.
    auto near = [](float cx, float cy2) {
        return std::fabs(mnw.mx - cx) <= 9 && std::fabs(mnw.my - cy2) <= 9;
    };
    return (near(left, cy) || near(right, cy)) ? 1 : 0;
}

// Align 0 ends the text at x, any other starts it at x. A leading "-" is dropped and stops
// wrapping; otherwise text over 12 characters with align 0 or 2 breaks at btn_label_split.
void BTN_util_draw_label(float x, float y, int align, const std::string& text, int highlight) {
    if (text.empty()) return;
    const int colour = highlight ? 75 : 41;
    std::string first = text, second;
    bool two = false;
    if (text[0] == '-') {
        first = text.substr(1);
    } else if ((align == 0 || align == 2) && text.size() > 12) {
        const int at = btn_label_split(text);
        if (at > 0) {
            const char c = text[static_cast<size_t>(at)];
            // A space break point is dropped, a "-" or "/" stays on the first line: "Landing
            // gear/brakes" becomes "Landing" and "gear/brakes". A break at index 0 is not taken.
            first = text.substr(0, static_cast<size_t>(c == ' ' ? at : at + 1));
            second = text.substr(static_cast<size_t>(at + 1));
            two = true;
        }
    }
    // Two lines straddle y: the first 5 above, the second 5 below.
    const float raise = two ? 5.0f : 0.0f;
    auto line_x = [&](const std::string& s) { return align == 0 ? x - str_dx(s) : x; };
    OGL_string(colour, line_x(first), y + raise, first, 9999, 100);
    if (two) OGL_string(colour, line_x(second), y + raise - 10, second, 9999, 100);
}

void BTN_util_draw_boxed_button(float x, float y, float width, float offset, int cells) {
    BTN_frame1(bar_field, x, y, width, 0);
    OGL_quad_batch_begin(iface_tex, 0, 1.0f, 5);
    for (int i = 0; i < cells; ++i) {
        // Cells are 10 apart and centred on x + offset: three cells with offset 2 land at x - 8, x
        // + 2 and x + 12, one per digit of BTN_flt_range.
        const float cx = x + 10 * i - 5 * cells + offset + 5;
        // Down arrow below the bar's middle, up arrow above it; 14 × 18 texels each.
        OGL_quad_batch_add(cx - 7, y - 13 - 9, cx + 7, y - 13 + 9, 83 / iface_size,
                           178 / iface_size, 97 / iface_size, 196 / iface_size);
        OGL_quad_batch_add(cx - 7, y + 15 - 9, cx + 7, y + 15 + 9, 83 / iface_size,
                           197 / iface_size, 97 / iface_size, 215 / iface_size);
    }
    OGL_quad_batch_end();
}

// The two unnamed floats are not read.
void BTN_util_element(float x1, float y1, float x2, float y2, float, float, int hilite) {
    BTN_frame2(panel_element, x1, y1, x2 - x1, y2 - y1, "");
    if (hilite) OGL_fillrect(36, 0.25f, x1, y1, x2 - x1, y2 - y1);
}

// ---- Widgets -----------------------------------------------------------------------------

// A press gives exactly one 1: the click flag lives for one pass.
//   pass with the press: draws, flashes the pressed look (btn_flash, btn_flash_lit), returns 1
//   every other pass:     draws, returns 0
int BTN_action(float x, float y, float width, int pressed, btn_look style,
               const std::string& label) {
    std::string left, right, help;
    label0to12h(label, &left, &right, &help);
    // Measured on the text shown, so a label with a tool-tip part stays centred.
    const float text_w = str_dx(left);
    // Zero or negative width sizes the button to the text plus 21.
    if (width <= 0) width = text_w + 21;
    BTN_frame1(bar_button, x, y, width, 0);
    if (pressed) BTN_frame1(bar_button_down, x, y, width, 0);
    BTN_util_draw_label(x - text_w / 2, y - 4, 1, left, style == btn_flash_lit && pressed);
    const float x1 = x - width / 2, x2 = x + width / 2;
    help_if_inside(x1, y - 10, x2, y + 10, help);
    if (!press_in_rect(mnw, x1, y - 10, x2, y + 10)) return 0;
    // An already pressed button, or btn_no_flash, returns without redrawing the pressed look.
    if (pressed || style == btn_no_flash) return 1;
    BTN_frame1(bar_button_down, x, y, width, 0);
    BTN_util_draw_label(x - text_w / 2, y - 4, 1, left, 0);
    OGL_sbuf();
    return 1;
}

// radio picks the round box's texel column, otherwise the square one; the mark sprite is drawn
// over the box while *value is set.
int BTN_bool(float x, float y, int* value, const std::string& label, int radio) {
    std::string left, right, help;
    label0to12h(label, &left, &right, &help);
    // Texel positions are the centres of the 18 × 18 pieces.
    const float bx = radio ? 92.0f : 148.0f;
    const float box_y = radio ? 132.0f : 187.0f, mark_y = radio ? 151.0f : 206.0f;
    centred_sprite(x, y + 4, 18, 18, bx, box_y);
    if (*value) centred_sprite(x, y + 4, 18, 18, bx, mark_y);
    BTN_util_draw_label(x - 12, y, 0, left, 0);
    BTN_util_draw_label(x + 12, y, 2, right, 0);
    help_if_inside(x - 8, y - 4, x + 8, y + 12, help);
    // The 16 × 16 hit area is centred on the box, whose sprite is drawn 4 above y.
    if (!press_in_rect(mnw, x - 8, y - 4, x + 8, y + 12)) return 0;
    *value = *value ? 0 : 1;
    return 1;
}

// A press on the already marked choice clears marked and so returns 0 with *value kept; only
// picking another choice returns 1.
int BTN_is_int(float x, float y, int* value, int choice, const std::string& label) {
    int marked = *value == choice ? 1 : 0;
    if (BTN_bool(x, y, &marked, label, 1) && marked) {
        *value = choice;
        return 1;
    }
    return 0;
}

// A choice takes three passes:
//   press on the bar:    the list opens (menu_up = 1519), returns 0
//   press on an entry:   the event loop's click handler closes it and keeps the entry
//   the next call:       copies the entry into *selection, returns 1
int BTN_textlist(float x, float y, int* selection, const std::string& items,
                 const std::string& label) {
    if (items.find('|') != std::string::npos)
        __MACIBM_alert(0, "Found | char in text string!", items, "", "", alert_fatal, "HL_BTN",
                       __LINE__);
    const std::vector<std::string> entries = split_items(items);
    if (entries.size() > 300)
        __MACIBM_alert(0, "BTN_text_list overflow!", "", "", "", alert_fatal, "HL_BTN", __LINE__);
    const int count = static_cast<int>(entries.size());
    *selection = intlim(*selection, 0, count - 1);
    // The list is known by its position: x 100, y 200 gives 204900, so two lists drawn at one
    // place share an id.
    const int id = static_cast<int>(std::lround(y * 1024 + x));

    int changed = 0;
    // A choice kept by the click handler is taken once, and the code is cleared so later passes do
    // not repeat it.
    if (ui.popup.select_popup_code == id) {
        *selection = intlim(ui.popup.popup_menu_select, 0, count - 1);
        ui.popup.select_popup_code = 0;
        changed = 1;
    }

    float w = 0;
    for (const std::string& e : entries)
        w = std::max(w, str_dx(e));
    std::string left, right, help;
    label0to12h(label, &left, &right, &help);
    // The bar is 28 wider than the widest entry and drawn 10 right of x, which the hit area
    // hx1..hx2 matches.
    BTN_frame1(bar_list, x + 10, y + 5, w + 28, 0);
    BTN_util_draw_label(x - w / 2 - 5, y, 0, left, 0);
    BTN_util_draw_label(x + w / 2 + 25, y, 2, right, 0);
    const float hx1 = x + 10 - (w / 2 + 15), hx2 = x + 10 + (w / 2 + 15);
    help_if_inside(hx1, y - 2, hx2, y + 8, help);

    // While this list is open the current entry is not drawn on the bar.
    if (ui.popup.active_popup_code != id) {
        const std::string& shown = entries[static_cast<size_t>(*selection)];
        OGL_string(36, x - str_dx(shown) / 2, y, shown, 9999, 100);
        if (press_in_rect(mnw, hx1, y - 2, hx2, y + 8)) {
            ui.popup.active_popup_code = id;
            mnw.menu_up = popup_menu_slot;
            g_popup_shift = 0;
        }
    }
    if (ui.popup.active_popup_code == id && !menu.empty()) {
        // Entries 12 apart, the selected one at the bar's height.
        menu_struct& list = menu[popup_menu_slot];
        list.item.assign(entries.size(), item_struct{});
        // With no shift the selected entry sits at the bar's height: selection 2 of 5 at y 300
        // puts the top entry at 324 and the bottom one at 276.
        const float top_entry_y = y + static_cast<float>(*selection - g_popup_shift) * 12;
        const float bottom_entry_y = top_entry_y - static_cast<float>(count - 1) * 12;
        // Off the bottom of the window: up one entry for the next pass; off the top: down.
        if (bottom_entry_y - 4 + mnw.win_y < 0)
            --g_popup_shift;
        else if (top_entry_y + 10 + mnw.win_y > static_cast<float>(mnw.y_res_now))
            ++g_popup_shift;
        // Entry rectangles are rebuilt every pass the list is open, 12 high, for both
        // BTN_draw_popup and the click handler.
        for (int i = 0; i < count; ++i) {
            item_struct& it = list.item[static_cast<size_t>(i)];
            const float ey = top_entry_y - static_cast<float>(i) * 12;
            it.item_name = entries[static_cast<size_t>(i)];
            it.item_code = i;
            it.itemx1 = static_cast<short>(std::lround(x - w / 2 - 8));
            it.itemx2 = static_cast<short>(std::lround(x + w / 2 + 28));
            it.itemy1 = static_cast<short>(std::lround(ey - 3));
            it.itemy2 = static_cast<short>(std::lround(ey + 9));
        }
    }
    return changed;
}

void BTN_draw_popup() {
    if (menu.empty()) return;
    const menu_struct& list = menu[popup_menu_slot];
    if (list.item.empty()) return;
    // The frame spans the first entry's x range and runs from the last entry's bottom to the first
    // entry's top, since entries go downward.
    float x1 = list.item.front().itemx1, x2 = list.item.front().itemx2;
    float y1 = list.item.back().itemy1, y2 = list.item.front().itemy2;
    BTN_frame2(panel_element, x1, y1, x2 - x1, y2 - y1, "");
    for (const item_struct& it : list.item) {
        const bool over = pointer_in_rect(mnw, it.itemx1, it.itemy1, it.itemx2, it.itemy2);
        // The entry under the pointer gets a translucent highlight.
        if (over) OGL_fillrect(36, 0.3f, it.itemx1, it.itemy1, it.itemx2 - it.itemx1, 12);
        OGL_string(41, it.itemx1 + 6, it.itemy1 + 3, it.item_name, 9999, 100);
    }
}

int BTN_flt_range(float x, float y, float* value, int digits, int decimals, float min, float max,
                  const std::string& label) {
    std::string left, right, help;
    label0to12h(label, &left, &right, &help);
    const float x2 = x + 10.0f * digits;
    help_if_inside(x, y - 2, x2, y + 8, help);
    int changed = 0;
    double v = *value;
    // The press area reaches well above and below the field to take in the arrows drawn there.
    if (press_in_rect(mnw, x, y - 18, x2, y + 24)) {
        // Each digit column is 10 wide; k counts from the left.
        const int k = intlim(static_cast<int>((mnw.mx - x) / 10.0f), 0, digits - 1);
        // Four digits with one decimal, pressed in column 1, give a step of 10^2 / 10 = 10.
        const double step = std::pow(10.0, digits - 1 - k) / std::pow(10.0, decimals);
        // Presses at or above y + 3 count up, lower ones count down.
        v += mnw.my >= y + 3 ? step : -step;
        changed = 1;
    }
    // Clamped and rounded every pass, even without a press, so an out-of-range value is corrected
    // as soon as it is shown.
    v = std::clamp(v, static_cast<double>(min), static_cast<double>(max));
    const double scale = std::pow(10.0, decimals);
    v = std::round(v * scale) / scale; // halves away from zero
    *value = static_cast<float>(v);

    BTN_util_draw_boxed_button(x + 5.0f * digits - 1, y + 3, 10.0f * digits + 15, 2, digits);
    BTN_util_draw_label(x - 12, y, 0, left, 0);
    BTN_util_draw_label(x2 + 12, y, 2, right, 0);
    OGL_number(43, x + 4, y, *value, digits, decimals, 102);
    return changed;
}

int BTN_int_range(float x, float y, int* value, int digits, float min, float max,
                  const std::string& label) {
    float v = static_cast<float>(*value);
    // The int travels as a float with no decimals and comes back through lround.
    const int changed = BTN_flt_range(x, y, &v, digits, 0, min, max, label);
    *value = static_cast<int>(std::lround(v));
    return changed;
}

int BTN_enterstring(float x, float y, std::string* text, int max_chars, int field_id,
                    const std::string& label) {
    std::string left, right, help;
    label0to12h(label, &left, &right, &help);
    // The field allows 6 pixels per character.
    const float w = 6.0f * max_chars;
    BTN_frame1(bar_field, x + 3.0f * max_chars - 2, y + 3, w + 10, 0);
    BTN_util_draw_label(x - 12, y, 0, left, 0);
    BTN_util_draw_label(x + w + 12, y, 2, right, 0);
    help_if_inside(x, y, x + w, y + 8, help);
    int activated = 0;
    // A press on an inactive field makes it active and empties both the text and the shared input
    // buffer; only this pass returns 1.
    if (mnw.entry_field != field_id && press_in_rect(mnw, x, y, x + w, y + 8)) {
        mnw.entry_field = field_id;
        text->clear();
        ui.input.stl_input.clear();
        activated = 1;
    }
    // While active the text follows the shared input buffer each pass, and a caret drawn with
    // pulse_alpha follows the text's end.
    if (mnw.entry_field == field_id) *text = ui.input.stl_input;
    OGL_string(43, x, y, *text, 9999, 100);
    if (mnw.entry_field == field_id) {
        const float cx = x + str_dx(*text) + 1;
        OGL_line(43, mnw.pulse_alpha, cx, y - 0.5f, cx, y + 6.5f);
    }
    return activated;
}
