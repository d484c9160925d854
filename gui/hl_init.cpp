/*
 * Brings up the single window with its GL context, probes the driver into ui.gl.found, and takes
 * the display mode and window back down at the end. MACIBM_init sets the order. It resets state,
 * records the desktop mode and perhaps requests a switch, creates the context, reads the GL
 * strings, logs the findings, loads the built-in textures, then opens the first sub-window and
 * sets core.ogl_inited. MACIBM_setres shares the recorded start-up mode with the shut-down hook.
 * g_switch_pending carries a switch asked for before the window exists into MACIBM_make_context.
 */
#include "gui/hl_init.h"

#include <GL/gl.h>
#include <GL/glext.h> // what came after GL 1.1; Windows' gl.h stops there

#include <algorithm>
#include <cstring>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_alert_gl.h"
#include "gui/hl_mnw.h"
#include "gui/texes.h"
#include "gui/tman.h"
#include "gui/ui_state.h"
#include "hooks/hooks.h"
#include "jobs/HL_THREAD.h"
#include "log/hl_log.h"
#include "platform/plat_window.h"

#ifndef GL_MAX_TEXTURE_UNITS_ARB
// These are defined here only when the installed glext.h lacks them, so the queries below still
// compile.
#define GL_MAX_TEXTURE_UNITS_ARB 0x84E2
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif

void alert_gl(int return_window, const std::string& s1, const std::string& s2,
              const std::string& s3, const std::string& s4, int mode,
              const std::string& location); // hl_alert_gl.cpp

namespace {

// The start-up display mode, recorded by the first MACIBM_setres.
bool g_mode_recorded = false;
// sres_orig keeps the switch flag of that first call, and a restore happens only when it is
// non-zero.
int hres_orig = 0, vres_orig = 0, cres_orig = 0, sres_orig = 0;
// MACIBM_setres(1) sets this when there is no window yet; MACIBM_make_context does the switch and
// clears it.
bool g_switch_pending = false; // the window must exist before its mode can change

// Counts the MACIBM_show_init calls made without a fraction. It is reset at the end of
// MACIBM_init.
int g_show_init_calls = 0;

// GL identification strings go through fixed 500-byte buffers.
void read_gl_string(GLenum name, char (&buf)[500]) {
    // A null result is read as an empty string.
    const char* s = reinterpret_cast<const char*>(glGetString(name));
    if (!s) s = "";
    // A string of 500 bytes or more cannot fit with its terminator. The fatal alert is raised and
    // the buffer is left as it was.
    if (std::strlen(s) >= sizeof buf) {
        __MACIBM_alert(0, "String too long!", "", "", "", alert_fatal, "hl_init", __LINE__);
        return;
    }
    std::strcpy(buf, s);
}

// Matches whole names only: a hit counts only when spaces or the string's ends bound it. Example:
// searching "A" in "A_x A" first finds index 0, followed by '_', so the search resumes at 1. It
// then finds index 4, preceded by a space and ending at the string's end, and returns true.
bool has_ext(const std::string& all, const char* name) {
    const std::string n(name);
    size_t at = 0;
    while ((at = all.find(n, at)) != std::string::npos) {
        const size_t end = at + n.size();
        if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' ')) return true;
        // Resuming past the rejected hit keeps the search moving forward, so it ends.
        at = end;
    }
    return false;
}

// MACIBM_init has come through. The shut-down takes the display mode and the window back only
// from then on: a fatal end during MACIBM_init leaves them as they are.
bool g_init_done = false;

// The display mode is restored before the window and its context are destroyed.
void close_window() {
    if (!g_init_done) return;
    MACIBM_setres(0);
    MACIBM_nuke_context(0);
}

// The display is gone: the window can be neither shown nor taken down, so the shut-down
// runs without that step; the job runner stops and the log says why the program ends.
void display_lost() {
    xer << "The connection to the display was lost.\n";
    hooks.finishup_close_window = nullptr;
    MACIBM_finishup(0);
}

