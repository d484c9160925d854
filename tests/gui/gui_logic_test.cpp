// The GUI layer's pieces that need no window: key translation, number text, widths, label
// splitting, hit areas, text layout and wrapping, and image decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/MatrixUtils.h"
#include "gui/hl_mnw.h"
#include "gui/tex_decode.h"
#include "gui/tman.h"
#include "platform/plat_message_box.h"

// Empty definitions of the application entry points the GUI code links against, so its window-free
// functions can be tested without an application.
void APP_update() {}
void APP_quiet_pass(double) {}
void APP_handlekey(int, int) {}
void APP_handlemenu(int) {}

namespace {

// Each row gives a virtual-key code with the Shift, Control and language states, then the expected
// code, character, kind and function-key value; lang 1 is the French case, where '6' gives '-'.
TEST(KeyMeaning, TranslatesKeysAsAUsKeyboard) {
    struct Case {
        const char* name;
        unsigned vk;
        int shift, control, lang;
        int code, character, kind, fkey;
    };
    // Plain typed characters all expect code -9999; the function-key value runs as vk - 62 ('2'
    // for F1 at 112, '=' for F12 at 123), Insert takes F10's ';' slot, and shifted F12 expects
    // 'I', twelve past '='.
    const Case cases[] = {
        {"letter", 'A', 0, 0, 0, -9999, 'a', 0, 0},
        {"shifted letter", 'A', 1, 0, 0, -9999, 'A', 0, 0},
        {"digit", '1', 0, 0, 0, -9999, '1', 0, 0},
        {"shifted digits", '1', 1, 0, 0, -9999, '!', 0, 0},
        {"shifted zero", '0', 1, 0, 0, -9999, ')', 0, 0},
        {"control letter", 'C', 0, 1, 0, -9999, 'c', 2, 0},
        {"minus", 189, 0, 0, 0, -9999, '-', 0, 0},
        {"underscore", 189, 1, 0, 0, -9999, '_', 0, 0},
        {"backslash", 220, 0, 0, 0, -9999, '\\', 0, 0},
        {"pipe", 220, 1, 0, 0, -9999, '|', 0, 0},
        {"question mark", 191, 1, 0, 0, -9999, '?', 0, 0},
        {"French 6 is minus", '6', 0, 0, 1, -9999, '-', 0, 0},
        {"French shifted 6", '6', 1, 0, 1, -9999, '_', 0, 0},
        {"Return", 13, 0, 0, 0, 0x2400, 13, 0, 0},
        {"Tab", 9, 0, 0, 0, 0x3000, 9, 1, 0},
        {"up", 38, 0, 0, 0, 0x7E00, 38, 1, 0},
        {"shifted left", 37, 1, 0, 0, 50001, 37, 1, 0},
        {"Backspace", 8, 0, 0, 0, 29999, 8, 0, 0},
        {"Delete", 46, 0, 0, 0, 29999, 46, 0, 0},
        {"F10 edits like Delete", 121, 0, 0, 0, 29999, 121, 0, 0},
        {"Page Down", 34, 0, 0, 0, 60006, 34, 1, 0},
        {"Shift alone", 16, 1, 0, 0, -999, 16, 0, 0},
        {"pad 1", 97, 0, 0, 0, 0x5300, '1', 1, 0},
        {"pad 6", 102, 0, 0, 0, 0x5800, '6', 1, 0},
        {"pad 8", 104, 0, 0, 0, 0x5B00, '8', 1, 0},
        {"pad 0 types a digit", 96, 0, 0, 0, -9999, '0', 0, 0},
        {"F1", 112, 0, 0, 0, -9999, 112, 0, '2'},
        {"F9", 120, 0, 0, 0, -9999, 120, 0, ':'},
        {"Insert in place of F10", 45, 0, 0, 0, -9999, 45, 0, ';'},
        {"F12", 123, 0, 0, 0, -9999, 123, 0, '='},
        {"shifted F12", 123, 1, 0, 0, -9999, 123, 0, 'I'},
    };
    // SCOPED_TRACE adds the row's name to any failure, since one loop checks every row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const key_meaning k = MACIBM_key_meaning(c.vk, c.shift, c.control, c.lang);
        EXPECT_EQ(k.code, c.code);
        EXPECT_EQ(k.character, c.character);
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.fkey, c.fkey);
    }
}

