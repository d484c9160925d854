/*
 * Runs the alert as its own modal loop. Each pass draws either the four message lines or the six
 * language choices, then hands one pass to MACIBM_event_proc. The loop lasts while sub-window 995
 * stays on top. A non-fatal press reopens return_window and gives the pointer back its saved
 * coordinates. A fatal press leaves the loop with 995 still up.
 */
#include "gui/hl_alert_gl.h"

#include <GL/gl.h>
#include <GL/glext.h> // what came after GL 1.1; Windows' gl.h stops there

#include <string>

#include "alert/hl_alert.h"
#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_mnw.h"
#include "gui/ui_state.h"

void alert_gl(int return_window, const std::string& s1, const std::string& s2,
              const std::string& s3, const std::string& s4, int mode, const std::string& location);

void alert_gl(int return_window, const std::string& s1, const std::string& s2,
              const std::string& s3, const std::string& s4, int mode, const std::string& location) {
    // Drains up to 30 queued GL error flags left by whatever raised the alert.
    for (int i = 0; i < 30 && glGetError() != GL_NO_ERROR; ++i) {
    }
    // MACIBM_startwind recentres the sub-window, so the screen below gets these coordinates back
    // after it reopens.
    const float saved_mx = mnw.mx, saved_my = mnw.my;
    MACIBM_startwind(995, "from alert open");
    // A Return of the pass that raised the alert was meant for the screen below it.
    ui.input.return_hit = 0;
    static const char* const languages[6] = {"|English", "|French",  "|German",
                                             "|Italian", "|Spanish", "|Portuguese"};
    const std::string lines[4] = {s1, s2, s3, s4};
    // Any MACIBM_startwind call ends this loop, whether it comes from the button here or from
    // inside an event pass.
    while (mnw.top_win == 995) {
        std::string label = stls.text[602].empty() ? "OK" : stls.text[602];
        if (mode == alert_language) {
            stls.win_name = "Language:";
            label = "Accept";
        }
        OGL_plot_back_col();
        BTN_fillwin(1, fillwin_nothing);
        if (mode == alert_language) {
            for (int i = 0; i < 6; ++i)
                BTN_is_int(mnw.win_dx / 2 - 25, 180.0f - 20.0f * i, &mnw.lang, i, languages[i]);
        } else {
            for (int i = 0; i < 4; ++i)
                OGL_string(41, 10, 195.0f - 40.0f * i, lines[i], mnw.win_dx - 20, 100);
            if (mode == alert_fatal) OGL_string(41, 10, 35, location, mnw.win_dx - 20, 100);
        }
        const bool pressed =
            BTN_action(mnw.win_dx / 2, 18, 0, 0, btn_flash, label) || ui.input.return_hit;
        if (pressed) {
            ui.input.return_hit = 0;
            // A fatal alert breaks out without reopening return_window, so 995 is still the top
            // sub-window on return.
            if (mode == alert_fatal) break;
            MACIBM_startwind(return_window, "from alert close");
            mnw.mx = saved_mx;
            mnw.my = saved_my;
        }
        // A pass runs only while 995 is still up. After closing, the next pass belongs to the
        // caller's loop.
        if (mnw.top_win == 995) MACIBM_event_proc();
    }
}