// Called after every probe in MACIBM_init, so the values written are final. The flush pushes the
// lines out before the rest of start-up.
void log_gl_situation(const char* vendor, const char* renderer, const char* version,
                      const std::string& ext) {
    const gl_found_struct& f = ui.gl.found;
    xer << "Nimbrel Version 8.20 compiled on " << __DATE__ << " " << __TIME__ << "\n";
    xer << "OpenGL Situation :\n";
    xer << "OpenGL Vendor    :" << vendor << "\n";
    xer << "OpenGL Render    :" << renderer << "\n";
    xer << "OpenGL Version   :" << version << "\n";
    xer << "OpenGL Extensions:" << ext << "\n";
    xer << "found_opengl_12  :" << f.opengl_12 << "\n";
    xer << "found_opengl_13  :" << f.opengl_13 << "\n";
    xer << "found_clamp_SGI  :" << f.clamp_SGI << "\n";
    xer << "found_clamp_ARB  :" << f.clamp_ARB << "\n";
    xer << "found_comb_ARB   :" << f.comb_ARB << "\n";
    xer << "found_mul_tex    :" << f.mul_tex << "\n";
    xer << "found_env_add    :" << f.env_add << "\n";
    xer << "found_dis_fog    :" << f.dis_fog << "\n";
    xer << "found_vbo        :" << f.vbo << "\n";
    xer << "found_var        :" << f.var << "\n";
    xer << "found_vsahder    :" << f.vshader << "\n";
    xer << "found_fshader    :" << f.fshader << "\n";
    xer << "found_genmini    :" << f.genmini << "\n";
    xer << "found_comp_ARB   :" << f.comp_ARB << "\n";
    xer << "found_comp_S3    :" << f.comp_S3 << "\n";
    xer << "found_aniso      :" << f.aniso << "\n";
    xer << "found_fsaa       :" << f.fsaa << "\n";
    xer << "max tex units    :" << f.tex_units << "\n";
    xer << "max iso filtering:" << f.max_aniso << "\n";
    xer << "max texture size :" << f.max_tex_size << "\n";
    xer << "max pbuffer_avail:" << f.pbuffer_avail << "\n";
    xer.flush();
}

} // namespace

const char* maker_web_host() {
    return CORVALE_MAKER_HOST;
}

void MACIBM_setres(int go) {
    mnw.x_res_now = mnw.x_res_req;
    mnw.y_res_now = mnw.y_res_req;
    mnw.col_res_now = mnw.col_res_req;
    int w = 0, h = 0, bits = 32;
    // When the desktop cannot be read, 0×0 at 32 bits is assumed. That size is under 1024×768, so
    // switching is then forced on.
    if (!plat_desktop_mode(&w, &h, &bits)) {
        w = 0;
        h = 0;
        bits = 32;
    }
    int switch_flag = mnw.set_res;
    // Example: an 800×600 desktop with mnw.set_res 0 still gets switch_flag 1, so go 1 switches to
    // the requested mode.
    if (w < 1024 || h < 768) switch_flag = 1;
    // Only the first call records. Later calls, the restore included, keep these values.
    if (!g_mode_recorded) {
        hres_orig = w;
        vres_orig = h;
        cres_orig = bits;
        sres_orig = switch_flag;
        g_mode_recorded = true;
    }
    if (go == 1) {
        if (switch_flag == 0) return;
        // The switch is skipped when the desktop already matches the requested mode in all three
        // values.
        if (w == mnw.x_res_req && h == mnw.y_res_req && bits == mnw.col_res_req) return;
        if (plat_window_exists())
            plat_switch_mode(mnw.x_res_req, mnw.y_res_req, mnw.col_res_req);
        else
            g_switch_pending = true;
        return;
    }
    // go 0 restores only when switching was allowed at the first call.
    if (sres_orig == 0) return;
    plat_restore_mode();
}

int MACIBM_make_context(int win) {
    if (win != 0) return 0; // the installer has one window
    // Cleared so the loop below sees the create message arrive through IBM_handlewin.
    ui.window.have_created_ibm_win = 0;
    if (!plat_window_create("Nimbrel", mnw.x_res_now, mnw.y_res_now, mnw.col_res_now)) return 0;
    plat_event ev;
    // Pumps events, waiting 1 ms when none is queued. After 1000 tries without the create message,
    // the window is destroyed and 0 returned.
    for (int tries = 0; !ui.window.have_created_ibm_win && tries < 1000; ++tries) {
        if (!plat_poll_event(&ev))
            plat_wait_event(1);
        else
            IBM_handlewin(ev);
    }
    if (!ui.window.have_created_ibm_win) {
        plat_window_destroy();
        return 0;
    }
    if (g_switch_pending) {
        plat_switch_mode(mnw.x_res_req, mnw.y_res_req, mnw.col_res_req);
        g_switch_pending = false;
    }
    // All three handle slots point at one static marker, and MACIBM_nuke_context sets them back to
    // null.
    static int handle_marker = 0;
    mnw.window[0] = mnw.context[0] = mnw.dc[0] = &handle_marker;

    // A new context starts from GL defaults, so this fixed-function state is set on every
    // creation.
    const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // Byte alignment for pixel transfers lets rows of any width go without padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glAlphaFunc(GL_GREATER, 0.0f);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glHint(GL_FOG_HINT, GL_FASTEST);
    glFrontFace(GL_CW);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DITHER);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_NORMALIZE);
    glDisable(GL_TEXTURE_1D);
    // Every quad of the interface is emitted in the order its caller gives; culling would
    // drop the ones wound the other way.
    glDisable(GL_CULL_FACE);

    OGL_2d_state(0, 1, 1.0f);
    OGL_setcolorINDEX(47, 1.0f);
    // The new context has nothing bound, so the texture manager's binding record starts over.
    tman.reset_bind();
    OGL_invalidate(); // a new window shows nothing yet
    return 1;
}

