/*
 * Collects every drawing call of a frame as a list of recorded GL operations instead of issuing
 * them. At OGL_sbuf the list is compared byte for byte with the frame last shown, and it is drawn
 * and swapped only when they differ or a redraw was asked for. Each primitive pushes a state op, a
 * colour op, an optional bind, then a begin/vertex/end run, with positions offset by the current
 * sub-window's origin. Text goes through OGL_layout_string, which hands each glyph place to a
 * callback; emit_glyph_quads then turns the places into textured quads from the charset's sheet.
 * The glyph tables are built on first use, and the colour table in ui.draw.col_rgb is filled by
 * OGL_init_colors and OGL_colors_from_interface.
 */
#include "gui/HL_GRAPH.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <GL/gl.h>
#include <GL/glext.h> // what came after GL 1.1; Windows' gl.h stops there

#include "alert/hl_alert.h"
#include "gui/HLCamera.h"
#include "gui/hl_mnw.h"
#include "gui/tman.h"
#include "gui/ui_state.h"
#include "platform/plat_window.h"

namespace {

// The Latin glyph sheet, 21 glyphs per row, row 0 first, and the pen advance of each glyph in
// the proportional charset (100), in pixels, glyph for glyph. A byte without a glyph draws the
// space cell and advances 0. The same widths measure text and move the pen, so the two agree.
constexpr char glyph_order[] = " 0123456789AaBbCcDdEe"
                               "FfGgHhIiJjKkLlMmNnOoP"
                               "pQqRrSsTtUuVvWwXxYyZz"
                               "!@#$%^&*()-_+=[]|\\':;"
                               "<.>,?/`";
// Each character is one decimal digit, so the width of glyph k is glyph_width[k] - '0'; the
// static_assert below keeps the two strings the same length.
constexpr char glyph_width[] = "466666666667666757656"
                               "547676335565539876866"
                               "686645574767698767666"
                               "398586844466664446333"
                               "7272553";
static_assert(sizeof glyph_width == sizeof glyph_order, "one width per glyph");
// Glyph k sits at sheet column k % 21 and row k / 21. Texel positions are divided by sheet_size to
// give s, t in 0…1.
constexpr int glyphs_per_row = 21;
constexpr float sheet_size = 512.0f;

// Filled by build_glyph_table on the first glyph_index or chr_dx call; g_glyph_ready makes sure
// the tables are built only once.
int g_glyph_of[256];
int g_width_of[256];
bool g_glyph_ready = false;

// Zeroes both tables first, then walks glyph_order up to its terminating NUL, storing each byte's
// position and its digit width.
void build_glyph_table() {
    for (int i = 0; i < 256; ++i)
        g_glyph_of[i] = g_width_of[i] = 0;
    for (int k = 0; glyph_order[k] != 0; ++k) {
        const auto c = static_cast<unsigned char>(glyph_order[k]);
        g_glyph_of[c] = k;
        g_width_of[c] = glyph_width[k] - '0';
    }
    g_glyph_ready = true;
}

// Rounds half away from zero, so text lands on whole pixels: 10.5 becomes 11 and -10.5 becomes
// -11.
int nearest(float v) {
    return static_cast<int>(std::lround(v));
}

// Characters after which word wrap may break a line. The break character stays at the end of the
// line it closes.
bool wrap_break(char c) {
    return c == ' ' || c == '-' || c == '/' || c == ':';
}

// Where a charset's glyphs come from: the texture ref, the sheet origin in texels, the cell size
// (quads are drawn at the cell size, one pixel per texel) and the fixed pen advance.
struct charset_info {
    int texture;
    float ox, oy;
    int cell_dx, cell_dy;
    int advance; // 0: proportional
};

// Charsets 101 and 102 read the same sheet area at x 168 and differ only in advance (6 versus 10
// pixels). Charset 103 uses the Korean sheet with 13-pixel cells. Any other number returns false
// and leaves *out untouched.
bool charset_of(int charset, charset_info* out) {
    switch (charset) {
    case 100:
        *out = {tex_ref_interface, 0, 0, 8, 11, 0};
        return true;
    case 101:
        *out = {tex_ref_interface, 168, 0, 8, 11, 6};
        return true;
    case 102:
        *out = {tex_ref_interface, 168, 0, 8, 11, 10};
        return true;
    case 103:
        *out = {tex_ref_korean, 0, 0, 13, 13, 15};
        return true;
    default:
        return false;
    }
}

// Queries GL first, so a capability that already matches costs no enable or disable call.
void set_enabled(GLenum cap, bool on) {
    bool is_on = glIsEnabled(cap) == GL_TRUE;
    if (is_on == on) return;
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// ---- The frame record ---------------------------------------------------------------------
//
// Rasterising the window in software is the dearest thing the program does while it waits.
// A frame is therefore collected as the GL operations it would make, and drawn and shown at
// OGL_sbuf only when it differs from the frame on screen, or the screen must be redrawn (the
// window was exposed, a texture changed). A loop that passes with nothing new draws nothing;
// the first pass that changes a pixel (a moved pointer over a button, a new status line, a
// tool-tip falling due, a pulsing colour) draws the whole frame, as every pass did before.
//
// NOTE: GL state that the operations leave behind carries into the next drawn frame, as it
// did when every frame was drawn: a skipped frame is identical to the last drawn one, so it
// would have left the same state.

enum class op_kind : int32_t { state, colour, bind, begin, vertex, end, viewport };

// One GL operation. Plain 32-bit fields without padding, so frames compare byte for byte.
struct draw_op {
    // kind selects how run_op reads the rest. state: units, blend, alpha. colour: opaque flag,
    // rgba. bind: GL name. begin: mode. vertex: textured flag, then x, y, s, t. viewport: window
    // size, then the ortho rectangle.
    op_kind kind;
    int32_t i0, i1;
    float f[4];
};
// At 28 bytes with no padding, the memcmp in OGL_sbuf compares only field values. Padding bytes
// could hold arbitrary data and make identical frames compare as different.
static_assert(sizeof(draw_op) == 28, "draw_op must have no padding");

// A frame larger than this is no screen of the program's (it would be a loop that draws
// without ever showing): what is collected is drawn, and the frame counts as changed.
constexpr size_t frame_op_cap = size_t{1} << 20;

// ops and shown swap at each shown frame, so their storage is reused. drawn lets OGL_flush draw
// part of a frame early without OGL_sbuf drawing it twice.
struct frame_record {
    std::vector<draw_op> ops;   // this frame, so far
    std::vector<draw_op> shown; // the frame on screen
    size_t drawn = 0;           // ops already drawn into the back buffer (OGL_flush)
    bool must_show = true;      // the next frame is shown whatever it holds
    // Counts only frames actually swapped; skipped frames are not counted.
    long long shown_count = 0;
};
frame_record g_frame;

void apply_2d_state(int units, int blend, float alpha);

// Replays one recorded op with the GL calls the primitive would have made directly. The opaque
// colour path uses glColor3f, which sets alpha to 1.
void run_op(const draw_op& o) {
    switch (o.kind) {
    case op_kind::state:
        apply_2d_state(o.i0, o.i1, o.f[0]);
        break;
    case op_kind::colour:
        if (o.i0)
            glColor3f(o.f[0], o.f[1], o.f[2]);
        else
            glColor4f(o.f[0], o.f[1], o.f[2], o.f[3]);
        break;
    case op_kind::bind:
        // i0 is the name rec_bind got from tman.name_of_ref when the op was recorded.
        tman.bind_name(o.i0, 0, 0);
        break;
    case op_kind::begin:
        glBegin(static_cast<GLenum>(o.i0));
        break;
    case op_kind::vertex:
        if (o.i0) glTexCoord2f(o.f[2], o.f[3]);
        glVertex2f(o.f[0], o.f[1]);
        break;
    case op_kind::end:
        glEnd();
        break;
    case op_kind::viewport:
        // Replays OGL_viewport: i0 and i1 are the window size, and f is the projection rectangle
        // already divided by scale.
        glViewport(0, 0, o.i0, o.i1);
        ui.draw.xcam.SetupOrtho(o.f[0], o.f[1], o.f[2], o.f[3], -1.0, 1.0);
        ui.draw.xcam.Identity();
        break;
    }
}

// Runs only the ops after g_frame.drawn, so a frame partly drawn by OGL_flush continues where it
// stopped and no op runs twice.
void draw_pending() {
    for (size_t i = g_frame.drawn; i < g_frame.ops.size(); ++i)
        run_op(g_frame.ops[i]);
    g_frame.drawn = g_frame.ops.size();
}

void push_op(op_kind kind, int32_t i0 = 0, int32_t i1 = 0, float f0 = 0, float f1 = 0, float f2 = 0,
             float f3 = 0) {
    // At the cap the collected ops are drawn at once and dropped. must_show then makes OGL_sbuf
    // treat the frame as changed, because the dropped part can no longer be compared. Example: the
    // 1,048,577th push first draws the 1,048,576 ops before it.
    if (g_frame.ops.size() >= frame_op_cap) {
        draw_pending();
        g_frame.ops.clear();
        g_frame.drawn = 0;
        g_frame.must_show = true;
    }
    g_frame.ops.push_back(draw_op{kind, i0, i1, {f0, f1, f2, f3}});
}

void rec_begin(GLenum mode) {
    push_op(op_kind::begin, static_cast<int32_t>(mode));
}
void rec_end() {
    push_op(op_kind::end);
}
// i0 = 0 makes run_op skip glTexCoord2f. rec_tex_vertex sets i0 = 1 and stores s, t in f[2] and
// f[3].
void rec_vertex(float x, float y) {
    push_op(op_kind::vertex, 0, 0, x, y);
}
void rec_tex_vertex(float s, float t, float x, float y) {
    push_op(op_kind::vertex, 1, 0, x, y, s, t);
}
void rec_bind(int ref) {
    // The ref is resolved now, so a texture that finishes loading changes the frame.
    push_op(op_kind::bind, tman.name_of_ref(ref));
}

// Builds a single GL_QUADS run for every glyph of the call. The Korean sheet holds 40 cells per
// row, the Latin sheet 21. Example: Latin glyph 23 in charset 100 is column 2, row 1, which is
// texel (16, 11), so s runs from 16/512 to 24/512.
void emit_glyph_quads(const std::vector<glyph_place>& places, const charset_info& cs) {
    // clang-format off
    rec_begin(GL_QUADS);
    for (const glyph_place& g : places) {
        float tx, ty;
        if (cs.texture == tex_ref_korean) {
            tx = cs.ox + static_cast<float>((g.glyph % 40) * cs.cell_dx);
            ty = cs.oy + static_cast<float>((g.glyph / 40) * cs.cell_dy);
        } else {
            tx = cs.ox + static_cast<float>((g.glyph % glyphs_per_row) * cs.cell_dx);
            ty = cs.oy + static_cast<float>((g.glyph / glyphs_per_row) * cs.cell_dy);
        }
        float s0 = tx / sheet_size, s1 = (tx + cs.cell_dx) / sheet_size;
        float t0 = ty / sheet_size, t1 = (ty + cs.cell_dy) / sheet_size;
        // The quad covers one cell up and to the right of the glyph place, with (s0, t0) at its
        // lower-left corner.
        float x0 = g.x, y0 = g.y, x1 = g.x + cs.cell_dx, y1 = g.y + cs.cell_dy;
            rec_tex_vertex(s0, t0, x0, y0);
            rec_tex_vertex(s0, t1, x0, y1);
            rec_tex_vertex(s1, t1, x1, y1);
            rec_tex_vertex(s1, t0, x1, y0);
    }
    rec_end();
    // clang-format on
}

// Callback for OGL_layout_string; ctx must point to a std::vector<glyph_place>.
void collect(const glyph_place& g, void* ctx) {
    static_cast<std::vector<glyph_place>*>(ctx)->push_back(g);
}

} // namespace

// The byte is read as unsigned char, so values above 127 still index inside the 256-entry tables.
int glyph_index(char c) {
    if (!g_glyph_ready) build_glyph_table();
    return g_glyph_of[static_cast<unsigned char>(c)];
}

int chr_dx(char c) {
    if (!g_glyph_ready) build_glyph_table();
    return g_width_of[static_cast<unsigned char>(c)];
}

// Always uses the charset-100 widths, whatever charset the text is drawn in. A newline is not in
// glyph_order, so it adds 0.
float str_dx(const std::string& s) {
    float w = 0;
    for (char c : s)
        w += static_cast<float>(chr_dx(c));
    return w;
}

// If low > high, values below low return low and every other value returns high.
int intlim(int value, int low, int high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

// Widens to long long before negating, so the magnitude of the most negative int fits. Digits are
// gathered least significant first, padded with zeros up to min_digits, then copied out reversed.
// Example: value 7, min_digits 3, plus 1 gives "+007". buf needs room for a sign, 10 digits and
// the NUL.
char* int_to_str(int value, char* buf, int min_digits, int plus) {
    char* p = buf;
    long long v = value;
    if (v < 0) {
        *p++ = '-';
        v = -v;
    } else if (plus) {
        *p++ = '+';
    }
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 10);
    min_digits = intlim(min_digits, 0, 10);
    while (n < min_digits)
        digits[n++] = '0';
    while (n > 0)
        *p++ = digits[--n];
    *p = 0;
    return buf;
}

void OGL_init_colors() {
    // Zeroes the whole table first, so entries the list below does not name stay black.
    std::memset(ui.draw.col_rgb, 0, sizeof ui.draw.col_rgb);
    struct entry {
        int i;
        float r, g, b;
    };
    // Pairs of table index and RGB. Indices 32 to 46 are absent here; OGL_colors_from_interface
    // fills 32 to 45 from the image.
    static const entry fixed[] = {
        {0, 1, 1, 1},           {1, 0.8f, 0, 0},
        {2, 1, 1, 0.2f},        {3, 0.7f, 0.7f, 0.7f},
        {4, 0.4f, 0, 0},        {5, 1, 1, 0},
        {6, 0.3f, 0.3f, 0.3f},  {7, 0.2f, 0, 0},
        {8, 1, 0.8f, 0.2f},     {9, 0.1f, 0.1f, 0.1f},
        {10, 0, 0.8f, 0},       {12, 0, 0, 0},
        {13, 0, 0.4f, 0},       {15, 0.4f, 0.4f, 1},
        {17, 0, 0, 0.6f},       {18, 0.9f, 0.9f, 0.9f},
        {19, 0.9f, 0.9f, 1},    {20, 0.9f, 0.9f, 0.9f},
        {21, 0.1f, 0.1f, 0.1f}, {22, 0, 0, 0},
        {23, 0, 0, 0},          {24, 1, 1, 1},
        {25, 1, 1, 1},          {26, 1, 1, 1},
        {27, 0, 0, 0},          {28, 0, 0, 0},
        {29, 1, 1, 1},          {30, 1, 1, 1},
        {31, 1, 1, 1},          {47, 1, 1, 1},
        {48, 0.4f, 1, 0.4f},    {49, 1, 0.4f, 0.4f},
        {50, 1, 1, 0.6f},       {51, 0.6f, 0.6f, 1},
        {52, 1, 0.5f, 0},       {53, 0.8f, 0.8f, 0.8f},
        {54, 0, 1, 0},          {55, 1, 0.2f, 0.2f},
        {56, 1, 1, 0.2f},       {57, 0.4f, 0.4f, 1},
        {58, 0.5f, 0.3f, 0},    {59, 0.5f, 0.5f, 0.5f},
        {60, 0, 0.6f, 0},       {61, 0.6f, 0.2f, 0},
        {62, 1, 1, 0},          {63, 0.2f, 0.2f, 0.8f},
        {64, 0.5f, 0, 0.5f},    {65, 0.2f, 0.2f, 0.2f},
        {66, 0, 0.2f, 0},       {67, 1, 0, 0},
        {68, 0.6f, 0.6f, 0},    {69, 0.15f, 0.15f, 0.6f},
        {70, 1, 0.2f, 1},       {71, 0, 0, 0},
        {72, 0, 0.1f, 0},       {73, 0.49f, 0.43f, 0.24f},
        {78, 1, 0, 1},          {79, 0, 0, 0},
        {80, 1, 0, 1},          {81, 1, 1, 1},
        {90, 0.5f, 0.5f, 0.4f}, {91, 1, 0.3f, 0},
        {92, 0.5f, 0.5f, 0.4f}, {93, 0.8f, 0.8f, 0.7f},
        {94, 0, 0.6f, 0.2f},    {95, 1, 1, 0.9f},
    };
    for (const entry& e : fixed)
        OGL_assigncolor(e.i, e.r, e.g, e.b);
}

// Each swatch gives a table entry and the pixel to read it from, at byte (row × 512 + column) × 4
// of the RGBA data; the alpha byte is ignored. Example: entry 32 reads the pixel at byte (155 ×
// 512 + 319) × 4 = 318,716.
void OGL_colors_from_interface(const unsigned char* rgba512) {
    struct swatch {
        int index, column, row;
    };
    static const swatch swatches[] = {
        {32, 319, 155}, {33, 319, 147}, {34, 319, 139}, {35, 319, 131}, {36, 319, 123},
        {38, 319, 115}, {39, 319, 107}, {40, 319, 99},  {41, 319, 91},  {43, 319, 83},
        {44, 319, 75},  {45, 319, 67},  {42, 395, 115}, {37, 395, 107},
    };
    for (const swatch& s : swatches) {
        const unsigned char* p = rgba512 + (static_cast<size_t>(s.row) * 512 + s.column) * 4;
        OGL_assigncolor(s.index, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
    }
}

// An index outside the table is dropped without a word, whereas OGL_setcolorINDEX clamps it
// instead.
void OGL_assigncolor(int index, float r, float g, float b) {
    if (index < 0 || index >= col_count) return;
    ui.draw.col_rgb[index][0] = r;
    ui.draw.col_rgb[index][1] = g;
    ui.draw.col_rgb[index][2] = b;
}

// Example: index 120 clamps to 97. Alpha 0.995 records the opaque flag with alpha stored as
// exactly 1, so near-opaque calls record identical ops. Alpha 0.5 records a glColor4f op.
void OGL_setcolorINDEX(int index, float alpha) {
    index = intlim(index, 0, col_count - 1);
    const float* c = ui.draw.col_rgb[index];
    const bool opaque = alpha > 0.99f;
    push_op(op_kind::colour, opaque ? 1 : 0, 0, c[0], c[1], c[2], opaque ? 1.0f : alpha);
}

// mnw's resolution and projection rectangle are read now, at record time, so a resize changes the
// recorded op and therefore the frame.
void OGL_viewport(int mode, float, float, float, float, float, float, float, float, float, float,
                  float scale) {
    if (mode != 2) return; // the perspective view belongs to the simulator
    if (scale == 0.0f) scale = 1.0f;
    push_op(op_kind::viewport, mnw.x_res_now, mnw.y_res_now, mnw.x1_pix / scale, mnw.x2_pix / scale,
            mnw.y1_pix / scale, mnw.y2_pix / scale);
}

// The scale is the smaller of the width/1024 and height/768 ratios, never below 1. The projection
// op is recorded only while top_win >= 0. Example: a 1280×1024 window gives xy_scale_coc 1.25,
// extra_sx 128, x_ctr 640 and extra_ty 256.
void OGL_pix_specs(int) {
    float sx = static_cast<float>(mnw.x_res_now) / 1024.0f;
    float sy = static_cast<float>(mnw.y_res_now) / 768.0f;
    mnw.xy_scale_coc = std::max(1.0f, std::min(sx, sy));
    mnw.xy_scale_now = 1.0f;
    mnw.x1_pix = 0;
    mnw.y1_pix = 0;
    mnw.x2_pix = static_cast<float>(mnw.x_res_now);
    mnw.y2_pix = static_cast<float>(mnw.y_res_now);
    mnw.extra_ty = static_cast<float>(mnw.y_res_now - 768);
    mnw.extra_sx = static_cast<float>(mnw.x_res_now - 1024) * 0.5f;
    mnw.x_ctr = mnw.extra_sx + 512.0f;
    mnw.y_ctr = 384.0f;
    if (mnw.top_win >= 0) OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f);
}

// Only records the op. The GL work happens in apply_2d_state at replay, so its read-backs of GL
// state reflect the frame's earlier ops.
void OGL_2d_state(int units, int blend, float alpha) {
    push_op(op_kind::state, units, blend, alpha);
}

namespace {

// Extra texture units 1 to 5 are disabled only when the active_texture pointer is set and more
// than one unit exists. Unit 0 is then made active again, so later binds and the GL_TEXTURE_2D
// switch apply to it.
void apply_2d_state(int units, int blend, float alpha) {
    set_enabled(GL_FOG, false);
    set_enabled(GL_LIGHTING, false);
    set_enabled(GL_DEPTH_TEST, false);
    GLboolean depth_writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    if (depth_writes) glDepthMask(GL_FALSE);

    if (ui.gl.active_texture && tman.tex_units > 1) {
        for (int u = 1; u < tman.tex_units && u < 6; ++u) {
            ui.gl.active_texture(GL_TEXTURE0 + u);
            set_enabled(GL_TEXTURE_2D, false);
        }
        ui.gl.active_texture(GL_TEXTURE0);
    }
    set_enabled(GL_TEXTURE_2D, units > 0);

    bool want_blend = false, want_alpha_test = false;
    // Case 4 turns both blending and the alpha test off. Blend values 2, 3 and any other unlisted
    // value fall into default and blend.
    switch (blend) {
    case 0:
        want_blend = alpha < 0.99f;
        break;
    case 1:
        want_blend = true;
        break;
    case 4:
        break;
    case 5:
        want_blend = true;
        break;
    case 6:
        want_alpha_test = true;
        break;
    case 7:
        want_blend = want_alpha_test = true;
        break;
    default:
        want_blend = true;
        break;
    }
    set_enabled(GL_BLEND, want_blend);
    // Lines keep whatever alpha test is set; every other rule says what it wants.
    if (blend != 0) set_enabled(GL_ALPHA_TEST, want_alpha_test);
}

} // namespace

// The reset to entry 47 is recorded before the comparison, so it is part of both frames being
// compared. A frame counts as the same only when must_show is clear, the op counts match and every
// byte matches. In that case nothing is drawn or swapped and the ops are just discarded.
void OGL_sbuf() {
    OGL_setcolorINDEX(47, 1.0f);
    frame_record& f = g_frame;
    const bool same = !f.must_show && f.ops.size() == f.shown.size() &&
                      (f.ops.empty() || std::memcmp(f.ops.data(), f.shown.data(),
                                                    f.ops.size() * sizeof(draw_op)) == 0);
    if (!same) {
        draw_pending();
        plat_swap_buffers();
        // Swapping instead of copying gives shown this frame and hands ops the old storage, which
        // is cleared just below.
        f.shown.swap(f.ops);
        f.must_show = false;
        ++f.shown_count;
    }
    f.ops.clear();
    f.drawn = 0;
}

// Only sets the flag. The next OGL_sbuf draws even an unchanged frame and then clears it.
void OGL_invalidate() {
    g_frame.must_show = true;
}

// glFinish blocks until GL is done. Because draw_pending advances drawn, OGL_sbuf does not replay
// these ops.
void OGL_flush() {
    draw_pending();
    glFinish();
}

long long OGL_frames_shown() {
    return g_frame.shown_count;
}

// Blend rule 0 blends only below alpha 0.99 and leaves the alpha test as it was set.
void OGL_line(int colour, float alpha, float x1, float y1, float x2, float y2) {
    OGL_2d_state(0, 0, alpha);
    OGL_setcolorINDEX(colour, alpha);
    // clang-format off
    rec_begin(GL_LINES);
        rec_vertex(x1 + mnw.win_x, y1 + mnw.win_y);
        rec_vertex(x2 + mnw.win_x, y2 + mnw.win_y);
    rec_end();
    // clang-format on
}

// Blend rule 1 always blends and turns the alpha test off.
void OGL_fillrect(int colour, float alpha, float x, float y, float dx, float dy) {
    OGL_2d_state(0, 1, alpha);
    OGL_setcolorINDEX(colour, alpha);
    x += mnw.win_x;
    y += mnw.win_y;
    // clang-format off
    rec_begin(GL_QUADS);
        rec_vertex(x, y);
        rec_vertex(x, y + dy);
        rec_vertex(x + dx, y + dy);
        rec_vertex(x + dx, y);
    rec_end();
    // clang-format on
}

void OGL_grayrect(float x, float y, float dx, float dy, float alpha) {
    OGL_fillrect(12, alpha, x, y, dx, dy);
}

// Passes minus the sub-window origin, so once OGL_fillrect adds it back the rectangle starts at
// window pixel (0, 0) and covers the whole window.
void OGL_plot_back_col() {
    OGL_fillrect(32, 1.0f, -mnw.win_x, -mnw.win_y, static_cast<float>(mnw.x_res_now),
                 static_cast<float>(mnw.y_res_now));
}

void OGL_2dquad(int texture, int colour, float alpha, float x1, float y1, float s1, float t1,
                float x2, float y2, float s2, float t2, float x3, float y3, float s3, float t3,
                float x4, float y4, float s4, float t4, int tex_units, int blend) {
    // Texturing needs both a positive texture ref and tex_units > 0. Otherwise no bind is recorded
    // and texture unit 0 is switched off.
    bool textured = texture > 0 && tex_units > 0;
    OGL_2d_state(textured ? 1 : 0, blend, alpha);
    if (textured) rec_bind(texture);
    OGL_setcolorINDEX(colour, alpha);
    const float ox = mnw.win_x, oy = mnw.win_y;
    // clang-format off
    rec_begin(GL_QUADS);
        rec_tex_vertex(s1, t1, x1 + ox, y1 + oy);
        rec_tex_vertex(s2, t2, x2 + ox, y2 + oy);
        rec_tex_vertex(s3, t3, x3 + ox, y3 + oy);
        rec_tex_vertex(s4, t4, x4 + ox, y4 + oy);
    rec_end();
    // clang-format on
}

// On a bad charset it alerts and returns 0 without recording anything or writing the
// out-arguments.
int OGL_strtex(int charset, int colour, float* ox, float* oy, int* cell_dx, int* cell_dy) {
    charset_info cs;
    if (!charset_of(charset, &cs)) {
        __MACIBM_alert(0, "String proc with bad charset!", "", "", "", alert_fatal, "HL_GRAPH",
                       __LINE__);
        return 0;
    }
    OGL_2d_state(1, 1, 1.0f);
    rec_bind(cs.texture);
    OGL_setcolorINDEX(colour, 1.0f);
    *ox = cs.ox;
    *oy = cs.oy;
    *cell_dx = cs.cell_dx;
    *cell_dy = cs.cell_dy;
    return cs.advance;
}

// The pen starts at the rounded window position, 2 pixels below y. Each line break moves it down
// 10 pixels and back to the left edge. Without wrap, newlines are skipped and all text stays on
// one line.
void OGL_layout_string(float x, float y, const std::string& text, float width, int charset,
                       void (*emit)(const glyph_place&, void*), void* ctx) {
    charset_info cs;
    if (!charset_of(charset, &cs)) return;
    const bool wrap = width < 9999.0f;
    const float left = static_cast<float>(nearest(x + mnw.win_x));
    float pen_x = left;
    float pen_y = static_cast<float>(nearest(y + mnw.win_y) - 2);
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n') {
            if (wrap) {
                pen_x = left;
                pen_y -= 10.0f;
            }
            continue;
        }
        if (c == '\r' || c == '\t') continue;
        int glyph;
        // Charset 103 uses two bytes per glyph: glyph = (first − 1) × 127 + (second − 1), and a
        // lone final byte is paired with 1. Example: bytes 2 and 5 give glyph 131, which is column
        // 11, row 3 of the Korean sheet.
        if (charset == 103) {
            int first = static_cast<unsigned char>(c);
            int second = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 1;
            glyph = (first - 1) * 127 + (second - 1);
            ++i;
        } else {
            glyph = glyph_index(c);
        }
        emit(glyph_place{pen_x, pen_y, glyph}, ctx);
        // Fixed-advance charsets step by cs.advance; charset 100 steps by the byte's own width.
        pen_x += static_cast<float>(cs.advance ? cs.advance : chr_dx(c));
        if (wrap && wrap_break(c)) {
            // Measure the next word at 6 pixels a character and break before it if it
            // would pass the right edge.
            size_t j = i + 1;
            while (j < n && !wrap_break(text[j]) && text[j] != '\n')
                ++j;
            // Example: left 0, width 100, pen at 90 after a space, and a next word of 3 characters
            // measuring 18. Since 100 < 108, the line breaks before that word.
            float measure = 6.0f * static_cast<float>(j - (i + 1));
            if (left + width < pen_x + measure) {
                pen_x = left;
                pen_y -= 10.0f;
            }
        }
    }
}

