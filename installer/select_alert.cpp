/*
 * Asks, in a modal window with five buttons, what to do with a file that appears modified: one the
 * release installs over, or one it no longer uses. It runs its own event loop and returns the
 * answer: 1 overwrite or delete, 2 keep, 4 and 5 the same for every old file in the directory, 3
 * cancel.
 */
#include "installer/select_alert.h"

#include "gui/HL_BTN.h"
#include "gui/HL_GRAPH.h"
#include "gui/hl_mnw.h"

int select_alert(const std::string& path, int is_gone) {
    struct button {
        float x, y, width;
        const char* label;
        int answer;
    };
    static const button install_buttons[5] = {
        {96, 53, 160, "OVERWRITE THE OLD FILE", 1},
        {96, 28, 160, "KEEP THE OLD FILE", 2},
        {308, 53, 260, "OVERWRITE EVERY OLD FILE IN THIS DIRECTORY", 4},
        {308, 28, 260, "KEEP EVERY OLD FILE IN THIS DIRECTORY", 5},
        {584, 28, 200, "CANCEL THE WHOLE INSTALLATION!", 3},
    };
    static const button delete_buttons[5] = {
        {96, 53, 160, "KEEP THE OLD FILE", 2},
        {96, 28, 160, "DELETE THE OLD FILE", 1},
        {308, 53, 260, "KEEP EVERY OLD FILE IN THIS DIRECTORY", 5},
        {308, 28, 260, "DELETE EVERY OLD FILE IN THIS DIRECTORY", 4},
        {584, 28, 200, "CANCEL THE WHOLE INSTALLATION!", 3},
    };
    // Both tables use the same answer codes; only the labels and places of the act and keep
    // buttons swap.
    const button* buttons = is_gone ? delete_buttons : install_buttons;
    const std::string line1 = is_gone ? "I am about to DELETE:" : "I am about to install:";
    const std::string line3 =
        is_gone ? "because we no longer use this file, but it appears you have modified it. What "
                  "to do?"
                : "but it appears you have modified this file. What to do?";

    MACIBM_startwind(996, "from select_alert");
    while (mnw.top_win == 996) {
        OGL_plot_back_col();
        BTN_fillwin(1, fillwin_nothing);
        const float wrap = mnw.win_dx - 40;
        OGL_string(41, 20, 100, line1, wrap, 100);
        OGL_string(41, 20, 90, path, wrap, 100);
        OGL_string(41, 20, 80, line3, wrap, 100);
        for (int i = 0; i < 5; ++i) {
            const button& b = buttons[i];
            if (BTN_action(b.x, b.y, b.width, 0, btn_flash, b.label)) {
                // Window 0 is made current again before returning, so the caller's screen gets the
                // window back.
                MACIBM_startwind(0, "from select_alert");
                return b.answer;
            }
        }
        MACIBM_event_proc();
    }
    // Window 996 left the top without a click, which counts as cancelling.
    return 3;
}