void MACIBM_nuke_context(int win) {
    if (win != 0) return;
    plat_window_destroy();
    mnw.window[0] = mnw.context[0] = mnw.dc[0] = nullptr;
    core.ogl_inited = 0; // alerts go to the system box from now on
    // Reset so that a later context does not assume the bindings of this one.
    tman.reset_bind();
}

void MACIBM_window_hooks(hooks_struct* h) {
    h->alert_gl_path = alert_gl;
    h->finishup_close_window = close_window;
    h->display_lost = display_lost;
}

void MACIBM_init() {
    // All window state and the pass loop are reset first, so the defaults below start from a fresh
    // struct.
    mnw = mnw_struct{};
    MACIBM_restart_loop();
    xer_open();
    THREAD_Init();
    OGL_init_colors();
    mnw.x_res_req = 1024;
    mnw.y_res_req = 768;
    mnw.col_res_req = 32;
    mnw.tex_res = 5;
    mnw.lang = -1;
    mnw.prd_FM = mnw.prd_UI = 0.02f;
    mnw.xy_scale_now = 1.0f;
    // No press has happened yet: the first one must not count as a double click.
    mnw.m_down_time = -1000.0f;

    // No window exists yet, so a needed switch is always left pending for MACIBM_make_context.
    MACIBM_setres(1);
    if (!MACIBM_make_context(0)) {
        __MACIBM_alert(0,
                       "I could not set up the graphics for Corvale! I hope your monitor is at "
                       "1024x768 or higher! It must be!",
                       "You do not meet the system requirements or you do not have OpenGL drivers "
                       "or you entered a bad resolution in Corvale!",
                       "You need at least 256 meg of RAM, 16 meg of VRAM, and OpenGl drivers for "
                       "your 3-D accelerator card!",
                       "If you reset the resolution, you can try launching Corvale again, since I "
                       "am resetting Corvale to default resolution now.",
                       alert_fatal, "hl_init", __LINE__);
        return;
    }
    OGL_pix_specs(0);
    mnw.first_miss_cycle = 1;

    // Being static, the buffers start zeroed and outlive this call, so a string that is too long
    // leaves its buffer empty.
    static char vendor[500], renderer[500], version[500];
    read_gl_string(GL_VENDOR, vendor);
    read_gl_string(GL_RENDERER, renderer);
    read_gl_string(GL_VERSION, version);
    const char* ext_c = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::string ext = ext_c ? ext_c : "";

    ui.gl.found = gl_found_struct{};
    gl_found_struct& f = ui.gl.found;
    const std::string ver(version);
    // Versions match by prefix. Example: "1.4.0" matches "1.4" and sets both flags. "2.1" matches
    // no listed prefix, but its leading 2 sets both flags below.
    if (ver.rfind("1.2", 0) == 0) f.opengl_12 = 1;
    for (const char* v : {"1.3", "1.4", "1.5", "2.0"})
        if (ver.rfind(v, 0) == 0) f.opengl_12 = f.opengl_13 = 1;
    // Later versions than the ones named above have everything 1.3 brought.
    if (!ver.empty() && ver[0] >= '2' && ver[0] <= '9') f.opengl_12 = f.opengl_13 = 1;
    f.clamp_SGI =
        has_ext(ext, "GL_SGI_texture_edge_clamp") || has_ext(ext, "GL_SGIS_texture_edge_clamp");
    f.clamp_ARB =
        has_ext(ext, "GL_ARB_texture_edge_clamp") || has_ext(ext, "GL_EXT_texture_edge_clamp");
    f.mul_tex = has_ext(ext, "GL_ARB_multitexture");
    f.env_add = has_ext(ext, "GL_ARB_texture_env_add") || has_ext(ext, "GL_EXT_texture_env_add");
    f.dis_fog = has_ext(ext, "GL_NV_fog_distance");
    f.comp_ARB = has_ext(ext, "GL_ARB_texture_compression");
    f.comp_S3 = has_ext(ext, "GL_EXT_texture_compression_s3tc");
    f.comb_ARB =
        has_ext(ext, "GL_ARB_texture_env_combine") || has_ext(ext, "GL_EXT_texture_env_combine");
    f.vbo = has_ext(ext, "GL_ARB_vertex_buffer_object");
    f.var = has_ext(ext, "GL_APPLE_vertex_array_range");
    f.vshader = has_ext(ext, "GL_ARB_vertex_program");
    f.fshader = has_ext(ext, "GL_ARB_fragment_program");
    f.genmini = has_ext(ext, "GL_SGIS_generate_mipmap");
    f.aniso = has_ext(ext, "GL_EXT_texture_filter_anisotropic");
    f.fsaa = has_ext(ext, "GL_ARB_multisample");
    GLint units = 1;
    // Units are queried only with multitexture. The count is held to 1–6, so a reported 8 gives 6
    // and a 0 gives 1.
    if (f.mul_tex) glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    f.tex_units = std::clamp<int>(units, 1, 6);
    // Without the extension, max_aniso keeps its default of 1.
    if (f.aniso) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &f.max_aniso);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &f.max_tex_size);

    // A renderer named GENERIC… gets a logged, non-fatal alert, and start-up goes on.
    if (std::strncmp(renderer, "GENERIC", 7) == 0)
        __MACIBM_alert(0,
                       "I can not find a 3-D accelerator card that can handle OpenGL that has "
                       "correctly installed drivers.",
                       "I will still let you run the simulator, but the frame rate will NOT allow "
                       "for a good simulation.",
                       "For you to fly realistically, you must use Corvale version Classic, or get "
                       "a 3-D accelerator card that can handle OpenGL.",
                       std::string("See ") + maker_web_host() + " for the cards we recommend.",
                       alert_logged, "hl_init", __LINE__);

    // Without the glActiveTextureARB entry point, the count falls to 1 whatever the driver
    // reported. The texture manager gets the final count.
    ui.gl.active_texture = reinterpret_cast<active_texture_fn>(plat_gl_proc("glActiveTextureARB"));
    if (!ui.gl.active_texture) f.tex_units = 1;
    tman.tex_units = f.tex_units;

    log_gl_situation(vendor, renderer, version, ext);

    tman.make_placeholder();
    recall_ins_texes();
    OGL_colors_from_interface(ui.tex.scratch_array.data());

    // Sub-window -1 stays on top until the first pass of MACIBM_event_proc turns it into 0.
    MACIBM_clear_menus(1);
    MACIBM_startwind(-1, "initial init");
    // From here on the shut-down hook acts, and alerts take the GL path.
    g_init_done = true;
    core.ogl_inited = 1;
    core.app_done = 0;
    // MACIBM_setupforlang loads art only for language 6, so with 0 nothing loads here.
    mnw.lang = 0;
    MACIBM_setupforlang();
    // The two calls that follow draw 0/100 and 1/100, and both clamp up to the 2% minimum.
    g_show_init_calls = 0;
    MACIBM_show_init("Will init plugins.", nullptr);
    MACIBM_show_init("Starting application.", nullptr);
}