// The wait of a pass: the 16 ms step while anything moves, else the first timer due, capped.
TEST(RestWait, UntilTheFirstTimerDue) {
    // Offsets are seconds from a fixed now; the application's offset is always applied, because an
    // offset of 0 means it wants a pass at once.
    struct Case {
        const char* name;
        bool busy;
        double tool_tip, pointer_hide, app; // seconds from now; tool_tip, pointer_hide 0: none
        int expected_ms;
    };
    // Waits round up to whole milliseconds: 0.1205 s is 120.5 ms and expects 121, and 0.0625 s
    // expects 63; a tool-tip already past expects 0, while an overdue application expects the 16
    // ms step.
    const Case cases[] = {
        {"busy", true, 0, 0, 100, 16},
        {"application needs a pass at once", false, 0, 0, 0, 16},
        {"application overdue", false, 0, 0, -5, 16},
        {"nothing due: the cap", false, 0, 0, 100, rest_wait_cap_ms},
        {"countdown second", false, 0, 9, 0.1205, 121},
        {"tool-tip first", false, 0.125, 9, 100, 125},
        {"pointer hiding first", false, 0.9, 0.0625, 100, 63}, // rounded up: never early
        {"tool-tip already due", false, -0.01, 9, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixed now keeps every row independent of the clock.
        const double now = 5000.0;
        rest_timers t;
        t.now = now;
        t.busy = c.busy;
        // A zero offset stays 0, the "no timer" marker, instead of becoming now.
        t.tool_tip = c.tool_tip != 0 ? now + c.tool_tip : 0.0;
        t.pointer_hide = c.pointer_hide != 0 ? now + c.pointer_hide : 0.0;
        t.app = now + c.app;
        EXPECT_EQ(MACIBM_rest_wait_ms(t), c.expected_ms);
    }
}

// min_digits pads with zeros after the sign ("-005"), plus prefixes '+' on positives; the row
// asking for 15 digits expects ten, so the padding stops there.
TEST(IntToStr, SignsAndPadding) {
    struct Case {
        int value, min_digits, plus;
        const char* expected;
    };
    const Case cases[] = {
        {-5, 3, 0, "-005"},   {7, 1, 1, "+7"},           {0, 0, 0, "0"},
        {1234, 2, 0, "1234"}, {42, 15, 0, "0000000042"}, {-2147483647 - 1, 1, 0, "-2147483648"},
    };
    for (const Case& c : cases) {
        // 32 bytes hold any sign, ten digits and the terminator.
        char buf[32];
        EXPECT_STREQ(int_to_str(c.value, buf, c.min_digits, c.plus), c.expected) << c.value;
    }
}

// Rows group the sheet's glyphs by advance width; width 0 rows list characters with no glyph,
// including tab, DEL and 0xA0.
TEST(ChrDx, MeasuresTheProportionalFont) {
    // Every glyph of the sheet by its width: a table that slips by one glyph fails here.
    struct Case {
        int width;
        const char* glyphs;
    };
    const Case cases[] = {
        {2, ",."},
        {3, "!':;I`il"},
        {4, " ()*[]frt|"},
        {5, "$/?EFJLScjks"},
        {6, "+-0123456789=BKPRZ\\^_abdeghnopquvxyz"},
        {7, "<>ACDGHNTUVXY"},
        {8, "#%&OQmw"},
        {9, "@MW"},
        {0, "\"{}~\t\x7f\xa0"}, // no glyph
    };
    for (const Case& c : cases)
        for (const char* g = c.glyphs; *g; ++g)
            EXPECT_EQ(chr_dx(*g), c.width) << "'" << *g << "'";
    // "Install" sums its letters: I 3, n 6, s 5, t 4, a 6, l 3, l 3, 30 in all.
    EXPECT_EQ(str_dx("Install"), 3 + 6 + 5 + 4 + 6 + 3 + 3);
    EXPECT_EQ(chr_dx('"'), 0);
    EXPECT_EQ(chr_dx('~'), 0);
    EXPECT_EQ(chr_dx('@'), 9);
    EXPECT_EQ(chr_dx('7'), 6);
    // Characters without a glyph draw the space cell.
    EXPECT_EQ(glyph_index('"'), glyph_index(' '));
    // Fixed indexes pin two glyphs' places on the sheet, so a shifted index table fails here as
    // well as in the widths.
    EXPECT_EQ(glyph_index('`'), 90);
    EXPECT_EQ(glyph_index('a'), 12);
}

// The last '|' divides left from right text ("a|b|c" gives "a|b" and "c"); '{' starts the help
// text, and the character right after it is dropped, as "{ shown" and "{xhelp" show.
TEST(Labels, SplitIntoLeftRightAndHelp) {
    struct Case {
        const char* label;
        const char* left;
        const char* right;
        const char* help;
    };
    const Case cases[] = {
        {"Install", "Install", "", ""},
        {"|English", "", "English", ""},
        {"System:|(any)", "System:", "(any)", ""},
        {"a|b|c", "a|b", "c", ""},
        {"box{ shown on hover", "box", "", "shown on hover"},
        {"l|r{xhelp", "l", "r", "help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string l, r, h;
        label0to12h(c.label, &l, &r, &h);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(h, c.help);
    }
    // Results are character indexes: 10 is the space before "number"; in "abc d-ef" the space at 3
    // and the hyphen at 5 are both candidates; -1 means no break.
    EXPECT_EQ(btn_label_split("streams (a number field)"), 10);
    EXPECT_EQ(btn_label_split("abc d-ef"), 3); // a tie goes to the first
    EXPECT_EQ(btn_label_split("nothing"), -1);
}

// A press counts only with mouse_clicked set and no menu up; the rectangle's starting edge is
// inclusive, so x 10 hits and a rectangle starting at 11 does not.
TEST(HitTest, PressesCountInsideWithNoMenuOpen) {
    mnw_struct m;
    m.mx = 10;
    m.my = 20;
    m.mouse_clicked = 1;
    EXPECT_TRUE(press_in_rect(m, 10, 20, 30, 40)); // edges included
    EXPECT_FALSE(press_in_rect(m, 11, 20, 30, 40));
    // With the popup menu slot up, presses anywhere are refused.
    m.menu_up = popup_menu_slot;
    EXPECT_FALSE(press_in_rect(m, 0, 0, 30, 40));
    m.menu_up = -1;
    m.mouse_clicked = 0;
    EXPECT_FALSE(press_in_rect(m, 0, 0, 30, 40));
    // pointer_in_rect ignores the click state, so it still holds after mouse_clicked is cleared.
    EXPECT_TRUE(pointer_in_rect(m, 0, 0, 30, 40));
}

// Collects every glyph place in order; the lambda captures nothing, so it converts to a plain
// callback, and the vector travels through the context pointer.
std::vector<glyph_place> layout(float x, float y, const std::string& text, float width,
                                int charset = 100) {
    std::vector<glyph_place> out;
    OGL_layout_string(
        x, y, text, width, charset,
        [](const glyph_place& g, void* ctx) {
            static_cast<std::vector<glyph_place>*>(ctx)->push_back(g);
        },
        &out);
    return out;
}

TEST(TextLayout, PenAdvanceAndWrap) {
    // The window origin is zeroed; the expected places below assume it.
    mnw.win_x = 0;
    mnw.win_y = 0;
    // Proportional pen, lowered by 2 from the given y, rounded to whole pixels.
    auto g = layout(10.4f, 50.6f, "Wi", 9999);
    ASSERT_EQ(g.size(), 2u);
    // 10.4 rounds to 10; 50.6 lowered by 2 is 48.6, which rounds to 49; 'W' is 9 wide, so 'i'
    // starts at 19.
    EXPECT_EQ(g[0].x, 10);
    EXPECT_EQ(g[0].y, 49);
    EXPECT_EQ(g[1].x, 19);
    // A double quote draws the space cell and advances by nothing.
    g = layout(0, 0, "a\"b", 9999);
    // Glyph 0 is the space cell that characters without a glyph draw.
    EXPECT_EQ(g[1].glyph, 0);
    EXPECT_EQ(g[2].x, g[1].x);
    // Width 9999: no wrap, line feeds ignored.
    g = layout(0, 0, "abc\ndef", 9999);
    EXPECT_EQ(g.size(), 6u);
    EXPECT_EQ(g[5].y, g[0].y);
    // Three-letter words wrap before the first whose measured end passes x + 100.
    g = layout(0, 0, "abc abc abc abc abc abc", 100);
    float first_line_y = g[0].y;
    size_t first_wrapped = 0;
    for (size_t i = 0; i < g.size(); ++i)
        if (g[i].y != first_line_y) {
            first_wrapped = i;
            break;
        }
    ASSERT_GT(first_wrapped, 0u);
    EXPECT_EQ(g[first_wrapped].x, 0);
    // A wrapped line starts back at the given x and 10 pixels lower.
    EXPECT_EQ(g[first_wrapped].y, first_line_y - 10);
    // Each word and its space advance 6+6+5+4 = 21: after four words the pen is at 84, and
    // 84 + 3 * 6 passes 100, so the fifth word starts the second line.
    EXPECT_EQ(first_wrapped, 4u * 4u);
    // In wrap mode a line feed starts a new line.
    g = layout(0, 0, "ab\ncd", 200);
    // With width 200 no word wraps, so the drop and return to x come from the line feed alone.
    EXPECT_EQ(g[2].y, g[0].y - 10);
    EXPECT_EQ(g[2].x, 0);
    // Fixed advance in charset 102.
    g = layout(0, 0, "12", 9999, 102);
    // Proportional '1' would advance 6; charset 102 advances 10.
    EXPECT_EQ(g[1].x, 10);
}

TEST(Matrices, OrthoMapsTheCornersToClipSpace) {
    double m[16];
    buildOrthoMatrix(m, 0, 1024, 0, 768, -1, 1);
    // Reads the matrix column-major: row `row` of the product with (x, y, 0, 1), the translation
    // in m[12..14].
    auto apply = [&](double x, double y, int row) {
        return m[row] * x + m[4 + row] * y + m[12 + row];
    };
    // Both corners of the 1024 x 768 area must land on the clip-space corners -1 and 1.
    EXPECT_DOUBLE_EQ(apply(0, 0, 0), -1.0);
    EXPECT_DOUBLE_EQ(apply(1024, 768, 0), 1.0);
    EXPECT_DOUBLE_EQ(apply(1024, 768, 1), 1.0);
    double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3];
    // x cross y must give +z.
    vec3_cross(c, a, b);
    EXPECT_EQ(c[2], 1.0);
}

// Sizes round up to a power of two but stop at 1024, so 4000 also gives 1024; the 1010 x 764 sheet
// gets 1024 x 1024.
TEST(TexSizes, PowerOfTwoTotals) {
    EXPECT_EQ(tex_pow2(1010), 1024);
    EXPECT_EQ(tex_pow2(764), 1024);
    EXPECT_EQ(tex_pow2(512), 512);
    EXPECT_EQ(tex_pow2(3), 4);
    EXPECT_EQ(tex_pow2(1), 1);
    EXPECT_EQ(tex_pow2(4000), 1024);
}

// A small PNG written with libpng: 3 × 2 RGBA, top row red, bottom row blue.
std::vector<unsigned char> small_png() {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The write callback appends each chunk to the vector found through the I/O pointer; no flush
    // function is needed for memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, 3, 2, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    unsigned char top[12], bottom[12];
    for (int i = 0; i < 3; ++i) {
        // The blue row's alpha of 128 lets the test see that alpha survives decoding.
        const unsigned char r[4] = {255, 0, 0, 255}, b[4] = {0, 0, 255, 128};
        std::memcpy(top + 4 * i, r, 4);
        std::memcpy(bottom + 4 * i, b, 4);
    }
    // Rows go top first, as PNG stores them, so the decoder's reversal is visible.
    png_write_row(png, top);
    png_write_row(png, bottom);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(ImageDecoding, PngRowsComeBottomUpInTheAskedLayout) {
    const std::vector<unsigned char> file = small_png();
    std::vector<unsigned char> px;
    int dx = 0, dy = 0;
    ASSERT_TRUE(load_png_into_scratch(file.data(), file.size(), "small.png", 4, &px, &dx, &dy));
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 2);
    // Stored rows are reversed: bytes 0 to 3 are a blue pixel (0, 0, 255, 128), and byte 12 starts
    // the second stored row, three 4-byte pixels later.
    EXPECT_EQ(px[0], 0); // first stored row is the bottom one: blue
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[12], 255); // then the red top row
    ASSERT_TRUE(load_png_into_scratch(file.data(), file.size(), "small.png", 3, &px, &dx, &dy));
    // Three channels drop alpha: 3 pixels by 2 rows by 3 bytes is 18.
    EXPECT_EQ(px.size(), 3u * 2u * 3u);
    // Not a PNG at all: refused without an alert.
    const unsigned char junk[16] = {'B', 'M'};
    EXPECT_FALSE(load_png_into_scratch(junk, sizeof junk, "junk", 4, &px, &dx, &dy));
}

