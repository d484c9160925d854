/*
 * Wraps SDL as one OpenGL window plus a queue of platform events. SDL events are converted and
 * drained into g_queue, which plat_poll_event and plat_wait_event read from the front;
 * plat_window_create queues the create message itself. Under a script, real input is dropped
 * except exposure, and scripted events enter the same queue once the script clock, advanced a
 * sixtieth of a second per plat_next_pass, reaches their time. All state lives in file-level
 * globals without locks.
 */
#include "platform/plat_window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <SDL.h> // window, GL context, events, display modes

#include "platform/plat_os.h"
#include "platform/plat_system.h"

namespace {

SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;
std::string g_error;
// Set only after a mode change succeeded, so plat_restore_mode leaves fullscreen only when this
// file entered it.
bool g_mode_switched = false;

std::deque<plat_event> g_queue; // messages made by the layer itself (create), or converted
int g_shift = 0, g_control = 0; // modifier state of the scripted input

bool g_scripted = false;
std::deque<plat_scripted_event> g_script;
// Script time in seconds: reset to 0 when a first script starts and moved only by plat_next_pass.
double g_script_clock = 0.0;
constexpr double script_frame = 1.0 / 60.0;

// Called with g_swap_ctx before every buffer swap; null means no hook.
void (*g_swap_hook)(void*) = nullptr;
void* g_swap_ctx = nullptr;

// When set, plat_open_url records URLs in g_urls instead of opening them.
bool g_url_seam = false;
std::vector<std::string> g_urls;

// SDL key to Windows virtual-key number; 0 for keys the program does not know.
int vk_from_sdl(SDL_Keycode k) {
    // Ranges map by offset: SDLK_c is two past SDLK_a and gives 'A' + 2, that is 'C'; F3 gives 112
    // + 2 = 114.
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return 112 + (k - SDLK_F1);
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return 97 + (k - SDLK_KP_1);
    switch (k) {
    case SDLK_KP_0:
        return 96;
    case SDLK_BACKSPACE:
        return 8;
    case SDLK_TAB:
        return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return 13;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return 16;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return 17;
    case SDLK_ESCAPE:
        return 27;
    case SDLK_SPACE:
        return 32;
    case SDLK_PAGEUP:
        return 33;
    case SDLK_PAGEDOWN:
        return 34;
    case SDLK_END:
        return 35;
    case SDLK_HOME:
        return 36;
    case SDLK_LEFT:
        return 37;
    case SDLK_UP:
        return 38;
    case SDLK_RIGHT:
        return 39;
    case SDLK_DOWN:
        return 40;
    case SDLK_INSERT:
        return 45;
    case SDLK_DELETE:
        return 46;
    case SDLK_SEMICOLON:
        return 186;
    case SDLK_EQUALS:
        return 187;
    case SDLK_COMMA:
        return 188;
    case SDLK_MINUS:
        return 189;
    case SDLK_PERIOD:
        return 190;
    case SDLK_SLASH:
        return 191;
    case SDLK_BACKQUOTE:
        return 192;
    case SDLK_LEFTBRACKET:
        return 219;
    case SDLK_BACKSLASH:
        return 220;
    case SDLK_RIGHTBRACKET:
        return 221;
    case SDLK_QUOTE:
        return 222;
    default:
        return 0;
    }
}

int button_from_sdl(Uint8 b) {
    if (b == SDL_BUTTON_LEFT) return 1;
    if (b == SDL_BUTTON_MIDDLE) return 2;
    if (b == SDL_BUTTON_RIGHT) return 3;
    return 0;
}

// Converts one SDL event; false for events the program does not use.
bool convert(const SDL_Event& e, plat_event* out) {
    switch (e.type) {
    case SDL_TEXTINPUT:
        out->type = plat_msg::text;
        out->text = e.text.text;
        // An empty text event is reported as not used.
        return !out->text.empty();
    case SDL_QUIT:
        out->type = plat_msg::close;
        return true;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
            out->type = plat_msg::paint;
            return true;
        }
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            out->type = plat_msg::close;
            return true;
        }
        return false;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int vk = vk_from_sdl(e.key.keysym.sym);
        if (vk == 0) return false;
        out->type = e.type == SDL_KEYDOWN ? plat_msg::key_down : plat_msg::key_up;
        out->vk = vk;
        return true;
    }
    case SDL_MOUSEMOTION:
        out->type = plat_msg::mouse_move;
        out->x = e.motion.x;
        out->y = e.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int b = button_from_sdl(e.button.button);
        if (b == 0 || b == 2) return false; // the program reacts to the left and right buttons
        out->type = e.type == SDL_MOUSEBUTTONDOWN ? plat_msg::button_down : plat_msg::button_up;
        out->x = e.button.x;
        out->y = e.button.y;
        out->button = b;
        return true;
    }
    case SDL_MOUSEWHEEL:
        out->type = plat_msg::wheel;
        // Each wheel step is scaled by 120 and negated for flipped devices: y = 1 on a flipped
        // wheel gives -120. A purely horizontal scroll has y = 0 and is dropped.
        out->delta = e.wheel.y * 120 * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
        return out->delta != 0;
    default:
        return false;
    }
}

