// Alerts: the single way the program tells the user something that needs an answer, and
// its single way of reporting a fatal error.
//
// mode 0: language chooser; 1: message; 2: message, logged; 3: fatal (message with the
// caller's location, logged, then the program ends without saving its preferences).
#pragma once

#include <string>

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
                    const std::string& s3, const std::string& s4, int mode, const char* file,
                    int line);