std::vector<unsigned char> bmp(int w, int h, int bits, int compression) {
    // BMP rows pad to a multiple of 4 bytes: width 3 gives 9 bytes, padded to 12.
    const int stride = (w * 3 + 3) & ~3;
    // 54 bytes of headers: the 14-byte file header and the 40-byte info header.
    std::vector<unsigned char> b(54 + static_cast<size_t>(stride) * h, 0);
    // Writes v little-endian, as BMP fields are stored.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    // Offsets 26, 28 and 30 hold the plane count, bits per pixel and compression.
    b[26] = 1;
    b[28] = static_cast<unsigned char>(bits);
    put32(30, static_cast<uint32_t>(compression));
    // Bottom row green (BGR order), top row white.
    for (int x = 0; x < w; ++x) {
        // The first stored row is the bottom one; only the middle (green) byte of each BGR triple
        // is set.
        b[54 + x * 3 + 1] = 200;
        for (int c = 0; c < 3; ++c)
            b[54 + stride + x * 3 + c] = 255;
    }
    return b;
}

TEST(ImageDecoding, BmpTakesOnlyUncompressed24Bit) {
    std::vector<unsigned char> px;
    int dx = 0, dy = 0;
    auto good = bmp(3, 2, 24, 0);
    ASSERT_TRUE(load_bmp_into_scratch(good.data(), good.size(), "a.bmp", 4, &px, &dx, &dy));
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 2);
    // BGR bytes 0, 200, 0 come out as RGB 0, 200, 0, and the 4-channel layout adds alpha 255 at
    // byte 3.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 200);
    EXPECT_EQ(px[3], 255);
    EXPECT_EQ(px[12], 255);

    // Clearing the record first makes the count below hold only this test's three refusals.
    plat_recorded_message_boxes().clear();
    auto deep = bmp(3, 2, 32, 0);
    EXPECT_FALSE(load_bmp_into_scratch(deep.data(), deep.size(), "b.bmp", 4, &px, &dx, &dy));
    auto packed = bmp(3, 2, 24, 1);
    EXPECT_FALSE(load_bmp_into_scratch(packed.data(), packed.size(), "c.bmp", 4, &px, &dx, &dy));
    auto cut = bmp(3, 2, 24, 0);
    // 60 bytes end inside the first row of pixel data, far short of 54 + 2 * 12.
    cut.resize(60);
    EXPECT_FALSE(load_bmp_into_scratch(cut.data(), cut.size(), "d.bmp", 4, &px, &dx, &dy));
    ASSERT_EQ(plat_recorded_message_boxes().size(), 3u);
    EXPECT_NE(plat_recorded_message_boxes()[0].find("Wrong bitmap color depth"), std::string::npos);
    EXPECT_NE(plat_recorded_message_boxes()[1].find("Bitmap is compressed!"), std::string::npos);
}

