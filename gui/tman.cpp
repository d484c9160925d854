/*
 * Keeps every GL texture under a ref that is also its GL texture name. load_texture picks the ref:
 * a known path reuses its ref, otherwise the first free slot from tex_ref_first_auto, or a fixed
 * ref the caller gives. It records the path in ref_dat and tex_hash, then load_one decodes the
 * image from the built-in scratch buffer or a PNG or BMP file, scales it to the resolution
 * setting, pads it to power-of-two size and uploads it. A failed decode copies the placeholder's
 * record, so make_placeholder should run first. bind_ref goes through name_of_ref and bind_name,
 * whose o_tex/o_mod cache skips repeated GL calls.
 */
#include "gui/tman.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <GL/gl.h>
#include <GL/glext.h> // what came after GL 1.1; Windows' gl.h stops there

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "files/xmap.h"
#include "gui/HL_GRAPH.h" // OGL_invalidate
#include "gui/hl_init.h"
#include "gui/hl_mnw.h"
#include "gui/tex_decode.h"
#include "gui/ui_state.h"
#include "platform/plat_files.h" // plat_is_absolute
#include "platform/plat_folders.h"

#ifndef GL_CLAMP_TO_EDGE
// Token values from the GL specification, defined only when the included headers lack them.
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_GENERATE_MIPMAP
#define GL_GENERATE_MIPMAP 0x8191
#endif

// The single manager that the rest of the program uses.
tman_class tman;

namespace {

// A path that starts with this name reads the image already placed in ui.tex.scratch_array instead
// of a file. The rfind(…, 0) calls below are starts-with tests.
const char* const builtin_prefix = "scratch_array";

// Raises an alert_fatal alert with the location "tman" and the caller's line.
void fatal(const std::string& s1, const std::string& s2, const std::string& s3,
           const std::string& s4, int line) {
    __MACIBM_alert(0, s1, s2, s3, s4, alert_fatal, "tman", line);
}

// Both numbers are printed through %6.0f as doubles in a six-wide field: ref 42, tex 0 gives "ref=
// 42, tex=     0".
std::string ref_tex_text(int ref, int tex) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ref=%6.0f, tex=%6.0f", static_cast<double>(ref),
                  static_cast<double>(tex));
    return buf;
}

// Only the low three bits of filter_type pick the layout. Layouts 0 and 3 give RGB (3 bytes) and 2
// gives alpha (1 byte); 1, 4 and the values load_texture rejects give RGBA. For example,
// filter_type 9 (mipmap flag plus 1) gives 4.
int layout_bytes(int filter_type) {
    switch (filter_type & 7) {
    case 0:
    case 3:
        return 3;
    case 2:
        return 1;
    default:
        return 4;
    }
}

// Any byte count other than 4 or 3 maps to GL_ALPHA.
GLenum layout_format(int bytes) {
    return bytes == 4 ? GL_RGBA : bytes == 3 ? GL_RGB : GL_ALPHA;
}

// Box-filtered mipmap levels built on the processor, for drivers without automatic ones.
void upload_mipmaps(std::vector<unsigned char> level, int w, int h, int bytes, GLenum fmt) {
    // The caller has already uploaded level 0; each pass halves the copy taken by value and
    // uploads it as the next level, until both sides are 1.
    int lvl = 0;
    while (w > 1 || h > 1) {
        halve_box(&level, &w, &h, bytes);
        ++lvl;
        glTexImage2D(GL_TEXTURE_2D, lvl, static_cast<GLint>(fmt), w, h, 0, fmt, GL_UNSIGNED_BYTE,
                     level.data());
    }
}

} // namespace

// Doubles from 1 while still below n and below 1024. For example, n 300 gives 512, n 1 or less
// gives 1, and n 2000 stops at 1024.
int tex_pow2(int n) {
    int p = 1;
    while (p < n && p < 1024)
        p *= 2;
    return p;
}

// All six units start unknown (-1), so the first bind of a real name and mode on each unit reaches
// GL.
tman_class::tman_class() {
    for (int i = 0; i < 6; ++i)
        o_tex[i] = o_mod[i] = -1;
}

// New entries are default ref_dat_struct records (load_type tex_load_free), so any ref up to the
// new size is a valid index afterwards.
void tman_class::grow_to(int ref) {
    if (ref >= static_cast<int>(ref_dat.size())) ref_dat.resize(static_cast<size_t>(ref) + 1);
}

// After this, the next bind_name on each unit issues its GL calls again.
void tman_class::reset_bind() {
    for (int i = 0; i < 6; ++i)
        o_tex[i] = o_mod[i] = -1;
}

