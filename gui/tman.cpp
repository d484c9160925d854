#include "gui/tman.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <GL/gl.h>
#include <png.h>

#include "files/IO_UTILS.h"
#include "files/xmap.h"
#include "gui/hl_alert.h"
#include "gui/hl_init.h"
#include "gui/hl_log.h"
#include "gui/hl_mnw.h"
#include "platform/plat_folders.h"

#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_GENERATE_MIPMAP
#define GL_GENERATE_MIPMAP 0x8191
#endif

tman_class tman;
std::vector<unsigned char> scratch_array;
int scratch_dx = 0, scratch_dy = 0;
std::vector<unsigned char> scratch_array_temp;
active_texture_fn gl_active_texture = nullptr;

namespace {

const char* const builtin_prefix = "scratch_array";

void fatal(const std::string& s1, const std::string& s2, const std::string& s3,
           const std::string& s4, int line) {
    __MACIBM_alert(0, s1, s2, s3, s4, 3, "tman", line);
}

std::string ref_tex_text(int ref, int tex) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "ref=%6.0f, tex=%6.0f", static_cast<double>(ref),
                  static_cast<double>(tex));
    return buf;
}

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

GLenum layout_format(int bytes) {
    return bytes == 4 ? GL_RGBA : bytes == 3 ? GL_RGB : GL_ALPHA;
}

// Repacks RGBA pixels into 3 bytes (RGB) or 1 byte (the luminance) per pixel.
void repack_rgba(const unsigned char* src, int n, int bytes, std::vector<unsigned char>* out) {
    out->resize(static_cast<size_t>(n) * bytes);
    for (int i = 0; i < n; ++i) {
        const unsigned char* p = src + static_cast<size_t>(i) * 4;
        unsigned char* q = out->data() + static_cast<size_t>(i) * bytes;
        if (bytes == 4) {
            std::memcpy(q, p, 4);
        } else if (bytes == 3) {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        } else {
            q[0] = static_cast<unsigned char>((p[0] * 30 + p[1] * 59 + p[2] * 11) / 100);
        }
    }
}

// ---- libpng over a buffer --------------------------------------------------------------

struct png_source {
    const unsigned char* data;
    size_t size;
    size_t pos;
    const std::string* path;
};

void my_readbuf(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<png_source*>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "PNG Read Error, overran end of buffer!");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

void my_error(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    __MACIBM_alert(0, "PNG error!", message ? message : "", path ? *path : "", "", 3, "tman",
                   __LINE__);
    png_longjmp(png, 1);
}

void my_warning(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    xer << "PNG warning! " << (message ? message : "") << ", " << (path ? *path : "") << "\n";
}

png_voidp my_malloc(png_structp, png_alloc_size_t size) {
    return std::malloc(size);
}

void my_free(png_structp, png_voidp p) {
    std::free(p);
}

void ping_fail(const char* what, const std::string& path, int line) {
    fatal("PING-FILE ERROR!", what, path, "", line);
}

// Nearest-pixel resampling of a picture into new_dx × new_dy.
void resample(std::vector<unsigned char>* buf, int dx, int dy, int bytes, int new_dx, int new_dy) {
    std::vector<unsigned char> out(static_cast<size_t>(new_dx) * new_dy * bytes);
    for (int y = 0; y < new_dy; ++y) {
        int sy = static_cast<int>(static_cast<long long>(y) * dy / new_dy);
        for (int x = 0; x < new_dx; ++x) {
            int sx = static_cast<int>(static_cast<long long>(x) * dx / new_dx);
            std::memcpy(&out[(static_cast<size_t>(y) * new_dx + x) * bytes],
                        &(*buf)[(static_cast<size_t>(sy) * dx + sx) * bytes],
                        static_cast<size_t>(bytes));
        }
    }
    buf->swap(out);
}

