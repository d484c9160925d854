// The calls that go up: a lower layer reaches the layers above it only through this one
// record of function pointers. Each way of running fills it once at its start and hands it
// over with hooks_set: installer_init (installer/startup.cpp) for the window, run_unattended
// (installer/unattended.cpp) without one. For each hook: when it is called, who plugs it in,
// and what happens while it is unset.
#pragma once

#include <string>

// The alert on the GL screen: shows it in its sub-window, returns when the button is pressed.
using alert_gl_path_fn = void (*)(int return_window, const std::string& s1, const std::string& s2,
                                  const std::string& s3, const std::string& s4, int mode,
                                  const std::string& location);

// An alert of a run without a window: its answer is the button's.
using alert_text_path_fn = void (*)(const std::string& s1, const std::string& s2,
                                    const std::string& s3, const std::string& s4, int mode);

struct hooks_struct {
    // Alerts (alert/hl_alert.cpp).
    // Called: an alert once the GL screen works (ogl_inited). Plugged in by: the window's
    // part (MACIBM_window_hooks, gui/hl_init.cpp), alert_gl. Unset: the system box.
    alert_gl_path_fn alert_gl_path = nullptr;
    // Called: every alert, in place of the GL alert and the system box. Plugged in by:
    // run_unattended, a print on standard error. Unset: the GL alert or the system box.
    alert_text_path_fn alert_text_path = nullptr;
    // Not a call: the exit status after a fatal alert (alert_fatal, or an alert raised inside
    // another). Set by: run_unattended, 1. Left alone: 3.
    int fatal_alert_status = 3;

    // The job runner (jobs/HL_THREAD.cpp).
    // Called: THREAD_Init cannot start a worker, and the program cannot go on. Plugged in by:
    // installer_init and run_unattended, runner_fatal_alert (the fatal alert). Unset: the
    // message and where it was raised go to the log and the program ends at once, as the alert
    // would.
    void (*thread_fatal_alert)(const std::string& message, const char* file, int line) = nullptr;

    // The shut-down (alert/hl_finishup.cpp).
    // Called: MACIBM_finishup(1); writes the preferences (IO_set(11, 1)). Plugged in by:
    // installer_init. Unset: skipped.
    void (*finishup_save_prefs)() = nullptr;
    // Called: MACIBM_finishup; restores the display mode, destroys the window. Plugged in by:
    // the window's part. Unset: skipped.
    void (*finishup_close_window)() = nullptr;

    // The manifest code up into the installer's screens (manifest/).
    // Called: while a manifest is compared with the disk; draws and presents the progress
    // box. Plugged in by: installer_init (main_screen_hooks), the box; run_unattended, a line
    // on the comparison. Unset: skipped.
    void (*dir_progress_bar)(int net, float lo, float hi, float cur) = nullptr;
    // Called: a disc manifest was read; recomputes the world-scenery tiles and option 1's
    // requirement. Plugged in by: installer_init (main_screen_hooks). Unset: skipped.
    void (*update_wrl_files)() = nullptr;
    // Called: a file the user changed is met; 1 act on it, 2 keep it, 3 cancel the whole
    // installation, 4 act on every such file of its folder, 5 keep every such file of its
    // folder. Plugged in by: installer_init (main_screen_hooks), the prompt; run_unattended,
    // the --modified answer. Unset: 3, so no changed file is touched without the user's word.
    int (*select_alert)(const std::string& full_path, int is_gone) = nullptr;
    // Called: a web page is to be opened in the system browser. Plugged in by:
    // installer_init (main_screen_hooks). Unset: skipped.
    void (*go_to_URL)(const std::string& url) = nullptr;

    // The install streams (driver/next.cpp).
    // Called: the streams' clock, in seconds. Plugged in by: run_unattended (plat_time_sec
    // since its start) and tests. Unset: the event loop's clock, mnw.real_time.
    float (*next_clock)() = nullptr;

    // The event loop at rest (gui/hl_mnw.cpp).
    // Called: before a pass waits for input, when nothing was drawn or typed since the pass
    // before; returns when APP_update next has something to do with nobody touching the
    // window, on the plat_time_sec clock: 0 or less at once (something it polls is in
    // flight), a value far ahead when nothing is. Plugged in by: installer_init
    // (main_screen_hooks), driver_next_due. Unset: the loop runs a pass every 16 ms at most.
    double (*next_due)() = nullptr;

    // The platform (platform/plat_window.h), which lies below this record: hooks_set hands
    // these two to it.
    // Called: once, when the connection to the display breaks; must not touch the window.
    // The process then exits with status 1. Plugged in by: the window's part (log, shut
    // down). Unset: the process exits with status 1.
    void (*display_lost)() = nullptr;
    // Called: swap(swap_ctx) just before every buffer swap, with the frame still in the back
    // buffer. Plugged in by: tests that capture frames. Unset: skipped.
    void (*swap)(void* ctx) = nullptr;
    void* swap_ctx = nullptr;
};

// The hooks in force. Tests may set a field directly; the platform's two take effect only
// through hooks_set.
extern hooks_struct hooks;

// Takes a run's hooks at once, the platform's two included: `hooks` becomes `h`.
void hooks_set(const hooks_struct& h);