// One byte per pixel, so a picture reads as its row of values, bottom row first.
TEST(ImageResampling, NearestPixelAndMipmapBoxes) {
    // Buffers are one byte per pixel, so each case reads as its rows of values, bottom row first.
    struct Case {
        const char* name;
        std::vector<unsigned char> in;
        int dx, dy, new_dx, new_dy;
        std::vector<unsigned char> expected;
    };
    const Case resamples[] = {
        {"halved: every other pixel from the first", {1, 2, 3, 4}, 4, 1, 2, 1, {1, 3}},
        {"doubled: each pixel twice", {1, 2}, 2, 1, 4, 1, {1, 1, 2, 2}},
        {"a column shrunk to the bottom row", {1, 2, 3, 4, 5, 6}, 2, 3, 2, 1, {1, 2}},
        {"an uneven shrink rounds the source place down", {1, 2, 3, 4, 5}, 5, 1, 2, 1, {1, 3}},
    };
    for (const Case& c : resamples) {
        SCOPED_TRACE(c.name);
        // A copy, because both functions rewrite the buffer they are given.
        std::vector<unsigned char> buf = c.in;
        resample_nearest(&buf, c.dx, c.dy, 1, c.new_dx, c.new_dy);
        EXPECT_EQ(buf, c.expected);
    }

    // Means round down: (10 + 20 + 30 + 41) / 4 is 101 / 4, so 25; with an odd width (8 + 4) / 2
    // gives 6 and the 100 is left out.
    const Case halvings[] = {
        {"a 2 x 2 box, mean rounded down", {10, 20, 30, 41}, 2, 2, 1, 1, {25}},
        {"a single row keeps its height", {10, 20, 30, 40}, 4, 1, 2, 1, {15, 35}},
        {"an odd width leaves the last column out", {8, 4, 100}, 3, 1, 1, 1, {6}},
    };
    for (const Case& c : halvings) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> buf = c.in;
        int w = c.dx, h = c.dy;
        halve_box(&buf, &w, &h, 1);
        EXPECT_EQ(w, c.new_dx);
        EXPECT_EQ(h, c.new_dy);
        EXPECT_EQ(buf, c.expected);
    }
}

} // namespace