// Moves every waiting SDL event into the queue (or drops them under a script).
void drain_sdl() {
    // Returns at once until the video subsystem is up, so polling before plat_window_create does
    // nothing.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        plat_event pe;
        if (g_scripted) {
            // The window must still be told it is exposed, or nothing shows under a script.
            if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_EXPOSED)
                g_queue.push_back(plat_event{});
            continue;
        }
        if (convert(e, &pe)) g_queue.push_back(pe);
    }
}

void move_due_script_events() {
    // The 1e-9 allowance lets an event fall due on the pass its time names despite rounding: sixty
    // additions of 1/60 can land just short of 1.0. Each event sets the modifier state before it
    // is queued, so plat_key_is_down answers for the last event moved.
    while (!g_script.empty() && g_script.front().at <= g_script_clock + 1e-9) {
        const plat_scripted_event& s = g_script.front();
        g_shift = s.shift;
        g_control = s.control;
        g_queue.push_back(s.ev);
        g_script.pop_front();
    }
}

bool set_gl_attributes(int depth) {
    // Resetting first keeps one attempt's attributes from leaking into the next; only the depth
    // call's result is returned, and plat_window_create ignores it.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    return SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth) == 0;
}

} // namespace

bool plat_window_create(const std::string& title, int width, int height, int colour_bits) {
    (void)colour_bits; // SDL picks the visual; 8 bits per channel are asked for above
    g_error.clear();
    // g_error is cleared first, and a second call on an existing window succeeds without queueing
    // another create message.
    if (g_window) return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g_error = SDL_GetError();
        return false;
    }
    // Tries depth buffers of 32, 24 and 16 bits, then none; a failed window or context is
    // destroyed before the next attempt, and g_error keeps the last failure's text.
    for (int depth : {32, 24, 16, 0}) {
        set_gl_attributes(depth);
        g_window = SDL_CreateWindow(title.c_str(), 0, 0, width, height,
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
        if (!g_window) {
            g_error = SDL_GetError();
            continue;
        }
        g_context = SDL_GL_CreateContext(g_window);
        if (g_context && SDL_GL_MakeCurrent(g_window, g_context) == 0) break;
        g_error = SDL_GetError();
        if (g_context) SDL_GL_DeleteContext(g_context);
        SDL_DestroyWindow(g_window);
        g_context = nullptr;
        g_window = nullptr;
    }
    if (!g_window) return false;
    SDL_GL_SetSwapInterval(0); // the loop paces itself with its input wait
    plat_os_watch_display(SDL_GetCurrentVideoDriver());
    // Typed characters come as text events, made by the user's keyboard layout.
    SDL_StartTextInput();
    plat_event created;
    created.type = plat_msg::create;
    g_queue.push_back(created);
    return true;
}

void plat_window_destroy() {
    plat_restore_mode();
    if (g_context) {
        // The context is released from the current thread before it is deleted.
        SDL_GL_MakeCurrent(g_window, nullptr);
        SDL_GL_DeleteContext(g_context);
        g_context = nullptr;
    }
    if (g_window) {
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
    }
    // Queued events are dropped so none of this window's reach a later one.
    g_queue.clear();
}

bool plat_window_exists() {
    return g_window != nullptr;
}

const std::string& plat_window_error() {
    return g_error;
}

void plat_window_size(int* width, int* height) {
    *width = 0;
    *height = 0;
    if (g_window) SDL_GL_GetDrawableSize(g_window, width, height);
}

void plat_swap_buffers() {
    if (g_swap_hook) g_swap_hook(g_swap_ctx);
    if (g_window) SDL_GL_SwapWindow(g_window);
}

void plat_set_swap_hook(void (*hook)(void*), void* ctx) {
    g_swap_hook = hook;
    g_swap_ctx = ctx;
}

