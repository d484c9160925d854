// The GUI layer on a real window and GL context (Xvfb + Mesa): the event loop driven by
// scripted input, text read back with glReadPixels, widgets changed by real clicks, alerts,
// textures and the folder chooser.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "alert/hl_alert.h"
#include "alert/hl_finishup.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_init.h"
#include "gui/hl_mnw.h"
#include "gui/tman.h"
#include "gui/ui_state.h"
#include "hooks/hooks.h"
#include "installer/PlatformUtils.h"
#include "log/hl_log.h"
#include "platform/plat_message_box.h"
#include "platform/plat_system.h" // plat_time_sec
#include "platform/plat_window.h"
#include "tests/support/scripted_input.h"
#include "tests/support/temp_dir.h"

namespace {

std::function<void()> g_update;
std::vector<std::pair<int, int>> g_keys;

} // namespace

void APP_update() {
    if (g_update) g_update();
}
void APP_handlekey(int kind, int code) {
    g_keys.emplace_back(kind, code);
}
void APP_handlemenu(int) {}
void APP_quiet_pass(double) {}

namespace {

// ---- Scripted input; positions are window pixels with y upward, like the layout ---------

// Runs passes until the script is used up, then `extra` more; never more than `limit`.
int run_script(const std::vector<plat_scripted_event>& s, int extra = 3, int limit = 2000) {
    plat_run_script(s);
    int n = 0;
    while (n < limit && (plat_script_pending() > 0 || extra-- > 0)) {
        MACIBM_event_proc();
        ++n;
    }
    EXPECT_LT(n, limit) << "the script did not finish";
    return n;
}

struct rgb {
    int r, g, b;
};

rgb back_pixel(int x, int y) {
    unsigned char p[3] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

bool is_colour(rgb p, int index) {
    auto near = [](int v, float f) { return std::abs(v - static_cast<int>(f * 255 + 0.5f)) <= 2; };
    return near(p.r, ui.draw.col_rgb[index][0]) && near(p.g, ui.draw.col_rgb[index][1]) &&
           near(p.b, ui.draw.col_rgb[index][2]);
}

// One window for the whole program: made once, kept for every test.
class Screen : public testing::Environment {
  public:
    void SetUp() override {
        plat_set_url_seam(true);
        hooks_struct h;
        MACIBM_window_hooks(&h);
        hooks_set(h);
        MACIBM_init();
        stls.text[602] = "OK";
        ASSERT_EQ(core.ogl_inited, 1);
    }
    // Stops the job runner and takes the window down, as the program does at its end.
    void TearDown() override { MACIBM_finishup(0); }
};

class GuiScreen : public testing::Test {
  protected:
    void SetUp() override {
        g_update = nullptr;
        g_keys.clear();
        core.app_done = 0;
        ui.input.return_hit = 0;
        plat_end_script();
        MACIBM_restart_loop();
        mnw.m_down_time = -1000;
        MACIBM_startwind(0, "test");
        plat_recorded_message_boxes().clear();
    }
    void TearDown() override {
        plat_end_script();
        g_update = nullptr;
    }
};

// ---- The event loop ---------------------------------------------------------------------

TEST_F(GuiScreen, APressIsSeenByExactlyOnePass) {
    int clicked = 0, lifted = 0, did_click = 0, passes = 0;
    g_update = [&] {
        ++passes;
        clicked += mnw.mouse_clicked;
        lifted += mnw.mouse_lifted;
        did_click += mnw.mouse_did_click;
    };
    std::vector<plat_scripted_event> s;
    scripted_click(&s, 0.2, 300, 300);
    run_script(s, 5);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(lifted, 1);
    EXPECT_EQ(did_click, 1); // released within 0.25 s: a quick click
    EXPECT_GT(passes, 10);
    EXPECT_EQ(mnw.mx, 300);
    EXPECT_EQ(mnw.my, 300);
    EXPECT_EQ(mnw.now_dragging, 0);
}

TEST_F(GuiScreen, QuickClicksAndDoubleClicksFollowTheQuarterSecond) {
    struct Case {
        const char* name;
        double hold, second_press; // second_press 0: only one press
        int did_click, double_clicked;
    };
    const Case cases[] = {
        {"quick click", 0.1, 0, 1, 0},
        {"slow release", 0.4, 0, 0, 0},
        {"double click", 0.05, 0.15, 2, 1},
        {"two presses too far apart", 0.05, 0.35, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int did = 0, dbl = 0, delayed = 0;
        g_update = [&] {
            did += mnw.mouse_did_click;
            dbl += mnw.mouse_double_clicked;
            delayed += mnw.delay_dragging;
        };
        std::vector<plat_scripted_event> s;
        scripted_click(&s, 0.5, 100, 100, c.hold);
        if (c.second_press > 0) scripted_click(&s, 0.5 + c.second_press, 100, 100, 0.05);
        run_script(s, 5);
        EXPECT_EQ(did, c.did_click);
        EXPECT_EQ(dbl, c.double_clicked);
        EXPECT_EQ(delayed > 0, c.hold > 0.25);
    }
}

TEST_F(GuiScreen, KeysReachTheApplicationAndTheTypedText) {
    int returns = 0;
    g_update = [&] { returns += ui.input.return_hit; };
    std::vector<plat_scripted_event> s;
    scripted_key(&s, 0.1, 'A');
    scripted_key(&s, 0.2, 'B', 1);
    scripted_key(&s, 0.3, '1', 1);
    scripted_key(&s, 0.4, 'X');
    scripted_key(&s, 0.5, 8);            // Backspace
    scripted_key(&s, 0.55, '7', 1, "/"); // Shift+7 on a German keyboard types "/"
    scripted_key(&s, 0.6, 40);           // down arrow: a special code, types nothing
    scripted_key(&s, 0.7, 112);          // F1
    scripted_key(&s, 0.8, 13);           // Return on the main screen
    run_script(s);
    EXPECT_EQ(ui.input.stl_input, "aB!/");
    // The application sees each key by its virtual-key code, whatever the layout typed.
    const std::vector<std::pair<int, int>> expected = {
        {0, 'a'}, {0, 'B'}, {0, '!'}, {0, 'x'}, {0, 8}, {0, '&'}, {1, 0x7D00}, {3, '2'}, {0, 13}};
    EXPECT_EQ(g_keys, expected);
    EXPECT_EQ(returns, 1);
}

TEST_F(GuiScreen, ReturnAndTheCornerCloseAPanel) {
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "Return" : "corner");
        SetUp();
        MACIBM_startwind(2, "preferences");
        ASSERT_EQ(mnw.top_win, 2);
        ASSERT_EQ(mnw.is_modal, 1);
        const int corner_x = static_cast<int>(mnw.win_x + mnw.win_dx - 10);
        const int corner_y = static_cast<int>(mnw.win_y + mnw.win_dy - 10);
        std::vector<plat_scripted_event> s;
        if (how == 0)
            scripted_key(&s, 0.1, 13);
        else
            scripted_click(&s, 0.1, corner_x, corner_y);
        run_script(s);
        EXPECT_EQ(mnw.top_win, 0);
        EXPECT_TRUE(g_keys.empty()); // the Return went to the panel, not the application
    }
}

TEST_F(GuiScreen, ClosingTheWindowEndsTheLoop) {
    std::vector<plat_scripted_event> s = {scripted_at(0.1, plat_msg::close)};
    int passes = 0;
    plat_run_script(s);
    while (!core.app_done && passes < 100) {
        MACIBM_event_proc();
        ++passes;
    }
    EXPECT_EQ(core.app_done, 1);
    core.app_done = 0;
}

TEST_F(GuiScreen, WheelNotchesAndTicks) {
    int puff1 = 0, puff10 = 0;
    g_update = [&] {
        puff1 += mnw.puff1;
        puff10 += mnw.puff10;
    };
    plat_scripted_event w = scripted_at(0.1, plat_msg::wheel);
    w.ev.delta = 240;
    run_script({w}, 130); // about two seconds of the script's clock
    EXPECT_EQ(mnw.mouse_wheel, 2);
    EXPECT_GE(puff1, 1);
    EXPECT_LE(puff1, 2);
    EXPECT_GE(puff10, 15);
    EXPECT_LE(puff10, 23);
}

// The darkness of one pixel of each presented frame.
void sample_pixel(void* out) {
    glReadBuffer(GL_BACK);
    unsigned char p[3] = {};
    glReadPixels(200, 320, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    *static_cast<int*>(out) = p[0] + p[1] + p[2];
}

TEST_F(GuiScreen, ToolTipAfterASecondStillAndPointerHiddenAfterTen) {
    int check = 0;
    g_update = [&] {
        OGL_plot_back_col();
        BTN_bool(300, 300, &check, "|box{ The tool-tip of the box.", 0);
    };
    int brightness = 0;
    hooks_struct h = hooks;
    h.swap = sample_pixel;
    h.swap_ctx = &brightness;
    hooks_set(h);
    std::vector<plat_scripted_event> s = {scripted_at(0.1, plat_msg::mouse_move, 300, 304)};
    run_script(s, 30); // half a second: no tool-tip yet
    const int before = brightness;
    EXPECT_EQ(stls.help_message, "The tool-tip of the box.");
    run_script({}, 60); // a second more without moving: the dark tool-tip panel is up
    const int with_tip = brightness;
    h.swap = nullptr;
    hooks_set(h);
    EXPECT_GT(before, 3 * 150);
    EXPECT_LT(with_tip, 3 * 110);
    EXPECT_EQ(ui.window.OS_mouse_showing, 1);
    run_script({}, 600); // ten seconds still: the pointer goes
    EXPECT_EQ(ui.window.OS_mouse_showing, 0);
    run_script({scripted_at(0.0, plat_msg::mouse_move, 600, 600)}, 2);
    EXPECT_EQ(ui.window.OS_mouse_showing, 1);
    EXPECT_EQ(check, 0);
}

// A pass that would draw what is already on screen shows nothing; a change in what it draws, a
// pulsing colour or an exposed window shows the next frame.
TEST_F(GuiScreen, AFrameIsShownOnlyWhenWhatItDrawsChanges) {
    std::string status = "Connecting to the server";
    int colour = col_text;
    g_update = [&] {
        OGL_plot_back_col();
        OGL_string(colour, 100, 300, status, 9999, 100);
    };
    run_script({}, 5);
    const long long settled = OGL_frames_shown();
    run_script({scripted_at(0.1, plat_msg::mouse_move, 600, 600)}, 30);
    EXPECT_EQ(OGL_frames_shown(), settled) << "an unchanged screen was drawn again";

    status = "Connected";
    run_script({}, 10);
    EXPECT_EQ(OGL_frames_shown(), settled + 1);

    run_script({scripted_at(0.05, plat_msg::paint)}, 10);
    EXPECT_GE(OGL_frames_shown(), settled + 2) << "an exposed window was not drawn";
    const long long exposed = OGL_frames_shown();
    EXPECT_LE(exposed, settled + 3);

    colour = 74; // a pulsing highlight changes every pass
    run_script({}, 20);
    EXPECT_GE(OGL_frames_shown(), exposed + 15);
}

// At rest the loop waits for the application's next need instead of passing every 16 ms, and
// the pass that comes then shows what changed.
double g_due = 0.0;

TEST_F(GuiScreen, AtRestTheLoopWaitsUntilTheApplicationIsDue) {
    int passes = 0;
    g_update = [&] {
        ++passes;
        OGL_plot_back_col();
        const bool arrived = g_due > 0 && plat_time_sec() >= g_due;
        OGL_string(col_text, 100, 300, arrived ? "Connected" : "Connecting", 9999, 100);
    };
    hooks_struct h = hooks;
    h.next_due = [] { return g_due > 0 ? g_due : 1e30; };
    hooks_set(h);
    run_passes_until([] { return false; }, 0.2); // the first frame, then rest
    const long long settled = OGL_frames_shown();
    passes = 0;
    g_due = plat_time_sec() + 0.4;
    EXPECT_TRUE(run_passes_until([&] { return OGL_frames_shown() > settled; }, 3.0));
    EXPECT_GE(plat_time_sec(), g_due);
    // A pass every 16 ms would make some 25 in that time.
    EXPECT_LE(passes, 8);
    g_due = 0.0;
    h.next_due = nullptr;
    hooks_set(h);
}

// ---- Drawing ----------------------------------------------------------------------------

// Draws `text` in white on black and compares every pixel of every glyph cell with the ink
// of the glyph in the interface image (still in ui.tex.scratch_array since start-up).
TEST_F(GuiScreen, TextLandsInTheGlyphCells) {
    const std::string text = "Hello, World 0123 @#";
    OGL_fillrect(12, 1.0f, 0, 0, 1024, 768);
    OGL_string(47, 100, 300, text, 9999, 100);
    OGL_flush();
    float pen = 100;
    int ink = 0;
    for (char c : text) {
        const int g = glyph_index(c);
        const int cell_x = (g % 21) * 8, cell_y = (g / 21) * 11;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 8; ++x) {
                const size_t at = (static_cast<size_t>(cell_y + y) * 512 + cell_x + x) * 4;
                const bool sheet_ink = ui.tex.scratch_array[at + 3] > 127;
                // Later glyphs overlap the cell's unused right part; check only this glyph's ink.
                if (!sheet_ink) continue;
                const rgb p = back_pixel(static_cast<int>(pen) + x, 298 + y);
                EXPECT_GT(p.r, 200) << "'" << c << "' at " << x << "," << y;
                ++ink;
            }
        pen += static_cast<float>(chr_dx(c));
    }
    EXPECT_GT(ink, 150);
    // Nothing is drawn below the descender row nor right of the text.
    EXPECT_LT(back_pixel(110, 295).r, 50);
    EXPECT_LT(back_pixel(static_cast<int>(pen) + 9, 302).r, 50);
    OGL_sbuf();
}

TEST_F(GuiScreen, WrappedTextStartsTenPixelsLower) {
    OGL_fillrect(12, 1.0f, 0, 0, 1024, 768);
    OGL_string(47, 200, 400, "III III III III III III", 60, 100);
    OGL_flush();
    // "I" is one pixel wide at the pen; words of three advance 9, plus 4 for the space.
    EXPECT_GT(back_pixel(200, 400).r, 200);
    EXPECT_GT(back_pixel(200, 390).r, 200); // the second line, back at x
    EXPECT_LT(back_pixel(200, 380).r, 50);
    OGL_sbuf();
}

TEST_F(GuiScreen, BackgroundFillsTheWholeWindowFromACentredSubWindow) {
    MACIBM_startwind(995, "test");
    OGL_fillrect(12, 1.0f, -mnw.win_x, -mnw.win_y, 1024, 768);
    OGL_plot_back_col();
    OGL_flush();
    EXPECT_TRUE(is_colour(back_pixel(0, 0), 32));
    EXPECT_TRUE(is_colour(back_pixel(1023, 767), 32));
    OGL_sbuf();
}

TEST_F(GuiScreen, ColoursComeFromTheInterfaceImage) {
    // Entry 32 is sampled at column 319, row 155 of the interface image.
    const unsigned char* p = &ui.tex.scratch_array[(155 * 512 + 319) * 4];
    EXPECT_FLOAT_EQ(ui.draw.col_rgb[32][0], p[0] / 255.0f);
    EXPECT_FLOAT_EQ(ui.draw.col_rgb[44][2],
                    ui.tex.scratch_array[(75 * 512 + 319) * 4 + 2] / 255.0f);
    // The text colours stand out from the light panels they are drawn on.
    for (int index : {41, 43, 44}) {
        const float lum = 0.3f * ui.draw.col_rgb[index][0] + 0.59f * ui.draw.col_rgb[index][1] +
                          0.11f * ui.draw.col_rgb[index][2];
        EXPECT_LT(lum, 0.4f) << index;
    }
}

TEST_F(GuiScreen, StartUpLogsTheOpenGlSituation) {
    const std::string log = read_file_bytes(xer_path());
    for (const char* line : {"Nimbrel Version 8.20 compiled on ", "OpenGL Situation :\n",
                             "OpenGL Vendor    :", "found_opengl_13  :1\n", "max texture size :"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// ---- Widgets, changed by real clicks ------------------------------------------------------

TEST_F(GuiScreen, WidgetsChangeTheirValuesThroughClicks) {
    int pushes = 0, check = 0, radio = 0, number = 3, list = 0, list_changes = 0;
    std::string field = "old";
    g_update = [&] {
        OGL_plot_back_col();
        pushes += BTN_action(100, 700, 0, 0, btn_flash, "Install");
        BTN_bool(100, 600, &check, "|check", 0);
        for (int i = 0; i < 3; ++i)
            BTN_is_int(100, 500.0f - 20 * i, &radio, i, "|choice");
        BTN_int_range(300, 600, &number, 2, 1, 4, "|number");
        list_changes += BTN_textlist(300, 400, &list, "Macintosh-Windows-Linux", "System:|");
        BTN_enterstring(500, 700, &field, 30, 0, "-field");
    };
    std::vector<plat_scripted_event> s;
    scripted_click(&s, 0.2, 100, 700); // the push button
    scripted_click(&s, 0.4, 100, 604); // the check box
    scripted_click(&s, 0.6, 100, 464); // radio choice 2
    scripted_click(&s, 0.8, 316, 610); // upper half of the right cell: 3 -> 4
    scripted_click(&s, 1.0, 316, 610); // 4 -> 5, clamped to 4
    scripted_click(&s, 1.2, 306, 596); // lower half of the left cell: 4 -> -6, clamped to 1
    scripted_click(&s, 1.4, 310, 403); // opens the list
    scripted_click(&s, 1.6, 310, 379); // the entry two below the selected one: "Linux"
    scripted_click(&s, 1.8, 510, 703); // the text field
    scripted_key(&s, 2.0, 'H', 1);
    s.push_back(scripted_at(2.05, plat_msg::paint)); // a box closed over the window
    scripted_key(&s, 2.1, 'I', 1);
    run_script(s);
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(check, 1);
    EXPECT_EQ(radio, 2);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(list, 2);
    EXPECT_EQ(list_changes, 1);
    EXPECT_EQ(field, "HI");
    EXPECT_EQ(mnw.entry_field, 0);
}

TEST_F(GuiScreen, AnOpenListTakesThePressFromWidgetsBehindIt) {
    int list = 0, pushes = 0;
    g_update = [&] {
        OGL_plot_back_col();
        BTN_textlist(300, 400, &list, "One-Two-Three", "");
        pushes += BTN_action(300, 388, 200, 0, btn_flash, "behind");
    };
    std::vector<plat_scripted_event> s;
    scripted_click(&s, 0.2, 310, 403); // opens
    scripted_click(&s, 0.4, 300, 391); // on "Two", over the button
    run_script(s);
    EXPECT_EQ(list, 1);
    EXPECT_EQ(pushes, 0);
    EXPECT_EQ(mnw.menu_up, -1);
}

TEST_F(GuiScreen, ButtonWidthFollowsItsLabel) {
    OGL_fillrect(12, 1.0f, 0, 0, 1024, 768);
    BTN_action(512, 200, 0, 0, btn_flash, "Install");
    OGL_flush();
    const int half = static_cast<int>(str_dx("Install") + 21) / 2;
    EXPECT_GT(back_pixel(512 - half + 2, 200).r, 60);
    EXPECT_LT(back_pixel(512 - half - 3, 200).r, 10);
    EXPECT_LT(back_pixel(512 + half + 3, 200).r, 10);
    OGL_sbuf();
}

// ---- Alerts -------------------------------------------------------------------------------

TEST_F(GuiScreen, AnAlertReturnsOnItsButtonOrOnReturnToTheWindowItWasGiven) {
    struct Case {
        const char* name;
        bool press_button;      // else Return
        int return_hit_at_open; // a Return of the pass that raises the alert
    };
    const Case cases[] = {
        {"button", true, 0},
        {"Return", false, 0},
        {"a Return of the opening pass is no answer", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MACIBM_startwind(2, "panel");
        mnw.mx = 123;
        mnw.my = 45;
        std::vector<plat_scripted_event> s;
        // The alert is 400 x 230, centred: its button sits at (512, 269 + 18).
        if (c.press_button)
            scripted_click(&s, 0.3, 512, 287);
        else
            scripted_key(&s, 0.3, 13);
        plat_run_script(s);
        ui.input.return_hit = c.return_hit_at_open;
        __MACIBM_alert(2, "first line", "", "third line", "", alert_message, "gui_screen_test",
                       __LINE__);
        EXPECT_GE(time_sec(), 0.3) << "answered before the user's answer";
        EXPECT_EQ(mnw.top_win, 2);
        EXPECT_EQ(mnw.mx, 123);
        EXPECT_EQ(mnw.my, 45);
        EXPECT_EQ(core.in_alert, 0);
        EXPECT_TRUE(g_keys.empty());
        EXPECT_TRUE(plat_recorded_message_boxes().empty());
    }
}

TEST_F(GuiScreen, TheLanguageChooserSetsTheLanguage) {
    std::vector<plat_scripted_event> s;
    // Radio items at x = 200 - 25 in the 400 x 230 window at (312, 269); "French" at y 160.
    scripted_click(&s, 0.3, 312 + 175, 269 + 164);
    scripted_key(&s, 0.6, 13);
    plat_run_script(s);
    __MACIBM_alert(0, "", "", "", "", alert_language, "gui_screen_test", __LINE__);
    EXPECT_EQ(mnw.lang, 1);
    EXPECT_EQ(mnw.top_win, 0);
    mnw.lang = 0;
}

TEST_F(GuiScreen, AFatalAlertEndsTheProcessAfterTheUserReadsIt) {
    EXPECT_EXIT(
        {
            std::vector<plat_scripted_event> s;
            scripted_key(&s, 0.3, 13);
            plat_run_script(s);
            __MACIBM_alert(0, "fatal", "", "", "", alert_fatal, "gui_screen_test", 7);
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(GuiScreen, GoToUrlOpensTheBrowserThroughTheSeam) {
    plat_recorded_urls().clear();
    go_to_URL("http://store.example/cart.php?m=product_list&c=3");
    ASSERT_EQ(plat_recorded_urls().size(), 1u);
    EXPECT_EQ(plat_recorded_urls()[0], "http://store.example/cart.php?m=product_list&c=3");
}

// ---- The folder chooser -------------------------------------------------------------------

TEST_F(GuiScreen, TheFolderChooserTakesATypedPathInTheFolderItShows) {
    TempDir dir("chooser");
    std::filesystem::create_directories(dir.file("start/rel/sub"));
    std::filesystem::create_directories(dir.file("other"));
    // The working folder holds a "rel" too: a typed path must not be found there.
    std::filesystem::create_directories(dir.file("rel"));
    struct working_folder {
        std::filesystem::path before = std::filesystem::current_path();
        ~working_folder() { std::filesystem::current_path(before); }
    } restore;
    std::filesystem::current_path(dir.path());
    const std::string start = dir.file("start/");
    struct Case {
        const char* name;
        std::string typed;
        std::string chosen;
    };
    const Case cases[] = {
        {"a name, in the folder shown", "rel", start + "rel/"},
        {"a relative path, slashes typed as text", "rel/sub/", start + "rel/sub/"},
        {"up and over", "./../other", dir.file("other/")},
        {"an absolute path", dir.file("other"), dir.file("other/")},
        {"not a folder: the chooser stays", "missing", start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The chooser is 341 x 484, centred at (342, 142): its path field, then Choose.
        std::vector<plat_scripted_event> s;
        scripted_click(&s, 0.1, 342 + 20, 142 + 75);
        scripted_text(&s, 0.3, c.typed);
        scripted_key(&s, 0.4, 13);
        scripted_click(&s, 0.6, 342 + 100, 142 + 30);
        plat_run_script(s);
        std::string out;
        ASSERT_EQ(GetFilePathFromUser(2, "Pick a folder", "Choose", 1, start, out), 1);
        EXPECT_EQ(out, c.chosen);
        EXPECT_EQ(mnw.top_win, 0);
    }
}

// The chooser's path helpers need no window.
TEST(FolderChooserPaths, ParentAndStartFolders) {
    struct ParentCase {
        const char* folder;
        const char* parent;
    };
    const ParentCase parents[] = {
        {"/a/b/", "/a/"}, {"/a/b", "/a/"}, {"/a/b//", "/a/"}, {"/a/", "/"}, {"/", "/"}, {"", "/"},
    };
    for (const ParentCase& c : parents) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(parent_folder(c.folder), c.parent);
    }

    TempDir dir("chooser start");
    std::filesystem::create_directories(dir.file("start/sub"));
    std::filesystem::create_directories(dir.file("home"));
    std::filesystem::create_directories(dir.file("rel"));
    dir.write("start/a file", "x");
    struct restore_env {
        std::filesystem::path folder = std::filesystem::current_path();
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ~restore_env() {
            std::filesystem::current_path(folder);
            setenv("HOME", home.c_str(), 1);
        }
    } restore;
    std::filesystem::current_path(dir.path());
    setenv("HOME", dir.file("home").c_str(), 1);
    struct StartCase {
        const char* name;
        std::string initial;
        std::string start;
    };
    const StartCase starts[] = {
        {"an existing folder, the slash added", dir.file("start/sub"), dir.file("start/sub/")},
        {"a missing folder: its nearest existing parent", dir.file("start/gone/deeper/"),
         dir.file("start/")},
        {"a file: its folder", dir.file("start/a file"), dir.file("start/")},
        {"backslashes read as separators", dir.file("start\\sub"), dir.file("start/sub/")},
        {"a relative name is not looked up in the working folder", "rel", dir.file("home/")},
        {"nothing given: the top", "", "/"},
    };
    for (const StartCase& c : starts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooser_start_folder(c.initial), c.start);
    }
}

// ---- Textures -----------------------------------------------------------------------------

TEST_F(GuiScreen, TexturesLoadFromPngOnceAndBindThroughTheCache) {
    // The installer sheet from the program's own art, as a file this time.
    TempDir dir("textures");
    const std::string path = dir.path() + "sheet.png";
    std::filesystem::copy_file(std::string(CORVALE_TEST_ART_DIR) + "/t_installer.png", path,
                               std::filesystem::copy_options::overwrite_existing);
    const int loaded_before = tman.loaded_texes_ctr;
    const int ref = tman.load_texture(tex_fail_warn_install, 0, 1, tex_ready, path);
    ASSERT_GE(ref, tex_ref_first_auto);
    EXPECT_EQ(tman.load_texture(tex_fail_warn_install, 0, 1, tex_ready, path), ref);
    EXPECT_EQ(tman.loaded_texes_ctr, loaded_before + 1); // decoded and uploaded once
    const ref_dat_struct& r = tman.ref_dat[static_cast<size_t>(ref)];
    EXPECT_EQ(r.tex_dx_vis, 1010);
    EXPECT_EQ(r.tex_dy_vis, 764);
    EXPECT_EQ(r.tex_dx_tot, 1024);
    EXPECT_EQ(r.tex_dy_tot, 1024);

    // A second bind of the same ref issues no GL bind; after reset_bind it does.
    GLint bound = -1;
    tman.bind_ref(ref, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0); // behind the cache's back
    tman.bind_ref(ref, 0, 0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    tman.reset_bind();
    tman.bind_ref(ref, 0, 0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, ref);

    // A missing file with a warning fail mode leaves the placeholder and the flag.
    tman.instl_load_fail = 0;
    const int missing =
        tman.load_texture(tex_fail_warn_install, 0, 1, tex_ready, dir.path() + "missing.png");
    EXPECT_EQ(tman.instl_load_fail, 1);
    EXPECT_EQ(tman.ref_dat[static_cast<size_t>(missing)].ogl_num, tex_ref_placeholder);
    tman.reset_bind();
}

TEST_F(GuiScreen, AMissingImageThatMustExistEndsTheProgram) {
    EXPECT_EXIT(
        {
            std::vector<plat_scripted_event> s;
            scripted_key(&s, 0.3, 13);
            plat_run_script(s);
            mnw.lang = 6; // Korean: its glyph sheet is not installed here
            MACIBM_setupforlang();
        },
        testing::ExitedWithCode(3), "");
}

} // namespace

int register_screen = (testing::AddGlobalTestEnvironment(new Screen), 0);
