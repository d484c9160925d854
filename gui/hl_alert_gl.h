// The alert on the GL screen: the window's hooks (MACIBM_window_hooks) give it as alert_gl_path.
// It shows sub-window 995 and runs passes of the event loop until the button or Return.
#pragma once

#include <string>

void alert_gl(int return_window, const std::string& s1, const std::string& s2,
              const std::string& s3, const std::string& s4, int mode, const std::string& location);
