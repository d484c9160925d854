/*
 * Decodes picture bytes held in memory into the pixel buffers that the texture code uploads.
 * load_png_into_scratch drives libpng through a reader over the buffer and its own error, warning
 * and allocation hooks, and lets libpng convert every colour type to the requested 1, 3 or 4 bytes
 * per pixel. load_bmp_into_scratch parses the 24-bit bitmap header by hand, turns BGR into RGBA
 * and passes the result through repack_rgba. Both write rows bottom-up and report the size through
 * dx and dy. resample_nearest and halve_box work on such buffers afterwards, each swapping its
 * result into the caller's vector.
 */
#include "gui/tex_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "alert/hl_alert.h"
#include "log/hl_log.h"

namespace {

// ---- libpng over a buffer --------------------------------------------------------------

struct png_source {
    // Read cursor handed to libpng as its io pointer; pos starts at 8 because the signature is
    // checked before libpng sees the data.
    const unsigned char* data;
    size_t size;
    size_t pos;
    const std::string* path;
};

void my_readbuf(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<png_source*>(png_get_io_ptr(png));
    // Compared against the bytes left rather than pos + count, so the test cannot wrap; png_error
    // then leaves through my_error.
    if (count > src->size - src->pos) png_error(png, "PNG Read Error, overran end of buffer!");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

void my_error(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    // path comes from the error pointer given to png_create_read_struct_2. After the alert,
    // png_longjmp returns control to the setjmp in load_png_into_scratch, which frees the structs
    // and returns false, since libpng's error hook must not return.
    __MACIBM_alert(0, "PNG error!", message ? message : "", path ? *path : "", "", alert_fatal,
                   "tman", __LINE__);
    png_longjmp(png, 1);
}

void my_warning(png_structp png, png_const_charp message) {
    auto* path = static_cast<const std::string*>(png_get_error_ptr(png));
    // Warnings are only logged and decoding goes on.
    xer << "PNG warning! " << (message ? message : "") << ", " << (path ? *path : "") << "\n";
}

png_voidp my_malloc(png_structp, png_alloc_size_t size) {
    return std::malloc(size);
}

void my_free(png_structp, png_voidp p) {
    std::free(p);
}

void ping_fail(const char* what, const std::string& path, int line) {
    __MACIBM_alert(0, "PING-FILE ERROR!", what, path, "", alert_fatal, "tman", line);
}

} // namespace

// Reads 4 bytes per source pixel whatever bytes is. Any bytes other than 4 or 3 gives one
// luminance byte weighted 30/59/11 percent: RGB (200,100,50) gives (6000+5900+550)/100 = 124, and
// alpha is dropped.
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

void resample_nearest(std::vector<unsigned char>* buf, int dx, int dy, int bytes, int new_dx,
                      int new_dy) {
    std::vector<unsigned char> out(static_cast<size_t>(new_dx) * new_dy * bytes);
    for (int y = 0; y < new_dy; ++y) {
        // The product is taken in 64 bits so large sizes do not overflow; since y < new_dy, sy
        // stays below dy. Example: dy 300 into 256 rows, row 255 reads source row 255*300/256 =
        // 298.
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

void halve_box(std::vector<unsigned char>* level, int* w, int* h, int bytes) {
    // A side of 1 stays 1, so a 4 × 1 level goes to 2 × 1 and then 1 × 1.
    const int nw = *w > 1 ? *w / 2 : 1, nh = *h > 1 ? *h / 2 : 1;
    std::vector<unsigned char> next(static_cast<size_t>(nw) * nh * bytes);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            for (int c = 0; c < bytes; ++c) {
                int sum = 0;
                for (int k = 0; k < 4; ++k) {
                    // The min clamps repeat the last row or column when a side is 1; for an odd
                    // side such as 5 the new side is 2 and only source columns 0 to 3 are read.
                    int sx = std::min(*w - 1, x * 2 + (k & 1));
                    int sy = std::min(*h - 1, y * 2 + (k >> 1));
                    sum += (*level)[(static_cast<size_t>(sy) * *w + sx) * bytes + c];
                }
                next[(static_cast<size_t>(y) * nw + x) * bytes + c] =
                    static_cast<unsigned char>(sum / 4);
            }
    level->swap(next);
    *w = nw;
    *h = nh;
}

bool load_png_into_scratch(const unsigned char* data, size_t size, const std::string& path,
                           int bytes_per_pix, std::vector<unsigned char>* out, int* dx, int* dy) {
    // Not a PNG: false is returned before libpng is touched and with no alert.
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
    // libpng errors jump back here through my_error; the structs are freed and false is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, my_readbuf);
    // Tells libpng the 8 signature bytes were already consumed, matching src.pos.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    // The limit bounds the buffer below to at most 16384 × 16384 × bytes_per_pix bytes.
    if (w == 0 || h == 0 || w > 16384 || h > 16384) png_error(png, "image size out of range");

    // These expansions bring every input to 8-bit samples, with transparency turned into an alpha
    // channel.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    const bool grey = (colour & PNG_COLOR_MASK_COLOR) == 0;
    if (bytes_per_pix == 1) {
        // For one byte per pixel, colour is mixed down to grey with libpng's default weights and
        // any alpha is removed, so the single byte is luminance.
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
    // Corrects the file's stored gamma for a 2.2 display, only when the file has a gAMA chunk.
    if (png_get_gAMA(png, info, &file_gamma)) png_set_gamma(png, 2.2, file_gamma);
    // Lets png_read_image fill the rows through all passes of an interlaced file.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Checks that the transforms above produced exactly the layout asked for; for w 100 at 4
    // bytes, libpng must report 400 bytes per row.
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
    // 54 bytes cover the file header and the info header whose fields are read below at fixed
    // offsets: pixel data offset 10, width 18, height 22, bits per pixel 28, compression 30.
    if (size < 54 || data[0] != 'B' || data[1] != 'M') return false;
    const uint32_t offset = u32(10);
    const int32_t w = static_cast<int32_t>(u32(18));
    const int32_t h_signed = static_cast<int32_t>(u32(22));
    // Only 24 bits per pixel without compression is accepted; these alerts are logged and the call
    // returns false.
    if (u16(28) != 24) {
        __MACIBM_alert(0, "Wrong bitmap color depth for texture!", "We need 24-bit color.", path,
                       "", alert_logged, "tman", __LINE__);
        return false;
    }
    if (u32(30) != 0) {
        __MACIBM_alert(0, "Bitmap is compressed!", path, "", "", alert_logged, "tman", __LINE__);
        return false;
    }
    const bool top_down = h_signed < 0;
    // Widened to 64 bits so negating the most negative height cannot overflow.
    const int64_t h = top_down ? -static_cast<int64_t>(h_signed) : h_signed;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        __MACIBM_alert(0, "Trying to read a texture bitmap that is not a bitmap", path, "", "",
                       alert_logged, "tman", __LINE__);
        return false;
    }
    // Each stored row is padded to a multiple of 4 bytes: a width of 10 takes 30 bytes, rounded to
    // 32.
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
    // The offset is checked first so size - offset cannot wrap; then all h padded rows must fit
    // after it.
    if (offset > size || stride * static_cast<size_t>(h) > size - offset) {
        __MACIBM_alert(0, "Trying to read a texture bitmap that is not a bitmap", path, "", "",
                       alert_logged, "tman", __LINE__);
        return false;
    }
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int64_t y = 0; y < h; ++y) {
        // A bitmap is stored bottom-up already, as GL uploads it, unless its height is negative.
        const int64_t src_row = top_down ? h - 1 - y : y;
        const unsigned char* row = data + offset + stride * static_cast<size_t>(src_row);
        for (int32_t x = 0; x < w; ++x) {
            unsigned char* q = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            // Stored order is blue, green, red; it is swapped to RGB with an opaque alpha.
            q[0] = row[x * 3 + 2];
            q[1] = row[x * 3 + 1];
            q[2] = row[x * 3 + 0];
            q[3] = 255;
        }
    }
    // Converts the RGBA picture to the requested 1, 3 or 4 bytes per pixel.
    repack_rgba(rgba.data(), w * static_cast<int>(h), bytes_per_pix, out);
    *dx = w;
    *dy = static_cast<int>(h);
    return true;
}
