/*
 * Builds timed platform events for a test's input script and runs the event loop until a condition
 * holds. scripted_at fills the fields every event shares, while scripted_click and scripted_key
 * append ordered event sequences to the caller's vector. run_passes_until then runs passes of
 * MACIBM_event_proc, ending the script once it has no pending events.
 */
#include "tests/support/scripted_input.h"

#include <chrono>

#include "gui/hl_mnw.h"

plat_scripted_event scripted_at(double t, plat_msg type, int x, int y_up) {
    plat_scripted_event s;
    s.at = t;
    s.ev.type = type;
    s.ev.x = x;
    // The upward y is mirrored about 768 into the window's downward y, so y_up 100 becomes 668.
    s.ev.y = 768 - y_up;
    s.ev.button = 1;
    return s;
}

void scripted_click(std::vector<plat_scripted_event>* s, double t, int x, int y, double hold) {
    s->push_back(scripted_at(t, plat_msg::mouse_move, x, y));
    s->push_back(scripted_at(t, plat_msg::button_down, x, y));
    s->push_back(scripted_at(t + hold, plat_msg::button_up, x, y));
}

void scripted_key(std::vector<plat_scripted_event>* s, double t, int vk, int shift,
                  const char* text) {
    plat_scripted_event d = scripted_at(t, plat_msg::key_down);
    d.ev.vk = vk;
    d.shift = shift;
    // The up event is copied from the down event so that both carry the same key and Shift; only
    // its type and time change, to 0.02 s later.
    plat_scripted_event u = d;
    u.ev.type = plat_msg::key_up;
    u.at = t + 0.02;
    s->push_back(d);
    std::string typed;
    if (text) {
        typed = text;
    } else {
        // No other modifier is passed, and only a plain printable ASCII character (32 to 126) with
        // no kind and no function key counts, so a key such as F1 types nothing.
        const key_meaning k = MACIBM_key_meaning(static_cast<unsigned>(vk), shift, 0, 0);
        if (k.kind == 0 && k.fkey == 0 && k.character >= 32 && k.character <= 126)
            typed = std::string(1, static_cast<char>(k.character));
    }
    if (!typed.empty()) {
        scripted_text(s, t, typed);
        // scripted_text leaves its event last, so this gives the text event the key's Shift state.
        s->back().shift = shift;
    }
    // The up event is pushed after the text, so the order is down, text, up.
    s->push_back(u);
}

void scripted_text(std::vector<plat_scripted_event>* s, double t, const std::string& text) {
    plat_scripted_event e = scripted_at(t, plat_msg::text);
    e.ev.text = text;
    s->push_back(e);
}

bool run_passes_until(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // done is tested before the clock, so a condition that already holds returns true even
        // with zero seconds.
        if (std::chrono::steady_clock::now() > end) return false;
        MACIBM_event_proc();
        if (plat_script_running() && plat_script_pending() == 0) plat_end_script();
    }
    return true;
}