void MACIBM_show_init(const std::string& message, const float* fraction) {
    if (!core.ogl_inited) return; // the panel exists only after the first MACIBM_startwind
    // Without a fraction the counter moves one per call; for example, the 50th such call draws
    // 49/100.
    float f = fraction ? *fraction : static_cast<float>(g_show_init_calls++) / 100.0f;
    f = std::clamp(f, 0.02f, 1.0f);
    // Positions are window coordinates; the primitives add the sub-window origin back.
    const float ox = -mnw.win_x, oy = -mnw.win_y, ex = mnw.extra_sx;
    OGL_plot_back_col();
    BTN_frame2(panel_box, ex + 10 + ox, 31 + oy, 310, 195, "");
    OGL_string(47, ex + 22 + ox, 205 + oy, "Nimbrel Version 8.20", 280, 100);
    // The bar spans 1008 units past extra_sx. At f 0.5 the fill ends at 512, and its centre is at
    // 260.
    const float x1 = ex + 8, x2 = ex + 1016;
    BTN_frame1(bar_track, (x1 + x2) / 2 + ox, 15 + oy, x2 - x1, 0);
    const float fill_x2 = x1 + (x2 - x1) * f;
    BTN_frame1(bar_fill, (x1 + fill_x2) / 2 + ox, 15 + oy, fill_x2 - x1, 0);
    OGL_string(59, ex + 22 + ox, 65 + oy, message, 280, 100);
    // Shows the frame at once, so the panel appears without a pass of the event loop.
    OGL_sbuf();
}

void MACIBM_setupforlang() {
    if (mnw.lang == 6)
        tman.load_texture(tex_fail_quit, tex_ref_korean, 257, tex_ready,
                          "Resources:bitmaps:Korean:menu_text.png");
}

void go_to_URL(const std::string& url) {
    plat_open_url(url);
}