void* plat_gl_proc(const char* name) {
    return SDL_GL_GetProcAddress(name);
}

bool plat_desktop_mode(int* width, int* height, int* bits) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0) return false;
    if (m.w <= 0 || m.h <= 0) return false;
    *width = m.w;
    *height = m.h;
    int b = static_cast<int>(SDL_BITSPERPIXEL(m.format));
    *bits = b == 24 ? 32 : b; // a 24-bit visual is the usual 32-bit desktop without alpha
    return true;
}

bool plat_switch_mode(int width, int height, int bits) {
    if (!g_window) return false;
    // Takes the first listed mode of display 0 with the exact size and depth, counting 24 bits as
    // 32 as plat_desktop_mode does; a mode that fails to apply lets the search go on.
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        int b = static_cast<int>(SDL_BITSPERPIXEL(m.format));
        if (b == 24) b = 32;
        if (m.w != width || m.h != height || b != bits) continue;
        if (SDL_SetWindowDisplayMode(g_window, &m) == 0 &&
            SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN) == 0) {
            g_mode_switched = true;
            return true;
        }
    }
    return false;
}

void plat_restore_mode() {
    if (g_mode_switched && g_window) SDL_SetWindowFullscreen(g_window, 0);
    g_mode_switched = false;
}

bool plat_poll_event(plat_event* out) {
    // New SDL events and due script events are queued before the front is taken, so a script's
    // events come after anything already waiting.
    drain_sdl();
    if (g_scripted) move_due_script_events();
    if (g_queue.empty()) return false;
    *out = g_queue.front();
    g_queue.pop_front();
    return true;
}

// Under a script it never blocks and ignores ms. Otherwise a queued event returns at once; else it
// waits up to ms for one SDL event, converts it and drains the rest. An ms of 0 or less only
// drains.
bool plat_wait_event(int ms) {
    if (g_scripted) {
        drain_sdl();
        move_due_script_events();
        return !g_queue.empty();
    }
    if (!g_queue.empty()) return true;
    if (ms > 0 && SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, ms)) {
            plat_event pe;
            if (convert(e, &pe)) g_queue.push_back(pe);
        }
    }
    drain_sdl();
    return !g_queue.empty();
}

// Only shift (16) and control (17) are answered; every other key reads as up. Under a script the
// answer is the state of the last script event moved.
int plat_key_is_down(int vk) {
    if (g_scripted) {
        if (vk == 16) return g_shift;
        if (vk == 17) return g_control;
        return 0;
    }
    SDL_Keymod m = SDL_GetModState();
    if (vk == 16) return (m & KMOD_SHIFT) ? 1 : 0;
    if (vk == 17) return (m & KMOD_CTRL) ? 1 : 0;
    return 0;
}

void plat_show_pointer(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

// Under a script the loop sees script time, so its timing depends only on how many passes ran.
double plat_loop_time_sec() {
    return g_scripted ? g_script_clock : plat_time_sec();
}

void plat_next_pass() {
    if (g_scripted) g_script_clock += script_frame;
}

void plat_set_url_seam(bool on) {
    g_url_seam = on;
}

std::vector<std::string>& plat_recorded_urls() {
    return g_urls;
}

void plat_open_url(const std::string& url) {
    const char* env = std::getenv("CORVALE_TEST_SEAM");
    // Recording also happens when the environment variable read here is set to anything non-empty,
    // without plat_set_url_seam.
    if (g_url_seam || (env && *env)) {
        g_urls.push_back(url);
        return;
    }
    plat_os_open_url(url);
}

// Only a first script resets the clock, modifiers and queue. A later one replaces events still
// pending and keeps the clock: at = 0.5 given at clock 2.0 falls due at 2.5. The drain below
// already runs scripted, so waiting real input is dropped.
void plat_run_script(const std::vector<plat_scripted_event>& script) {
    if (!g_scripted) {
        g_script_clock = 0.0;
        g_shift = g_control = 0;
        g_queue.clear();
    }
    g_scripted = true;
    drain_sdl();
    // A script that follows another runs on the same clock, its times counted from now.
    g_script.clear();
    for (plat_scripted_event e : script) {
        e.at += g_script_clock;
        g_script.push_back(e);
    }
}

// Leaves the clock and the queue as they are; the next plat_run_script resets the clock because
// g_scripted is false again.
void plat_end_script() {
    g_scripted = false;
    g_script.clear();
    g_shift = g_control = 0;
}

bool plat_script_running() {
    return g_scripted;
}

size_t plat_script_pending() {
    return g_script.size();
}