// Box-filtered mipmap levels built on the processor, for drivers without automatic ones.
void upload_mipmaps(std::vector<unsigned char> level, int w, int h, int bytes, GLenum fmt) {
    int lvl = 0;
    while (w > 1 || h > 1) {
        int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
        std::vector<unsigned char> next(static_cast<size_t>(nw) * nh * bytes);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int c = 0; c < bytes; ++c) {
                    int sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        int sx = std::min(w - 1, x * 2 + (k & 1));
                        int sy = std::min(h - 1, y * 2 + (k >> 1));
                        sum += level[(static_cast<size_t>(sy) * w + sx) * bytes + c];
                    }
                    next[(static_cast<size_t>(y) * nw + x) * bytes + c] =
                        static_cast<unsigned char>(sum / 4);
                }
        level.swap(next);
        w = nw;
        h = nh;
        ++lvl;
        glTexImage2D(GL_TEXTURE_2D, lvl, static_cast<GLint>(fmt), w, h, 0, fmt, GL_UNSIGNED_BYTE,
                     level.data());
    }
}

} // namespace

int tex_pow2(int n) {
    int p = 1;
    while (p < n && p < 1024)
        p *= 2;
    return p;
}

bool load_png_into_scratch(const unsigned char* data, size_t size, const std::string& path,
                           int bytes_per_pix, std::vector<unsigned char>* out, int* dx, int* dy) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_source src{data, size, 8, &path};
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, const_cast<std::string*>(&path), my_error,
                                 my_warning, nullptr, my_malloc, my_free);
    if (!png) {
        ping_fail("!png_ptr", path, __LINE__);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        ping_fail("!info_ptr", path, __LINE__);
        return false;
    }
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, my_readbuf);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (w == 0 || h == 0 || w > 16384 || h > 16384) png_error(png, "image size out of range");

    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0;
    if (bytes_per_pix == 1) {
        if (!grey) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
        png_set_strip_alpha(png);
    } else {
        if (grey) png_set_gray_to_rgb(png);
        if (bytes_per_pix == 3)
            png_set_strip_alpha(png);
        else
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    }
    double file_gamma = 0;
    if (png_get_gAMA(png, info, &file_gamma)) png_set_gamma(png, 2.2, file_gamma);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * bytes_per_pix)
        png_error(png, "unexpected row size after conversion");

    out->assign(static_cast<size_t>(w) * h * bytes_per_pix, 0);
    rows.resize(h);
    // Rows are stored bottom-up, the order GL uploads them, so the picture stands upright.
    for (png_uint_32 r = 0; r < h; ++r)
        rows[r] = out->data() + static_cast<size_t>(h - 1 - r) * w * bytes_per_pix;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    *dx = static_cast<int>(w);
    *dy = static_cast<int>(h);
    return true;
}

bool load_bmp_into_scratch(const unsigned char* data, size_t size, const std::string& path,
                           int bytes_per_pix, std::vector<unsigned char>* out, int* dx, int* dy) {
    auto u16 = [&](size_t at) { return static_cast<unsigned>(data[at] | data[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
               static_cast<uint32_t>(data[at + 2]) << 16 |
               static_cast<uint32_t>(data[at + 3]) << 24;
    };
    if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t offset = u32(10);
    const int32_t w = static_cast<int32_t>(u32(18));
    const int32_t h_signed = static_cast<int32_t>(u32(22));
    if (u16(28) != 24) {
        __MACIBM_alert(0, "Wrong bitmap color depth for texture!", "We need 24-bit color.", path,
                       "", 2, "tman", __LINE__);
        return false;
    }
    if (u32(30) != 0) {
        __MACIBM_alert(0, "Bitmap is compressed!", path, "", "", 2, "tman", __LINE__);
        return false;
    }
    const bool top_down = h_signed < 0;
    const int64_t h = top_down ? -static_cast<int64_t>(h_signed) : h_signed;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        __MACIBM_alert(0, "Trying to read a texture bitmap that is not a bitmap", path, "", "", 2,
                       "tman", __LINE__);
        return false;
    }
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    if (offset > size || stride * static_cast<size_t>(h) > size - offset) {
        __MACIBM_alert(0, "Trying to read a texture bitmap that is not a bitmap", path, "", "", 2,
                       "tman", __LINE__);
        return false;
    }
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int64_t y = 0; y < h; ++y) {
        // A bitmap is stored bottom-up already, as GL uploads it, unless its height is negative.
        const int64_t src_row = top_down ? h - 1 - y : y;
        const unsigned char* row = data + offset + stride * static_cast<size_t>(src_row);
        for (int32_t x = 0; x < w; ++x) {
            unsigned char* q = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = row[x * 3 + 2];
            q[1] = row[x * 3 + 1];
            q[2] = row[x * 3 + 0];
            q[3] = 255;
        }
    }
    repack_rgba(rgba.data(), w * static_cast<int>(h), bytes_per_pix, out);
    *dx = w;
    *dy = static_cast<int>(h);
    return true;
}

