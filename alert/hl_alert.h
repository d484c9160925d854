// Alerts: the single way the program tells the user something that needs an answer, and
// its single way of reporting a fatal error.
#pragma once

#include <string>

// What an alert does besides showing its lines. The alert hooks (hooks/hooks.h) receive it
// as an int.
enum alert_mode : int {
    alert_language = 0, // the language chooser in place of the lines
    alert_message = 1,  // a message
    alert_logged = 2,   // a message, its lines also written to the log
    alert_fatal = 3,    // logged with the caller's location, then the program ends without
                        // saving its preferences
};

// The program's run flags, which the alert reads and sets.
struct core_struct {
    int app_done = 0;   // set to end the main loop
    int ogl_inited = 0; // 1 once the GL screen works; alerts draw only then
    int in_alert = 0;   // 1 while an alert is being handled
};
extern core_struct core;

// On a worker thread (runner started, caller not the main thread) this throws an
// XException with the four lines, file and line instead of showing anything.
void __MACIBM_alert(int return_window, const std::string& s1, const std::string& s2,
                    const std::string& s3, const std::string& s4, alert_mode mode, const char* file,
                    int line);

// The job runner's fatal failure (hooks.thread_fatal_alert of every way of running), raised as
// the fatal alert with the message and where it was raised.
void runner_fatal_alert(const std::string& message, const char* file, int line);