// The table grows first, so a ref never loaded returns the default path "un-inited".
const std::string& tman_class::get_path(int ref) {
    grow_to(ref);
    return ref_dat[static_cast<size_t>(ref)].path;
}

void tman_class::make_placeholder() {
    // A small grey-and-magenta checker: obviously not a real picture, never mistaken for one.
    std::vector<unsigned char> px(8 * 8 * 4);
    // The checker is made of 2×2-pixel cells: an odd (x/2 + y/2) gives the magenta tone. For
    // example, x 3, y 0 gives 1 + 0, which is odd.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            unsigned char* p = &px[static_cast<size_t>(y * 8 + x) * 4];
            bool odd = ((x / 2) + (y / 2)) % 2 != 0;
            p[0] = odd ? 200 : 128;
            p[1] = odd ? 60 : 128;
            p[2] = odd ? 200 : 128;
            p[3] = 255;
        }
    // The placeholder's record is a ready 8×8 RGBA file texture named by its own ref. load_one
    // copies this record into every ref whose decode fails.
    grow_to(tex_ref_placeholder);
    ref_dat_struct& r = ref_dat[tex_ref_placeholder];
    r.path = "placeholder";
    r.load_type = tex_load_file;
    r.ogl_num = tex_ref_placeholder;
    r.tex_dx_vis = r.tex_dy_vis = r.tex_dx_tot = r.tex_dy_tot = 8;
    r.tex_vram = 8 * 8 * 4;
    r.tex_mode = GL_RGBA;
    r.load_time = tex_ready;
    r.filter_type = 1;
    glBindTexture(GL_TEXTURE_2D, tex_ref_placeholder);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The bind above went round bind_name, so unit 0's cached name is no longer true.
    o_tex[0] = -1;
}

// Checks the arguments before anything is changed: load_time must be ready or loading, manual_ref
// must lie in 0…3051, and the layout bits must be at most 4. Each violation is fatal. An empty
// path returns 0 and leaves the tables untouched.
int tman_class::load_texture(tex_fail_mode required, int manual_ref, int filter_type, int load_time,
                             const std::string& path) {
    if (path.empty()) return 0;
    if (load_time != tex_ready && load_time != tex_loading)
        fatal("check_load_time: bad load time " + std::to_string(load_time), path, "", "",
              __LINE__);
    if (manual_ref < 0 || manual_ref >= tex_ref_placeholder)
        fatal("check_manual_ref: bad ref " + std::to_string(manual_ref), path, "", "", __LINE__);
    if ((filter_type & 7) > 4)
        fatal("check_filter_type: bad filter type " + std::to_string(filter_type), path, "", "",
              __LINE__);

    int ref = manual_ref;
    // manual_ref 0 means a ref chosen by path. A path already known returns its ref and reloads it
    // only when that ref is not ready.
    if (ref == 0) {
        auto known = tex_hash.find(path);
        if (known != tex_hash.end()) {
            ref = known->second;
            if (ref_dat[static_cast<size_t>(ref)].load_time != tex_ready) {
                tex_load_vars v;
                v.require_tex = required;
                v.filter_type = filter_type;
                v.path = path;
                load_one(ref, v);
            }
            return ref;
        }
        // Scans for the first free slot; when none is free the scan ends at the table's size, and
        // grow_to below appends a record there.
        ref = tex_ref_first_auto;
        while (ref < static_cast<int>(ref_dat.size()) &&
               ref_dat[static_cast<size_t>(ref)].load_type != tex_load_free)
            ++ref;
    }
    grow_to(ref);
    ref_dat_struct& r = ref_dat[static_cast<size_t>(ref)];
    // The slot's old path is unmapped only if it still points at this ref, so another ref that has
    // since taken that path keeps its entry.
    auto old = tex_hash.find(r.path);
    if (old != tex_hash.end() && old->second == ref) tex_hash.erase(old);
    tex_hash[path] = ref;
    // A slot used for the first time gets a full record and is counted in total_texes_ctr. A
    // reused slot keeps its other fields.
    if (r.load_type == tex_load_free) {
        r.path = path;
        r.load_type = tex_load_file;
        r.load_time = tex_ready;
        r.tex_dx_vis = r.tex_dy_vis = r.tex_dx_tot = r.tex_dy_tot = 0;
        r.filter_type = filter_type;
        r.required = required;
        r.tex_mode = GL_RGBA;
        r.tex_vram = 0;
        ++total_texes_ctr;
    }
    r.path = path;
    r.filter_type = filter_type;
    r.required = required;

    tex_load_vars v;
    v.require_tex = required;
    v.manual_ref = manual_ref;
    v.filter_type = filter_type;
    v.path = path;
    const bool ok = load_one(ref, v);
    // A failed load still leaves the ref showing the placeholder. A by-path caller gets that ref
    // back; a fixed-ref caller gets 0.
    if (!ok && manual_ref != 0) return 0;
    return ref;
}