tman_class::tman_class() {
    for (int i = 0; i < 6; ++i)
        o_tex[i] = o_mod[i] = -1;
}

void tman_class::grow_to(int ref) {
    if (ref >= static_cast<int>(ref_dat.size())) ref_dat.resize(static_cast<size_t>(ref) + 1);
}

void tman_class::reset_bind() {
    for (int i = 0; i < 6; ++i)
        o_tex[i] = o_mod[i] = -1;
}

const std::string& tman_class::get_path(int ref) {
    grow_to(ref);
    return ref_dat[static_cast<size_t>(ref)].path;
}

void tman_class::make_placeholder() {
    // A small grey-and-magenta checker: obviously not a real picture, never mistaken for one.
    std::vector<unsigned char> px(8 * 8 * 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            unsigned char* p = &px[static_cast<size_t>(y * 8 + x) * 4];
            bool odd = ((x / 2) + (y / 2)) % 2 != 0;
            p[0] = odd ? 200 : 128;
            p[1] = odd ? 60 : 128;
            p[2] = odd ? 200 : 128;
            p[3] = 255;
        }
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
    o_tex[0] = -1;
}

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
        ref = tex_ref_first_auto;
        while (ref < static_cast<int>(ref_dat.size()) &&
               ref_dat[static_cast<size_t>(ref)].load_type != tex_load_free)
            ++ref;
    }
    grow_to(ref);
    ref_dat_struct& r = ref_dat[static_cast<size_t>(ref)];
    auto old = tex_hash.find(r.path);
    if (old != tex_hash.end() && old->second == ref) tex_hash.erase(old);
    tex_hash[path] = ref;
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
    if (!ok && manual_ref != 0) return 0;
    return ref;
}

