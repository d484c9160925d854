// The program's one window on SDL2: an OpenGL compatibility context, its events turned into
// the small set of window messages the event loop handles, keys as Windows virtual-key
// numbers, typed text as the keyboard layout gives it, the desktop mode, the pointer, the end
// of the display connection, and a seam that feeds scripted events instead.
#pragma once

#include <string>
#include <vector>

// The window messages the event loop understands. Positions are window pixels, y downward.
enum class plat_msg {
    create,
    paint,
    close,
    key_down,
    key_up,
    mouse_move,
    button_down,
    button_up,
    wheel,
    text
};

struct plat_event {
    plat_msg type = plat_msg::paint;
    int vk = 0; // key_down / key_up: Windows virtual-key number
    int x = 0;  // mouse messages: pointer position
    int y = 0;
    int delta = 0;  // wheel: signed delta, 120 per notch, positive away from the user
    int button = 0; // 1 left, 2 middle, 3 right
    // text: the characters a key typed (UTF-8), as the keyboard layout makes them. The
    // key_down of the same key comes first and still carries its virtual-key number.
    std::string text;
};

// Creates the window (top-left corner of the screen, not resizable) with a double-buffered
// OpenGL compatibility context, 32 depth bits when offered (else 24, 16, none), and makes the
// context current. A create message is queued. On failure returns false and leaves nothing
// behind; plat_window_error() tells why.
bool plat_window_create(const std::string& title, int width, int height, int colour_bits);
void plat_window_destroy(); // releases the context and the window; safe when none exists
bool plat_window_exists();
const std::string& plat_window_error();

// Called once, on the thread that draws, when the connection to the display breaks (the X
// server went away): nothing can be drawn or asked of the window any more, so the hook
// must not touch it. The process then exits with status 1; null removes the hook.
void plat_set_display_lost_hook(void (*hook)());

// Drawable size of the window in pixels.
void plat_window_size(int* width, int* height);

void plat_swap_buffers();
// Calls `hook(ctx)` just before every buffer swap, while the frame is still in the back
// buffer (tests capture presented frames this way); null removes it.
void plat_set_swap_hook(void (*hook)(void*), void* ctx);

// Address of a GL entry point by name, null when the driver lacks it.
void* plat_gl_proc(const char* name);

// The desktop's current mode; false when it cannot be read (the values are then untouched).
bool plat_desktop_mode(int* width, int* height, int* bits);
// Makes the window fullscreen in the first display mode of exactly that size and depth;
// false when the system offers none or refuses. plat_restore_mode undoes it.
bool plat_switch_mode(int width, int height, int bits);
void plat_restore_mode();

// Takes the next waiting message; false when none is waiting.
bool plat_poll_event(plat_event* out);
// Waits at most `ms` milliseconds for any input; true when a message is now waiting.
bool plat_wait_event(int ms);

// 1 while the key (virtual-key number, e.g. 16 Shift, 17 Control) is held.
int plat_key_is_down(int vk);

void plat_show_pointer(bool show);

// The event loop's clock in seconds: the monotonic clock, or the script's clock while a
// script runs. Called once at the start of each pass through plat_next_pass.
double plat_loop_time_sec();
// Marks the start of an event-loop pass: under a script the script's clock moves on one
// frame (1/60 s), so timing is the same however fast the machine is.
void plat_next_pass();

// Opens a web address in the user's browser (xdg-open, started detached; the result is not
// awaited). Under the seam (plat_set_url_seam, or CORVALE_TEST_SEAM set) it is only recorded.
void plat_open_url(const std::string& url);
void plat_set_url_seam(bool on);
std::vector<std::string>& plat_recorded_urls();

// ---- Scripted input (tests) -------------------------------------------------------------

// One scripted message, delivered when the script's clock reaches `at` (seconds from the
// start of the script). `shift` and `control` give the modifier state from then on.
struct plat_scripted_event {
    double at = 0.0;
    plat_event ev;
    int shift = 0;
    int control = 0;
};

// Replaces the window's own input by the script from now on: the system's events are
// drained and dropped, and the script's clock starts at 0. While a script runs, a new one
// replaces what is left of it and its times count from the clock's present value. An empty
// list still runs the scripted clock. plat_end_script returns to the system's events and
// clock.
void plat_run_script(const std::vector<plat_scripted_event>& script);
void plat_end_script();
bool plat_script_running();
size_t plat_script_pending(); // scripted messages not yet delivered