// OGL_strtex records the state, bind and colour. Layout then fills the vector, and
// emit_glyph_quads records one quad run. With a bad charset the layout places nothing.
void OGL_string(int colour, float x, float y, const std::string& text, float width, int charset) {
    float ox, oy;
    int cdx, cdy;
    OGL_strtex(charset, colour, &ox, &oy, &cdx, &cdy);
    charset_info cs;
    charset_of(charset, &cs);
    std::vector<glyph_place> places;
    places.reserve(text.size());
    OGL_layout_string(x, y, text, width, charset, collect, &places);
    emit_glyph_quads(places, cs);
}

// Cells are filled right to left from the magnitude rounded to `decimals` places. Example: value
// 1234.5, digits 6, decimals 1 gives whole 12345 and cells "012345". The point goes half a cell
// left of cell 5 and a comma half a cell left of cell 2.
void OGL_number(int colour, float x, float y, float value, int digits, int decimals, int charset) {
    if (charset != 101 && charset != 102) {
        __MACIBM_alert(0, "Numbers must be mono-spaced!",
                       "This is because we increment by a constant step size for each digit.", "",
                       "", alert_fatal, "HL_GRAPH", __LINE__);
        return;
    }
    float ox, oy;
    int cdx, cdy;
    const int adv = OGL_strtex(charset, colour, &ox, &oy, &cdx, &cdy);
    charset_info cs;
    charset_of(charset, &cs);
    digits = intlim(digits, 1, 20);
    decimals = intlim(decimals, 0, digits);
    const float px = static_cast<float>(nearest(x + mnw.win_x));
    const float py = static_cast<float>(nearest(y + mnw.win_y) - 2);
    const double scaled = std::fabs(static_cast<double>(value)) * std::pow(10.0, decimals);
    unsigned long long whole = static_cast<unsigned long long>(scaled + 0.5);
    const int int_cells = digits - decimals;

    // Integer cells the value needs; when the field is too narrow the value is shown as a
    // short mantissa, "e" and the count of dropped digits.
    unsigned long long int_part = whole;
    for (int d = 0; d < decimals; ++d)
        int_part /= 10;
    int needed = 1;
    for (unsigned long long v = int_part; v > 9 && needed < 20; v /= 10)
        ++needed;
    std::string cells;
    // Example: value 1234567 with 5 digits and 0 decimals needs 7 integer cells. So 4 digits are
    // dropped and the cells read "123e4".
    if (needed > int_cells && int_cells >= 3) {
        int dropped = needed - (int_cells - 2);
        if (dropped > 9) dropped = 9;
        std::string all = std::to_string(int_part);
        cells = all.substr(0, static_cast<size_t>(int_cells - 2)) + "e" +
                static_cast<char>('0' + dropped);
        for (int d = 0; d < decimals; ++d)
            cells += '0';
    } else {
        cells.assign(static_cast<size_t>(digits), '0');
        unsigned long long v = whole;
        for (int k = digits - 1; k >= 0; --k) {
            cells[static_cast<size_t>(k)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    }

    std::vector<glyph_place> places;
    for (int k = 0; k < digits; ++k)
        places.push_back(
            {px + static_cast<float>(adv * k), py, glyph_index(cells[static_cast<size_t>(k)])});
    // The minus sign sits one cell left of x, outside the field. It appears only when the scaled
    // magnitude exceeds 0.1 units of the last place.
    if (value < 0 && scaled > 0.1) places.push_back({px - adv, py, glyph_index('-')});
    const float fadv = static_cast<float>(adv);
    if (decimals > 0) places.push_back({px + fadv * (int_cells - 0.5f), py, glyph_index('.')});
    // Adds up to three commas, one for each full group of three integer cells.
    for (int group : {3, 6, 9})
        if (int_cells > group)
            places.push_back({px + fadv * (int_cells - group - 0.5f), py, glyph_index(',')});
    emit_glyph_quads(places, cs);
}

// Leaves a GL_QUADS run open. Only OGL_quad_batch_add calls may follow until OGL_quad_batch_end,
// because any other primitive records its own state change and begin inside the open run.
void OGL_quad_batch_begin(int texture, int colour, float alpha, int blend) {
    OGL_2d_state(texture > 0 ? 1 : 0, blend, alpha);
    if (texture > 0) rec_bind(texture);
    OGL_setcolorINDEX(colour, alpha);
    rec_begin(GL_QUADS);
}

void OGL_quad_batch_add(float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                        float t1) {
    // Corners go lower-left, upper-left, upper-right, lower-right, with (s0, t0) at (x0, y0),
    // after the sub-window offset is added.
    x0 += mnw.win_x;
    x1 += mnw.win_x;
    y0 += mnw.win_y;
    y1 += mnw.win_y;
    // clang-format off
        rec_tex_vertex(s0, t0, x0, y0);
        rec_tex_vertex(s0, t1, x0, y1);
        rec_tex_vertex(s1, t1, x1, y1);
        rec_tex_vertex(s1, t0, x1, y0);
    // clang-format on
}

void OGL_quad_batch_end() {
    // Closes the run opened by OGL_quad_batch_begin; it must follow every begin, even one with no
    // adds.
    rec_end();
}
