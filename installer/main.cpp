// The program's entry: main hands over to WinMain, which opens the window and runs the event
// loop until app_done. Until the installer's driver arrives, APP_update draws a test screen
// that shows the artwork, the text colours and every kind of widget.
#include <string>

#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_alert.h"
#include "gui/hl_finishup.h"
#include "gui/hl_init.h"
#include "gui/hl_mnw.h"

namespace {

struct test_screen_state {
    int check = 1;
    int radio = 0;
    int streams = 2;
    int os = 1;
    std::string proxy = "proxy.example:3128";
    int frame = 8;
};
test_screen_state g_screen;

// A sprite of the installer sheet (texture 330, 1024 texels square) at (x, y).
void sheet_sprite(float x, float y, float tx, float ty, float w, float h) {
    OGL_2dquad(330, 47, 1.0f, x, y, tx / 1024, ty / 1024, x, y + h, tx / 1024, (ty + h) / 1024,
               x + w, y + h, (tx + w) / 1024, (ty + h) / 1024, x + w, y, (tx + w) / 1024, ty / 1024,
               1, 5);
}

} // namespace

void APP_handlekey(int, int) {}
void APP_handlemenu(int) {}

void APP_update() {
    OGL_2dquad(331, 47, 1.0f, 0, 0, 0, 0, 0, 768, 0, 0.75f, 1024, 768, 1, 0.75f, 1024, 0, 1, 0, 1,
               4);
    if (BTN_action(50, 750, 0, 0, 1, "preferences")) g_screen.check = !g_screen.check;

    // The internet option row: selector, animated icon, title and description boxes.
    const float y = 595;
    sheet_sprite(0, y, 514 + 130.0f * g_screen.check, 33, 128, 86);
    if (mnw.puff10) g_screen.frame = g_screen.frame >= 23 ? 8 : g_screen.frame + 1;
    sheet_sprite(29, y + 13, static_cast<float>((g_screen.frame % 8) * 64),
                 static_cast<float>((g_screen.frame / 8) * 64 + 66), 64, 64);
    BTN_frame2(19, 135, y + 5, 790, 72, "NET: Corvale 8.20 test screen");
    BTN_frame2(19, 935, y + 5, 80, 72, "Download");
    OGL_string(44, 154, y + 40,
               "Latest version of Corvale, which we will download from Tesslar. This line wraps "
               "at 780 pixels when it is long enough to need it, like this one.",
               780, 100);
    OGL_string(44, 154, y + 20, "Looking for servers... you need internet for this...", 9999, 100);
    OGL_string(44, 954, y + 40, "123.4 Meg", 9999, 100);

    for (int i = 0; i < 3; ++i) {
        static const char* const servers[3] = {"North America (fast)", "Europe", "Asia Pacific"};
        BTN_is_int(142, 578.0f - 20.0f * i, &g_screen.radio, i, std::string("|") + servers[i]);
    }

    // Widgets on a panel.
    BTN_frame2(13, 560, 330, 440, 240, "Widgets");
    BTN_bool(600, 520, &g_screen.check, "|a check box with a tool-tip{ This is its tool-tip.", 0);
    BTN_int_range(600, 470, &g_screen.streams, 2, 1, 4, "|streams (a number field)");
    BTN_textlist(700, 420, &g_screen.os, "Macintosh-Windows-Linux", "System:|");
    BTN_enterstring(640, 370, &g_screen.proxy, 40, 0, "-proxy");

    // Text colours the screens use, on the light status panel.
    BTN_frame2(19, 135, 32, 880, 40, "");
    OGL_string(44, 144, 58, "Ordinary text (44): You are about to install 1.2 Gig of files.", 9999,
               100);
    OGL_string(13, 144, 48, "Success (13): INSTALLATION COMPLETE!", 9999, 100);
    OGL_string(67, 144, 38, "Error (67): I can NOT download the file!", 9999, 100);
    OGL_string(1, 600, 48, "Warning (1): not enough disk space", 9999, 100);

    // Destination and the sprite buttons of the main screen.
    BTN_frame1(9, 285, 89, 300, 0);
    OGL_string(43, 142, 86, "/home/pilot/Corvale/", 9999, 100);
    sheet_sprite(10, 78, 513, 166, 126, 22);
    sheet_sprite(450, 78, 640, 166, 83, 22);
    sheet_sprite(700, 78, 822, 235, 116, 22);
    if (mnw.mouse_clicked && mnw.mx >= 960 && mnw.mx <= 1011 && mnw.my >= 78 && mnw.my <= 100)
        app_done = 1;
    sheet_sprite(960, 78, 780, 166, 51, 22);

    BTN_frame1(4, 574, 15, 884, 0);
    BTN_frame1(5, 132 + 884 * 0.35f / 2, 15, 884 * 0.35f, 0);
}

int WinMain(void* instance, void* previous, const char* command_line, int show) {
    (void)command_line;
    active_inst = instance;
    active_windstyle = show;
    if (previous) return 0;
    MACIBM_init();
    stls.text[602] = "OK";
    while (!app_done)
        MACIBM_event_proc();
    MACIBM_finishup(1);
    return 0;
}

int main(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i)
        command_line += (i > 1 ? " " : "") + std::string(argv[i]);
    return WinMain(nullptr, nullptr, command_line.c_str(), 1);
}