bool tman_class::load_one(int ref, tex_load_vars& v) {
    GLint max_size = 0;
    // The driver's limit is read on every load and capped at 1024. A reported size of 0 or less
    // falls back to 1024.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    maxtexdim = max_size > 0 ? std::min<int>(max_size, 1024) : 1024;

    const int bytes = layout_bytes(v.filter_type);
    v.bytes_per_pix = static_cast<uint8_t>(bytes);
    v.rgb_type = static_cast<int>(layout_format(bytes));
    // depth_change_ok is set for layouts 3 and 4.
    v.depth_change_ok = (v.filter_type & 7) >= 3;

    const bool builtin = v.path.rfind(builtin_prefix, 0) == 0;
    int dx = 0, dy = 0;
    bool decoded = false;
    // For a built-in RGBA image, pixels points at scratch_array itself with no copy; other layouts
    // are repacked into scratch_array_temp. The image counts as decoded only when both sizes are
    // positive and the buffer holds dx × dy × 4 bytes. For example, 512×512 needs 1,048,576 bytes.
    std::vector<unsigned char>* pixels = &ui.tex.scratch_array_temp;
    if (builtin) {
        if (ui.tex.scratch_dx > 0 && ui.tex.scratch_dy > 0 &&
            ui.tex.scratch_array.size() >=
                static_cast<size_t>(ui.tex.scratch_dx) * ui.tex.scratch_dy * 4) {
            dx = ui.tex.scratch_dx;
            dy = ui.tex.scratch_dy;
            if (bytes == 4) {
                pixels = &ui.tex.scratch_array;
            } else {
                repack_rgba(ui.tex.scratch_array.data(), dx * dy, bytes,
                            &ui.tex.scratch_array_temp);
            }
            decoded = true;
        }
    } else {
        // A relative path is taken from the program folder and converted to the system's
        // separators. An empty or unmappable file leaves decoded false. The BMP decoder is tried
        // only when the PNG decoder refuses the data.
        std::string full = v.path;
        if (full.empty() || !plat_is_absolute(full.c_str())) full = plat_program_folder() + full;
        to_os_path(full);
        xmap_class file(full);
        if (file.mBegin && file.mEnd > file.mBegin) {
            const auto* data = reinterpret_cast<const unsigned char*>(file.mBegin);
            const size_t size = static_cast<size_t>(file.mEnd - file.mBegin);
            decoded = load_png_into_scratch(data, size, v.path, bytes, &ui.tex.scratch_array_temp,
                                            &dx, &dy) ||
                      load_bmp_into_scratch(data, size, v.path, bytes, &ui.tex.scratch_array_temp,
                                            &dx, &dy);
        }
    }

    // The failure branch indexes ref_dat again after grow_to, since growing the vector can move
    // its records and leave r invalid.
    ref_dat_struct& r = ref_dat[static_cast<size_t>(ref)];
    if (!decoded) {
        // The failed ref keeps its path but takes the placeholder's record, is marked ready and
        // carries the placeholder's GL name, so binding it shows the checker. Then a failure flag
        // is raised by fail mode; tex_fail_quit is fatal and tex_fail_ignore does nothing.
        std::string path = r.path;
        grow_to(tex_ref_placeholder);
        ref_dat_struct copy = ref_dat[tex_ref_placeholder];
        ref_dat[static_cast<size_t>(ref)] = copy;
        ref_dat[static_cast<size_t>(ref)].path = path;
        ref_dat[static_cast<size_t>(ref)].load_time = tex_ready;
        ref_dat[static_cast<size_t>(ref)].ogl_num = tex_ref_placeholder;
        switch (v.require_tex) {
        case tex_fail_warn_scene:
            scene_load_fail = 1;
            break;
        case tex_fail_warn_plane:
            plane_load_fail = 1;
            break;
        case tex_fail_warn_install:
            instl_load_fail = 1;
            break;
        case tex_fail_quit:
            fatal("Trying to load a texture that you do not have!",
                  "This smacks of a mis-installed copy of Corvale!",
                  std::string("Please download a fresh installer from ") + maker_web_host() +
                      " and install again. The missing file is:",
                  v.path, __LINE__);
            break;
        default:
            break;
        }
        return false;
    }

    // Interface images keep every pixel; other images follow the resolution setting.
    float scale = 1.0f;
    const bool interface_ref = (ref >= tex_ref_interface && ref <= tex_ref_korean) || ref == 355 ||
                               ref == 358 || ref == 359 || ref == tex_ref_placeholder;
    if (!interface_ref) {
        // tex_res is clamped to 0…5; for example, 3 gives 1/4. The scale is then raised so no side
        // drops below one pixel: a 2048×8 image at 1/32 takes max(1/32, 1/2048, 1/8) = 1/8 and
        // becomes 256×1.
        static const float by_res[] = {1.0f / 32, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f};
        scale = by_res[std::clamp(mnw.tex_res, 0, 5)];
        scale = std::max({scale, 1.0f / static_cast<float>(dx), 1.0f / static_cast<float>(dy)});
    }
    // Halves until both sides fit maxtexdim. For example, a 2048×2048 image at scale 1 with a
    // limit of 1024 ends at 0.5, which gives 1024×1024.
    while ((dx * scale > static_cast<float>(maxtexdim) ||
            dy * scale > static_cast<float>(maxtexdim)) &&
           scale > 1e-6f)
        scale *= 0.5f;
    const int vis_dx = std::max(1, static_cast<int>(std::lround(dx * scale)));
    const int vis_dy = std::max(1, static_cast<int>(std::lround(dy * scale)));
    // Resampling happens only when the size changes. A built-in image is copied into the temporary
    // buffer first, so scratch_array keeps the original pixels.
    if (vis_dx != dx || vis_dy != dy) {
        if (pixels != &ui.tex.scratch_array_temp) ui.tex.scratch_array_temp = *pixels;
        pixels = &ui.tex.scratch_array_temp;
        resample_nearest(pixels, dx, dy, bytes, vis_dx, vis_dy);
    }
    // Sides never exceed maxtexdim here, so the padded sizes are at most 1024. For example,
    // 300×200 pads to 512×256.
    const int tot_dx = tex_pow2(vis_dx), tot_dy = tex_pow2(vis_dy);
    if ((tot_dx & (tot_dx - 1)) != 0 || (tot_dy & (tot_dy - 1)) != 0)
        fatal("load_tex: Trying to read a texture that is not a power of 2!", v.path, "", "",
              __LINE__);
    v.dx_vis = vis_dx;
    v.dy_vis = vis_dy;
    v.dx_tot = tot_dx;
    v.dy_tot = tot_dy;
    v.used_buf = pixels->data();

    // The progress line is shown only for file images outside the listed refs, and only once GL is
    // initialised.
    if (v.show_init && !builtin && ref != tex_ref_interface && ref != tex_ref_korean &&
        ref != 355 && ref != tex_ref_placeholder && core.ogl_inited)
        MACIBM_show_init("Loading bitmap " + v.path + ".", nullptr);

    // The picture goes into the lower-left corner of a zero-filled power-of-two texture.
    std::vector<unsigned char> padded;
    const unsigned char* upload = pixels->data();
    if (tot_dx != vis_dx || tot_dy != vis_dy) {
        // Each row is copied at a stride of tot_dx × bytes. For example, 300×200 RGB in 512×256:
        // 900-byte rows land in 1536-byte rows, and rows 200–255 stay zero.
        padded.assign(static_cast<size_t>(tot_dx) * tot_dy * bytes, 0);
        for (int y = 0; y < vis_dy; ++y)
            std::memcpy(&padded[static_cast<size_t>(y) * tot_dx * bytes],
                        pixels->data() + static_cast<size_t>(y) * vis_dx * bytes,
                        static_cast<size_t>(vis_dx) * bytes);
        upload = padded.data();
    }

    const GLenum fmt = layout_format(bytes);
    const bool mipmaps = (v.filter_type & tex_flag_mipmap) != 0;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ref));
    o_tex[0] = -1; // the cache no longer knows what unit 0 holds
    // With driver mipmaps, the flag must be set before the upload so GL builds the levels from it.
    // Without them, upload_mipmaps builds the levels afterwards on the processor.
    if (mipmaps && ui.gl.found.genmini) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    // When the same GL name, format and padded size as the last upload match, the pixels are
    // replaced in place. Anything else reallocates the texture.
    if (r.tex_vram != 0 && r.ogl_num == ref && r.tex_mode == static_cast<int>(fmt) &&
        static_cast<int>(r.tex_dx_tot) == tot_dx && static_cast<int>(r.tex_dy_tot) == tot_dy) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tot_dx, tot_dy, fmt, GL_UNSIGNED_BYTE, upload);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt), tot_dx, tot_dy, 0, fmt,
                     GL_UNSIGNED_BYTE, upload);
    }
    if (mipmaps && !ui.gl.found.genmini)
        upload_mipmaps(std::vector<unsigned char>(upload, upload + static_cast<size_t>(tot_dx) *
                                                                       tot_dy * bytes),
                       tot_dx, tot_dy, bytes, fmt);

    // Only images whose path begins "Resources:bitmaps:earth" repeat, and only without
    // tex_flag_no_repeat. The rest clamp to the edge when the driver offers it, and to GL_CLAMP
    // otherwise.
    const bool repeat = v.path.rfind("Resources:bitmaps:earth", 0) == 0 &&
                        (v.filter_type & tex_flag_no_repeat) == 0;
    const GLint wrap = repeat ? GL_REPEAT
                       : (ui.gl.found.clamp_ARB || ui.gl.found.clamp_SGI || ui.gl.found.opengl_12)
                           ? GL_CLAMP_TO_EDGE
                           : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    // The installer's backgrounds (331, 332) always cover the window texel for pixel, where
    // nearest sampling looks the same as filtering and costs a software renderer less.
    const bool sharp = ref == tex_ref_interface || ref == tex_ref_background ||
                       ref == tex_ref_background_world || ref == 358 || ref == 359 ||
                       (ref == 355 && scale < 1.0f);
    // Sharp refs use nearest sampling both ways; ref 355 is sharp only when scaled down. The
    // others use linear sampling, or trilinear when mipmapped.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sharp ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    sharp     ? GL_NEAREST
                    : mipmaps ? GL_LINEAR_MIPMAP_LINEAR
                              : GL_LINEAR);

    // Counts a texture only when this ref had no upload under its own name yet. A reload does not
    // count twice, but a ref that held the placeholder's record counts on its first real upload.
    if (r.tex_vram == 0 || r.ogl_num != ref) ++loaded_texes_ctr;
    r.load_type = tex_load_file;
    r.load_time = tex_ready;
    r.ogl_num = ref;
    r.tex_dx_vis = static_cast<float>(vis_dx);
    r.tex_dy_vis = static_cast<float>(vis_dy);
    r.tex_dx_tot = static_cast<float>(tot_dx);
    r.tex_dy_tot = static_cast<float>(tot_dy);
    r.tex_vram = tot_dx * tot_dy * bytes;
    r.tex_mode = static_cast<int>(fmt);
    // The texture's name may be the one a shown frame already binds, with other pixels in it.
    OGL_invalidate();
    return true;
}