bool tman_class::load_one(int ref, tex_load_vars& v) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    maxtexdim = max_size > 0 ? std::min<int>(max_size, 1024) : 1024;

    const int bytes = layout_bytes(v.filter_type);
    v.bytes_per_pix = static_cast<uint8_t>(bytes);
    v.rgb_type = static_cast<int>(layout_format(bytes));
    v.depth_change_ok = (v.filter_type & 7) >= 3;

    const bool builtin = v.path.rfind(builtin_prefix, 0) == 0;
    int dx = 0, dy = 0;
    bool decoded = false;
    std::vector<unsigned char>* pixels = &scratch_array_temp;
    if (builtin) {
        if (scratch_dx > 0 && scratch_dy > 0 &&
            scratch_array.size() >= static_cast<size_t>(scratch_dx) * scratch_dy * 4) {
            dx = scratch_dx;
            dy = scratch_dy;
            if (bytes == 4) {
                pixels = &scratch_array;
            } else {
                repack_rgba(scratch_array.data(), dx * dy, bytes, &scratch_array_temp);
            }
            decoded = true;
        }
    } else {
        std::string full = v.path;
        if (full.empty() || full[0] != '/') full = plat_program_folder() + full;
        to_os_path(full);
        xmap_class file(full);
        if (file.mBegin && file.mEnd > file.mBegin) {
            const auto* data = reinterpret_cast<const unsigned char*>(file.mBegin);
            const size_t size = static_cast<size_t>(file.mEnd - file.mBegin);
            decoded =
                load_png_into_scratch(data, size, v.path, bytes, &scratch_array_temp, &dx, &dy) ||
                load_bmp_into_scratch(data, size, v.path, bytes, &scratch_array_temp, &dx, &dy);
        }
    }

    ref_dat_struct& r = ref_dat[static_cast<size_t>(ref)];
    if (!decoded) {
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
    const bool interface_ref = (ref >= 329 && ref <= 333) || ref == 355 || ref == 358 ||
                               ref == 359 || ref == tex_ref_placeholder;
    if (!interface_ref) {
        static const float by_res[] = {1.0f / 32, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f};
        scale = by_res[std::clamp(mnw.tex_res, 0, 5)];
        scale = std::max({scale, 1.0f / static_cast<float>(dx), 1.0f / static_cast<float>(dy)});
    }
    while ((dx * scale > static_cast<float>(maxtexdim) ||
            dy * scale > static_cast<float>(maxtexdim)) &&
           scale > 1e-6f)
        scale *= 0.5f;
    const int vis_dx = std::max(1, static_cast<int>(std::lround(dx * scale)));
    const int vis_dy = std::max(1, static_cast<int>(std::lround(dy * scale)));
    if (vis_dx != dx || vis_dy != dy) {
        if (pixels != &scratch_array_temp) scratch_array_temp = *pixels;
        pixels = &scratch_array_temp;
        resample(pixels, dx, dy, bytes, vis_dx, vis_dy);
    }
    const int tot_dx = tex_pow2(vis_dx), tot_dy = tex_pow2(vis_dy);
    if ((tot_dx & (tot_dx - 1)) != 0 || (tot_dy & (tot_dy - 1)) != 0)
        fatal("load_tex: Trying to read a texture that is not a power of 2!", v.path, "", "",
              __LINE__);
    v.dx_vis = vis_dx;
    v.dy_vis = vis_dy;
    v.dx_tot = tot_dx;
    v.dy_tot = tot_dy;
    v.used_buf = pixels->data();

    if (v.show_init && !builtin && ref != 329 && ref != 333 && ref != 355 &&
        ref != tex_ref_placeholder && ogl_inited)
        MACIBM_show_init("Loading bitmap " + v.path + ".", nullptr);

    // The picture goes into the lower-left corner of a zero-filled power-of-two texture.
    std::vector<unsigned char> padded;
    const unsigned char* upload = pixels->data();
    if (tot_dx != vis_dx || tot_dy != vis_dy) {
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
    if (mipmaps && gl_found.genmini) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    if (r.tex_vram != 0 && r.ogl_num == ref && r.tex_mode == static_cast<int>(fmt) &&
        static_cast<int>(r.tex_dx_tot) == tot_dx && static_cast<int>(r.tex_dy_tot) == tot_dy) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tot_dx, tot_dy, fmt, GL_UNSIGNED_BYTE, upload);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(fmt), tot_dx, tot_dy, 0, fmt,
                     GL_UNSIGNED_BYTE, upload);
    }
    if (mipmaps && !gl_found.genmini)
        upload_mipmaps(std::vector<unsigned char>(upload, upload + static_cast<size_t>(tot_dx) *
                                                                       tot_dy * bytes),
                       tot_dx, tot_dy, bytes, fmt);

    const bool repeat = v.path.rfind("Resources:bitmaps:earth", 0) == 0 &&
                        (v.filter_type & tex_flag_no_repeat) == 0;
    const GLint wrap = repeat ? GL_REPEAT
                       : (gl_found.clamp_ARB || gl_found.clamp_SGI || gl_found.opengl_12)
                           ? GL_CLAMP_TO_EDGE
                           : GL_CLAMP;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    const bool sharp = ref == 329 || ref == 358 || ref == 359 || (ref == 355 && scale < 1.0f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sharp ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    sharp     ? GL_NEAREST
                    : mipmaps ? GL_LINEAR_MIPMAP_LINEAR
                              : GL_LINEAR);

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
    return true;
}

void tman_class::bind_ref(int ref, int unit, int mode) {
    if (unit < 0 || unit >= tex_units || unit >= 6) return;
    int name = 0;
    if (ref != 0) {
        grow_to(ref);
        const ref_dat_struct& r = ref_dat[static_cast<size_t>(ref)];
        if (r.load_time != tex_ready) {
            name = tex_ref_placeholder;
            if (r.load_time != tex_loading)
                __MACIBM_alert(0, "missing non-scenery texture - how?", r.path, "", "", 2, "tman",
                               __LINE__);
        } else {
            name = r.ogl_num;
        }
        if (name == 0)
            fatal("Trying to bind a null tex!", ref_tex_text(ref, name), r.path, "", __LINE__);
    }
    if (o_tex[unit] == name && o_mod[unit] == mode) return;
    if (unit != 0 && gl_active_texture) gl_active_texture(GL_TEXTURE0 + unit);
    if (o_tex[unit] != name) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
        o_tex[unit] = name;
    }
    if (o_mod[unit] != mode) {
        // Modes 1–6 are the simulator's combiner set-ups; the installer only modulates.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        o_mod[unit] = mode;
    }
    if (unit != 0 && gl_active_texture) gl_active_texture(GL_TEXTURE0);
}