void tman_class::bind_ref(int ref, int unit, int mode) {
    // A unit beyond what the context offers, or beyond the six cached ones, is ignored without a
    // bind.
    if (unit < 0 || unit >= tex_units || unit >= 6) return;
    bind_name(name_of_ref(ref), unit, mode);
}

int tman_class::name_of_ref(int ref) {
    if (ref == 0) return 0;
    grow_to(ref);
    const ref_dat_struct& r = ref_dat[static_cast<size_t>(ref)];
    int name = 0;
    // A ref never loaded has load_time 0, so it gets the placeholder along with a logged alert. A
    // ref that is still loading gets the placeholder without an alert.
    if (r.load_time != tex_ready) {
        name = tex_ref_placeholder;
        if (r.load_time != tex_loading)
            __MACIBM_alert(0, "missing non-scenery texture - how?", r.path, "", "", alert_logged,
                           "tman", __LINE__);
    } else {
        name = r.ogl_num;
    }
    if (name == 0)
        fatal("Trying to bind a null tex!", ref_tex_text(ref, name), r.path, "", __LINE__);
    return name;
}

void tman_class::bind_name(int name, int unit, int mode) {
    if (unit < 0 || unit >= tex_units || unit >= 6) return;
    // When the unit already holds this name and mode, no GL call is made.
    if (o_tex[unit] == name && o_mod[unit] == mode) return;
    // Only units beyond the first switch the active unit. The switch is undone at the end, so
    // other code keeps finding unit 0 active.
    if (unit != 0 && ui.gl.active_texture) ui.gl.active_texture(GL_TEXTURE0 + unit);
    // Only the part that changed is sent to GL, and the cache is updated with it.
    if (o_tex[unit] != name) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
        o_tex[unit] = name;
    }
    if (o_mod[unit] != mode) {
        // Modes 1–6 are the simulator's combiner set-ups; the installer only modulates.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        o_mod[unit] = mode;
    }
    if (unit != 0 && ui.gl.active_texture) ui.gl.active_texture(GL_TEXTURE0);
}
